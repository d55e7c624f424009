// write_fsync_delete DIR [COUNT [SIZE [THREADS]]]: the yardstick of
// quarantine_small_files, with plain POSIX calls: for each source, write a
// data file of its size and a descriptor-sized file, fsync both, delete the
// source. The least a durable quarantine of small files has to do. The
// files stay until the next --prepare (small_files.h).
#include <string>

#include "bench/small_files.h"

namespace {

bool WriteDurably(const std::filesystem::path& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  keslet::bench::SmallFilesRun run;
  int status = 0;
  if (!keslet::bench::ReadySmallFiles(argc, argv, run, status)) return status;
  const std::filesystem::path folder = keslet::bench::QuarantinePath(run);
  // About the size of a descriptor of a data-only file.
  const std::string descriptor(700, 'x');
  const std::string data(run.size + 20, 'd');
  const size_t failures = keslet::bench::RunSmallFiles(run, [&](size_t i) {
    return WriteDurably(folder / keslet::bench::NumberedName("e%zu.zrq", i), data) &&
           WriteDurably(folder / keslet::bench::NumberedName("e%zu.xml", i), descriptor) &&
           unlink(keslet::bench::SourcePath(run, i).c_str()) == 0;
  });
  return failures == 0 ? 0 : 1;
}
