#include "platform/posix/file_ops.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/attribute_mode.h"
#include "platform/posix/directory_sync.h"
#include "platform/posix/drives.h"
#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/impersonation.h"
#include "platform/posix/path_errors.h"
#include "platform/posix/prefix.h"
#include "platform/posix/share_modes.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::optional<std::string> PosixPathOf(LPCWSTR windowsPath) {
  if (windowsPath == nullptr || *windowsPath == 0) {
    Fail(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  return ToPosixPath(windowsPath);
}

// Windows removes or renames a file through a handle opened for DELETE with
// full sharing, so it is refused while a handle without FILE_SHARE_DELETE is
// open. Holding that entry across the system call keeps an open from
// slipping in between.
std::optional<ShareRegistration> ClaimForDeletion(const struct stat& status) {
  return AcquireShareAccess({status.st_dev, status.st_ino}, DELETE, kShareAll);
}

BOOL DeletePath(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return FailForPath(errno, path);
  // A directory is not a file to DeleteFileW, and the read-only attribute
  // protects a file from deletion as it does on Windows.
  if (S_ISDIR(status.st_mode) || IsGuardedByReadOnly(status.st_mode)) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  std::optional<ShareRegistration> claim = ClaimForDeletion(status);
  if (!claim) return FALSE;
  // An immutable file (EPERM) or a directory without write permission
  // (EACCES) is ERROR_ACCESS_DENIED, as a locked file is on Windows.
  const auto unlinkPath = [](const void* name) { return unlink(static_cast<const char*>(name)); };
  if (RemoveAndRelease(*claim, unlinkPath, path.c_str()) != 0) return FailForPath(errno, path);
  return TRUE;
}

// The working directory in front of a relative path: the host that runs the
// pending deletions at boot has another one.
std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) return path;
  return cwd.string() + "/" + path;
}

BOOL WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = RetryOnEintr([&] { return write(fd, bytes.data(), bytes.size()); });
    if (put <= 0) return FailFromErrno(put < 0 ? errno : EIO, ErrnoContext::Write);
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return TRUE;
}

// pending-deletes, opened to append. Its records are deleted at boot with the
// host's rights, so a list that anyone else could have written or swapped
// is refused: a symbolic link in its place (never followed), anything but a
// regular file (never waited on), another owner, or a mode looser than 0600.
// -1 with errno set; ERROR_ACCESS_DENIED stands for every refusal.
constexpr int kPendingDeletesFlags =
    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr mode_t kPendingDeletesMode = 0600;

UniqueFd OpenPendingDeletes(const std::string& file) {
  return UniqueFd(
      RetryOnEintr([&] { return open(file.c_str(), kPendingDeletesFlags, kPendingDeletesMode); }));
}

bool IsTrustedPendingDeletes(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
         (status.st_mode & 07777 & ~kPendingDeletesMode) == 0;
}

// MoveFileExW(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT): the path, NUL-
// terminated, appended to the prefix's pending-deletes file. One write with
// O_APPEND keeps the records of concurrent callers whole.
BOOL AppendPendingDelete(const std::string& path) {
  std::string record = AbsolutePath(path);
  record.push_back('\0');
  // The list is the machine's, as PendingFileRenameOperations is on Windows:
  // a thread that impersonates a user still writes it as the process.
  ScopedOwnFileIdentity ownIdentity;
  const std::string file = PrefixPath("pending-deletes");
  UniqueFd fd = OpenPendingDeletes(file);
  if (!fd && errno == ENOENT) {
    if (int error = MakePrefixDirectory(); error != 0) return FailForPath(error, file);
    fd = OpenPendingDeletes(file);
  }
  if (!fd) {
    // ELOOP: a link in its place; ENXIO: a FIFO that no one reads.
    if (errno == ELOOP || errno == ENXIO) return Fail(ERROR_ACCESS_DENIED);
    return FailForPath(errno, file);
  }
  if (!IsTrustedPendingDeletes(fd.get())) return Fail(ERROR_ACCESS_DENIED);
  return WriteAll(fd.get(), record);
}

int RenameNoReplace(const std::string& source, const std::string& target) {
  int result = renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without RENAME_NOREPLACE: the caller checked the target.
    result = rename(source.c_str(), target.c_str());
  }
  return result;
}

