#include "platform/posix/directory_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/unique_fd.h"

namespace keslet::posix {

std::string ParentDirectory(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

int SyncDirectory(const std::string& directory) {
  UniqueFd fd(
      RetryOnEintr([&] { return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd) return errno;
  if (RetryOnEintr([&] { return fsync(fd.get()); }) != 0) return errno;
  return 0;
}

}  // namespace keslet::posix
