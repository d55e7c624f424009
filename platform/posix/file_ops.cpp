#include "platform/posix/file_ops.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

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
#include "platform/posix/pending_deletes.h"
#include "platform/posix/pinned_path.h"
#include "platform/posix/prefix.h"
#include "platform/posix/share_modes.h"
#include "platform/posix/trusted_files.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;


// Windows removes or renames a file through a handle opened for DELETE with
// full sharing, so it is refused while a handle without FILE_SHARE_DELETE is
// open. Holding that entry across the system call keeps an open from
// slipping in between.
std::optional<ShareRegistration> ClaimForDeletion(const struct stat& status) {
  return AcquireShareAccess({status.st_dev, status.st_ino}, DELETE, kShareAll);
}

BOOL DeletePinned(const PinnedName& place) {
  struct stat status;
  if (fstatat(place.directory.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return FailFromErrno(errno);
  }
  // A directory is not a file to DeleteFileW, and the read-only attribute
  // protects a file from deletion as it does on Windows.
  if (S_ISDIR(status.st_mode) || IsGuardedByReadOnly(status.st_mode)) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  std::optional<ShareRegistration> claim = ClaimForDeletion(status);
  if (!claim) return FALSE;
  // An immutable file (EPERM) or a directory without write permission
  // (EACCES) is ERROR_ACCESS_DENIED, as a locked file is on Windows.
  const auto unlinkName = [](const void* name) {
    const auto& pinned = *static_cast<const PinnedName*>(name);
    return unlinkat(pinned.directory.get(), pinned.name.c_str(), 0);
  };
  if (RemoveAndRelease(*claim, unlinkName, &place) != 0) return FailFromErrno(errno);
  return TRUE;
}

// A directory made or removed is named by the path's last component, a
// separator after it or not (CreateDirectoryW(L"C:\\a\\b\\") makes b).
std::optional<PinnedPath> PinDirectoryPath(LPCWSTR windowsPath) {
  if (windowsPath == nullptr || *windowsPath == 0) {
    Fail(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  std::optional<std::string> path = ToPosixPath(windowsPath);
  if (!path) return std::nullopt;
  while (path->size() > 1 && path->back() == '/') path->pop_back();
  std::optional<PinnedName> place = PinPosixPath(*path);
  if (!place) return std::nullopt;
  return PinnedPath{std::move(*path), std::move(*place)};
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
// is refused: one reached through a folder another user could change, a
// symbolic link in its place (never followed), anything but a regular file
// (never waited on), another owner, or a mode looser than 0600
// (trusted_files.h). ERROR_ACCESS_DENIED stands for every refusal.
constexpr int kPendingDeletesFlags = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK;
constexpr mode_t kPendingDeletesMode = 0600;

bool IsOwnPrivateFile(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && status.st_uid == geteuid() &&
         (status.st_mode & 07777 & ~kPendingDeletesMode) == 0;
}

// MoveFileExW(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT): a record of the
// path and of the file it holds now (pending_deletes.h), appended to the
// prefix's pending-deletes file. One write with O_APPEND keeps the records
// of concurrent callers whole.
BOOL AppendPendingDelete(const std::string& path, const PinnedName& place) {
  // A name that holds nothing yet is recorded as Windows records it, by its
  // path alone; a host cannot tell such a file from one planted since and
  // deletes nothing for it.
  PendingDelete record{path, FileFingerprint{}};
  if (int error = FingerprintOf(place.directory.get(), place.name, &*record.file); error != 0) {
    if (error != ENOENT) return FailFromErrno(error);
    record.file.reset();
  }
  const std::string bytes = EncodePendingDelete(record);
  // The list is the machine's, as PendingFileRenameOperations is on Windows:
  // a thread that impersonates a user still writes it as the process.
  ScopedOwnFileIdentity ownIdentity;
  const std::string file = PrefixPath("pending-deletes");
  TrustedOpen list = OpenTrustedFile(file, kPendingDeletesFlags, kPendingDeletesMode);
  if (list.problem == TrustedOpen::Problem::kMissing && !list.refused()) {
    if (int error = MakePrefixDirectory(); error != 0) return FailForPath(error, file);
    list = OpenTrustedFile(file, kPendingDeletesFlags, kPendingDeletesMode);
  }
  if (list.refused() || (list.fd && !IsOwnPrivateFile(list.fd.get()))) return Fail(ERROR_ACCESS_DENIED);
  if (!list.fd) return FailForPath(list.error != 0 ? list.error : EACCES, file);
  UniqueFd fd = std::move(list.fd);
  return WriteAll(fd.get(), bytes);
}

int RenameNoReplace(const PinnedName& source, const PinnedName& target) {
  int result = renameat2(source.directory.get(), source.name.c_str(), target.directory.get(),
                         target.name.c_str(), RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without RENAME_NOREPLACE: the caller checked the target.
    result = renameat(source.directory.get(), source.name.c_str(), target.directory.get(),
                      target.name.c_str());
  }
  return result;
}

int RenameReplacing(const PinnedName& source, const PinnedName& target) {
  return renameat(source.directory.get(), source.name.c_str(), target.directory.get(),
                  target.name.c_str());
}

BOOL MovePinned(const PinnedName& source, const PinnedName& target, DWORD flags) {
  struct stat sourceStatus;
  if (fstatat(source.directory.get(), source.name.c_str(), &sourceStatus, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return FailFromErrno(errno);
  }
  std::optional<ShareRegistration> sourceClaim = ClaimForDeletion(sourceStatus);
  if (!sourceClaim) return FALSE;

  std::optional<ShareRegistration> targetClaim;
  struct stat targetStatus;
  const bool targetExists = fstatat(target.directory.get(), target.name.c_str(), &targetStatus,
                                    AT_SYMLINK_NOFOLLOW) == 0;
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

  // A replaced target's inode is freed by the rename itself.
  struct Rename {
    const PinnedName& source;
    const PinnedName& target;
  } names{source, target};
  const auto replace = [](const void* context) {
    const Rename& rename_ = *static_cast<const Rename*>(context);
    return RenameReplacing(rename_.source, rename_.target);
  };
  int result = !(flags & MOVEFILE_REPLACE_EXISTING) ? RenameNoReplace(source, target)
               : targetClaim                       ? RemoveAndRelease(*targetClaim, replace, &names)
                                                   : RenameReplacing(source, target);
  if (result != 0) {
    int error = errno;
    if (error == EEXIST || error == ENOTEMPTY) return Fail(ERROR_ALREADY_EXISTS);
    return FailFromErrno(error);
  }
  if (flags & MOVEFILE_WRITE_THROUGH) {
    // The rename is durable once both directory entries are on disk. A sync
    // that fails is not reported: the rename is done and seen by everyone,
    // and a caller told otherwise would undo what now stands (a restore would
    // delete the file that a rewritten descriptor no longer records).
    SyncPinnedDirectory(target.directory.get());
    struct stat from {}, to {};
    const bool oneDirectory = fstat(source.directory.get(), &from) == 0 &&
                              fstat(target.directory.get(), &to) == 0 && from.st_dev == to.st_dev &&
                              from.st_ino == to.st_ino;
    if (!oneDirectory) SyncPinnedDirectory(source.directory.get());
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
  std::optional<PinnedPath> path = PinWindowsPath(lpFileName);
  if (!path) return FALSE;
  return DeletePinned(path->place);
}

/***********************************************************************
 *           CreateDirectoryW
 */
BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (faults::InjectedFailure("CreateDirectoryW")) return FALSE;
  std::optional<PinnedPath> path = PinDirectoryPath(lpPathName);
  if (!path) return FALSE;
  if (mkdirat(path->place.directory.get(), path->place.name.c_str(), 0777) != 0) {
    // Here ENOENT can only mean a directory on the way removed meanwhile.
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailFromErrno(errno, ErrnoContext::CreateDirectory);
  }
  return TRUE;
}

/***********************************************************************
 *           RemoveDirectoryW
 */
BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
  std::optional<PinnedPath> path = PinDirectoryPath(lpPathName);
  if (!path) return FALSE;
  const PinnedName& place = path->place;
  struct stat status;
  if (fstatat(place.directory.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return FailFromErrno(errno);
  }
  if (!S_ISDIR(status.st_mode)) return Fail(ERROR_DIRECTORY);
  std::optional<ShareRegistration> claim = ClaimForDeletion(status);
  if (!claim) return FALSE;
  const auto removeDirectory = [](const void* name) {
    const auto& pinned = *static_cast<const PinnedName*>(name);
    return unlinkat(pinned.directory.get(), pinned.name.c_str(), AT_REMOVEDIR);
  };
  if (RemoveAndRelease(*claim, removeDirectory, &place) != 0) {
    if (errno == EEXIST || errno == ENOTEMPTY) return Fail(ERROR_DIR_NOT_EMPTY);
    return FailFromErrno(errno);
  }
  return TRUE;
}

/***********************************************************************
 *           MoveFileExW
 */
BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  if (faults::InjectedFailure("MoveFileExW")) return FALSE;
  std::optional<PinnedPath> source = PinWindowsPath(lpExistingFileName);
  if (!source) return FALSE;
  if (lpNewFileName == nullptr) {
    // A delayed deletion is recorded for the host; without the flag the file
    // goes now, as on Windows.
    if (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT) {
      return AppendPendingDelete(source->posixPath, source->place);
    }
    return DeletePinned(source->place);
  }
  // pending-deletes has no form for a rename at boot.
  if (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT) return Fail(ERROR_NOT_SUPPORTED);
  std::optional<PinnedPath> target = PinWindowsPath(lpNewFileName);
  if (!target) return FALSE;
  // Across file systems rename(2) gives EXDEV, which is ERROR_NOT_SAME_DEVICE;
  // MOVEFILE_COPY_ALLOWED's copy-and-delete is not offered.
  return MovePinned(source->place, target->place, dwFlags);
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
