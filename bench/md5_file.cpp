// md5_file FILE: the digest text of FILE, read 64 KiB at a time as the
// quarantine reads a stream. A benchmark tool for Linux only, so it reads with
// POSIX calls and measures the digest rather than the stand-in's file layer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "store/digest_text.h"
#include "store/md5.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "%s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  constexpr size_t kChunkSize = 64 * 1024;
  auto buffer = std::make_unique<BYTE[]>(kChunkSize);
  keslet::Md5 md5;
  for (;;) {
    ssize_t got = read(fd, buffer.get(), kChunkSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      fprintf(stderr, "%s: %s\n", argv[1], strerror(errno));
      close(fd);
      return 1;
    }
    if (got == 0) break;
    md5.Add(std::span<const BYTE>(buffer.get(), size_t(got)));
  }
  close(fd);
  printf("%s  %s\n", keslet::MakeDigestText(md5.Finish()).c_str(), argv[1]);
  return 0;
}