BOOL MovePath(const std::string& source, const std::string& target, DWORD flags) {
  struct stat sourceStatus;
  if (lstat(source.c_str(), &sourceStatus) != 0) return FailForPath(errno, source);
  std::optional<ShareRegistration> sourceClaim = ClaimForDeletion(sourceStatus);
  if (!sourceClaim) return FALSE;

  std::optional<ShareRegistration> targetClaim;
  struct stat targetStatus;
  const bool targetExists = lstat(target.c_str(), &targetStatus) == 0;
  const bool sameFile = targetExists && targetStatus.st_dev == sourceStatus.st_dev &&
                        targetStatus.st_ino == sourceStatus.st_ino;
  if (targetExists && !sameFile) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    // Windows replaces neither a directory nor a read-only file.
    if (S_ISDIR(targetStatus.st_mode) || IsGuardedByReadOnly(targetStatus.st_mode)) {
      return Fail(ERROR_ACCESS_DENIED);
    }
    targetClaim = ClaimForDeletion(targetStatus);
    if (!targetClaim) return FALSE;
  }

  // The directories a durable rename syncs are known before it: once the
  // rename is done, the call must not fail for want of memory.
  std::string targetDirectory, sourceDirectory;
  if (flags & MOVEFILE_WRITE_THROUGH) {
    targetDirectory = ParentDirectory(target);
    sourceDirectory = ParentDirectory(source);
  }

  // A replaced target's inode is freed by the rename itself.
  struct Rename {
    const std::string& source;
    const std::string& target;
  } paths{source, target};
  const auto replace = [](const void* context) {
    const Rename& rename_ = *static_cast<const Rename*>(context);
    return rename(rename_.source.c_str(), rename_.target.c_str());
  };
  int result = !(flags & MOVEFILE_REPLACE_EXISTING) ? RenameNoReplace(source, target)
               : targetClaim                       ? RemoveAndRelease(*targetClaim, replace, &paths)
                                                   : rename(source.c_str(), target.c_str());
  if (result != 0) {
    int error = errno;
    if (error == EEXIST || error == ENOTEMPTY) return Fail(ERROR_ALREADY_EXISTS);
    return FailForPath(error, target);
  }
  if (flags & MOVEFILE_WRITE_THROUGH) {
    // The rename is durable once both directory entries are on disk. A sync
    // that fails is not reported: the rename is done and seen by everyone,
    // and a caller told otherwise would undo what now stands (a restore would
    // delete the file that a rewritten descriptor no longer records).
    SyncDirectory(targetDirectory);
    if (sourceDirectory != targetDirectory) SyncDirectory(sourceDirectory);
  }
  return TRUE;
}

}  // namespace
}  // namespace keslet::posix

using namespace keslet::posix;

namespace keslet::posix::unguarded {

/***********************************************************************
 *           DeleteFileW
 */
BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
  if (faults::InjectedFailure("DeleteFileW")) return FALSE;
  std::optional<std::string> path = PosixPathOf(lpFileName);
  if (!path) return FALSE;
  return DeletePath(*path);
}

/***********************************************************************
 *           CreateDirectoryW
 */
BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (faults::InjectedFailure("CreateDirectoryW")) return FALSE;
  std::optional<std::string> path = PosixPathOf(lpPathName);
  if (!path) return FALSE;
  if (mkdir(path->c_str(), 0777) != 0) {
    // Here ENOENT can only mean a missing directory on the way.
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailFromErrno(errno, ErrnoContext::CreateDirectory);
  }
  return TRUE;
}

/***********************************************************************
 *           RemoveDirectoryW
 */
BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
  std::optional<std::string> path = PosixPathOf(lpPathName);
  if (!path) return FALSE;
  struct stat status;
  if (lstat(path->c_str(), &status) != 0) return FailForPath(errno, *path);
  if (!S_ISDIR(status.st_mode)) return Fail(ERROR_DIRECTORY);
  std::optional<ShareRegistration> claim = ClaimForDeletion(status);
  if (!claim) return FALSE;
  const auto removeDirectory = [](const void* name) { return rmdir(static_cast<const char*>(name)); };
  if (RemoveAndRelease(*claim, removeDirectory, path->c_str()) != 0) {
    if (errno == EEXIST || errno == ENOTEMPTY) return Fail(ERROR_DIR_NOT_EMPTY);
    return FailForPath(errno, *path);
  }
  return TRUE;
}

/***********************************************************************
 *           MoveFileExW
 */
BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  if (faults::InjectedFailure("MoveFileExW")) return FALSE;
  std::optional<std::string> source = PosixPathOf(lpExistingFileName);
  if (!source) return FALSE;
  if (lpNewFileName == nullptr) {
    // A delayed deletion is recorded for the host; without the flag the file
    // goes now, as on Windows.
    if (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT) return AppendPendingDelete(*source);
    return DeletePath(*source);
  }
  // pending-deletes has no form for a rename at boot.
  if (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT) return Fail(ERROR_NOT_SUPPORTED);
  std::optional<std::string> target = PosixPathOf(lpNewFileName);
  if (!target) return FALSE;
  // Across file systems rename(2) gives EXDEV, which is ERROR_NOT_SAME_DEVICE;
  // MOVEFILE_COPY_ALLOWED's copy-and-delete is not offered.
  return MovePath(*source, *target, dwFlags);
}

}  // namespace keslet::posix::unguarded

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
  return WithoutExceptions(Fail, unguarded::DeleteFileW, lpFileName);
}

BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  return WithoutExceptions(Fail, unguarded::CreateDirectoryW, lpPathName, lpSecurityAttributes);
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
  return WithoutExceptions(Fail, unguarded::RemoveDirectoryW, lpPathName);
}

BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  return WithoutExceptions(Fail, unguarded::MoveFileExW, lpExistingFileName, lpNewFileName,
                           dwFlags);
}
