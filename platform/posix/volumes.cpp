/*
 * Reports the size and free space of the volume that holds a directory. The path is mapped to a
 * POSIX one, pinned to its parent folder and opened as a directory descriptor, and the figures are
 * read through that descriptor, not through the name again. Every failure returns before the first
 * figure is stored, so the caller's variables are then left as they were.
 */
#include "platform/posix/volumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/drives.h"
#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/pinned_path.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

// A figure of the file system, or the answer a test arranged for it.
void Report(PULARGE_INTEGER out, std::string_view answerName, uint64_t blocks, uint64_t blockSize) {
  // Each figure is optional; a null pointer skips it.
  if (out == nullptr) return;
  // 1000 blocks of 4096 bytes give 4096000, unless an arranged answer takes the place of the
  // product.
  out->QuadPart = faults::Answer(answerName).value_or(blocks * blockSize);
}

}  // namespace
}  // namespace keslet::posix

using namespace keslet::posix;

namespace keslet::posix::unguarded {

/***********************************************************************
 *           GetDiskFreeSpaceExW
 */
BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName,
                                PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                PULARGE_INTEGER lpTotalNumberOfBytes,
                                PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
  if (faults::InjectedFailure("GetDiskFreeSpaceExW")) return FALSE;
  // No directory means the volume of the working directory.
  std::string path = ".";
  if (lpDirectoryName != nullptr && *lpDirectoryName != 0) {
    std::optional<std::string> mapped = ToPosixPath(lpDirectoryName);
    if (!mapped) return FALSE;
    path = std::move(*mapped);
  }
  std::optional<PinnedName> named = PinPosixPath(path);
  if (!named) return FALSE;
  struct stat status;
  if (fstatat(named->directory.get(), named->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return FailFromErrno(errno);
  }
  // A link passes here because its target is judged further down.
  if (!S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode)) return Fail(ERROR_DIRECTORY);
  // O_NOFOLLOW makes this fail for a link, which leads into the branch below.
  UniqueFd directory(RetryOnEintr([&] {
    return openat(named->directory.get(), named->name.c_str(),
                  O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }));
  if (!directory && S_ISLNK(status.st_mode)) {
    // A link at the end is followed only where no other user could have put it.
    std::optional<PinnedName> linked = PinPosixPath(path + "/");
    // The link itself exists, so a path not found beyond it is reported as not being a directory.
    // Other errors stay as the pin set them.
    if (!linked) return GetLastError() == ERROR_PATH_NOT_FOUND ? Fail(ERROR_DIRECTORY) : FALSE;
    directory = std::move(linked->directory);
  }
  if (!directory) return errno == ENOTDIR ? Fail(ERROR_DIRECTORY) : FailFromErrno(errno);
  struct statvfs volume;
  if (RetryOnEintr([&] { return fstatvfs(directory.get(), &volume); }) != 0) {
    return FailFromErrno(errno);
  }
  // f_bavail leaves out the blocks reserved for privileged users, so this figure can be smaller
  // than the total free one from f_bfree.
  Report(lpFreeBytesAvailableToCaller, "GetDiskFreeSpaceExW.FreeBytesAvailable", volume.f_bavail,
         volume.f_frsize);
  Report(lpTotalNumberOfBytes, "GetDiskFreeSpaceExW.TotalNumberOfBytes", volume.f_blocks,
         volume.f_frsize);
  Report(lpTotalNumberOfFreeBytes, "GetDiskFreeSpaceExW.TotalNumberOfFreeBytes", volume.f_bfree,
         volume.f_frsize);
  return TRUE;
}

}  // namespace keslet::posix::unguarded

// The entry point callers link to. It runs the unguarded body so that an exception, such as a
// failed string allocation, ends as a failure reported through Fail.
BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName,
                                PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                PULARGE_INTEGER lpTotalNumberOfBytes,
                                PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
  return WithoutExceptions(Fail, unguarded::GetDiskFreeSpaceExW, lpDirectoryName,
                           lpFreeBytesAvailableToCaller, lpTotalNumberOfBytes,
                           lpTotalNumberOfFreeBytes);
}
