/*
 * Reports the size and free space of a volume by turning a Windows directory name into a POSIX
 * path, checking it with stat and reading the block counts with statvfs. Report then writes each
 * figure the caller asked for, letting an arranged answer replace the computed one. The outputs
 * are written only after both system calls have succeeded, so a failing call leaves them as they
 * were.
 */
#include "platform/posix/volumes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/drives.h"
#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/path_errors.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

// A figure of the file system, or the answer a test arranged for it.
void Report(PULARGE_INTEGER out, std::string_view answerName, uint64_t blocks, uint64_t blockSize) {
  // Each output is optional; a null one is skipped without affecting the others.
  if (out == nullptr) return;
  // Both factors are 64-bit, so 2,000,000 blocks of 4096 bytes give 8,192,000,000 without wrapping
  // at 32 bits.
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
  std::optional<std::string> path = std::string(".");
  if (lpDirectoryName != nullptr && *lpDirectoryName != 0) {
    path = ToPosixPath(lpDirectoryName);
    if (!path) return FALSE;
  }
  struct stat status;
  if (stat(path->c_str(), &status) != 0) return FailForPath(errno, *path);
  // statvfs also accepts a plain file, so the directory rule has to be enforced here.
  if (!S_ISDIR(status.st_mode)) return Fail(ERROR_DIRECTORY);
  struct statvfs volume;
  if (RetryOnEintr([&] { return statvfs(path->c_str(), &volume); }) != 0) {
    return FailForPath(errno, *path);
  }
  // f_bavail leaves out blocks reserved for privileged users, so this can be less than the total
  // free figure. The counts are in units of f_frsize, not f_bsize.
  Report(lpFreeBytesAvailableToCaller, "GetDiskFreeSpaceExW.FreeBytesAvailable", volume.f_bavail,
         volume.f_frsize);
  Report(lpTotalNumberOfBytes, "GetDiskFreeSpaceExW.TotalNumberOfBytes", volume.f_blocks,
         volume.f_frsize);
  Report(lpTotalNumberOfFreeBytes, "GetDiskFreeSpaceExW.TotalNumberOfFreeBytes", volume.f_bfree,
         volume.f_frsize);
  return TRUE;
}

}  // namespace keslet::posix::unguarded

BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName,
                                PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                PULARGE_INTEGER lpTotalNumberOfBytes,
                                PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
  return WithoutExceptions(Fail, unguarded::GetDiskFreeSpaceExW, lpDirectoryName,
                           lpFreeBytesAvailableToCaller, lpTotalNumberOfBytes,
                           lpTotalNumberOfFreeBytes);
}
