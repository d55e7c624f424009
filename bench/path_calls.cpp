// path_calls PATH COUNT: calls GetFileAttributesW on the Windows path PATH
// COUNT times and prints how many calls found it. A whole process, start-up
// included, so that the rate of a path call (the drive mapping through the
// prefix's registry.reg, then the file system's own call) is measured as a
// host pays for it. Run it with KESLET_PREFIX naming a prefix whose
// registry.reg holds the drives and keys of a configured machine.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s WINDOWS-PATH COUNT\n", argv[0]);
    return 2;
  }
  int length = MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, nullptr, 0);
  if (length <= 0) {
    fprintf(stderr, "%s: not UTF-8\n", argv[1]);
    return 2;
  }
  std::basic_string<WCHAR> path(static_cast<size_t>(length), WCHAR(0));
  MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, path.data(), length);
  const unsigned long long count = strtoull(argv[2], nullptr, 10);
  unsigned long long found = 0;
  for (unsigned long long i = 0; i < count; ++i) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) ++found;
  }
  printf("%llu of %llu calls found %s\n", found, count, argv[1]);
  return found == count ? 0 : 1;
}
