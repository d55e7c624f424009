/*
 * Makes directory entries durable, giving back 0 or an errno value. Each sync opens the directory
 * for reading first and passes that descriptor to SyncDescriptor.
 */
#include "platform/posix/directory_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/unique_fd.h"

namespace keslet::posix {

std::string ParentDirectory(std::string_view path) {
  // "/a/b" gives "/a", "/a" gives "/" and "a" gives "."; a trailing slash counts, so "/a/" gives
  // "/a".
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

namespace {

int OpenDirectory(const std::string& directory) {
  return RetryOnEintr([&] { return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

int SyncDescriptor(int fd) { return RetryOnEintr([&] { return fsync(fd); }) == 0 ? 0 : errno; }

}  // namespace

int SyncDirectory(const std::string& directory) {
  UniqueFd fd(OpenDirectory(directory));
  if (!fd) return errno;
  return SyncDescriptor(fd.get());
}

int SyncPinnedDirectory(int directory) {
  // fsync refuses an O_PATH descriptor with EBADF, so "." is opened through it for reading.
  UniqueFd readable(
      RetryOnEintr([&] { return openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!readable) return errno;
  return SyncDescriptor(readable.get());
}

int SyncEntryIn(int directory, int fileFd) {
  UniqueFd readable(
      RetryOnEintr([&] { return openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  // Only a failed open leads to syncfs; an fsync error is returned as it is.
  if (readable) return SyncDescriptor(readable.get());
  return RetryOnEintr([&] { return syncfs(fileFd); }) == 0 ? 0 : errno;
}

}  // namespace keslet::posix
