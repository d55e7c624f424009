#include "platform/posix/file_information.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/posix/attribute_mode.h"
#include "platform/posix/drives.h"
#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/file_object.h"
#include "platform/posix/file_status.h"
#include "platform/posix/handles.h"
#include "platform/posix/path_names.h"
#include "platform/posix/pinned_path.h"
#include "platform/posix/share_modes.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The open file's status, and whether its pinned name still holds it; the
// caller holds the file's placeLock. FALSE with ERROR_FILE_NOT_FOUND when
// the name is gone or holds another file: someone renamed or replaced it,
// and Linux cannot follow the file to its new name.
BOOL CheckNameHoldsFile(FileObject& file, struct stat* status) {
  if (fstat(file.fd(), status) != 0) return FailFromErrno(errno);
  if (file.deleted()) return Fail(ERROR_ACCESS_DENIED);  // Windows: delete pending
  struct stat named {};
  const PinnedName& place = file.place();
  if (fstatat(place.directory.get(), place.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Fail(ERROR_FILE_NOT_FOUND) : FailFromErrno(errno);
  }
  if (!SameFile(named, *status)) return Fail(ERROR_FILE_NOT_FOUND);
  return TRUE;
}

FILETIME AsFileTime(const LARGE_INTEGER& time) {
  const auto bits = static_cast<uint64_t>(time.QuadPart);
  return FILETIME{static_cast<DWORD>(bits), static_cast<DWORD>(bits >> 32)};
}

BOOL SetMode(const FileObject& file, mode_t mode) {
  int result;
  if (file.pathOnly()) {
    const std::string link = "/proc/self/fd/" + std::to_string(file.fd());
    result = chmod(link.c_str(), mode);
  } else {
    result = fchmod(file.fd(), mode);
  }
  return result == 0 ? TRUE : FailFromErrno(errno);
}

BOOL SetBasicInfo(FileObject& file, const FILE_BASIC_INFO& info) {
  if (!file.HasAnyAccess(FILE_WRITE_ATTRIBUTES)) return Fail(ERROR_ACCESS_DENIED);
  const FILETIME accessed = AsFileTime(info.LastAccessTime);
  const FILETIME written = AsFileTime(info.LastWriteTime);
  if (IsPreserveTime(&accessed)) PreserveAccessTime(file.fd());
  if (int error = SetDescriptorTimes(file, ToTimespec(&accessed), ToTimespec(&written)); error != 0) {
    return FailFromErrno(error);
  }
  if (info.FileAttributes == 0) return TRUE;  // the attributes stay as they are
  struct stat status {};
  if (fstat(file.fd(), &status) != 0) return FailFromErrno(errno);
  const mode_t mode = status.st_mode & 07777;
  const mode_t wanted =
      PermissionsWithReadOnly(mode, (info.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0);
  return wanted == mode ? TRUE : SetMode(file, wanted);
}

BOOL SetDisposition(FileObject& file, const FILE_DISPOSITION_INFO& info) {
  if (!file.HasAnyAccess(DELETE)) return Fail(ERROR_ACCESS_DENIED);
  std::lock_guard<std::mutex> guard(file.placeLock());
  if (!info.DeleteFile) return file.deleted() ? Fail(ERROR_NOT_SUPPORTED) : TRUE;
  if (file.deleted()) return TRUE;
  struct stat status {};
  if (!CheckNameHoldsFile(file, &status)) return FALSE;
  // The read-only attribute protects a file from deletion, as on Windows.
  if (IsGuardedByReadOnly(status.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  const PinnedName& place = file.place();
  // The handle keeps the inode open, so no other file can be given it
  // before the handle's own share entry goes.
  const int flags = S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0;
  if (unlinkat(place.directory.get(), place.name.c_str(), flags) != 0) {
    return errno == EEXIST ? Fail(ERROR_DIR_NOT_EMPTY) : FailFromErrno(errno);
  }
  file.deleted() = true;
  return TRUE;
}

// Where a rename sends the file: the name within its own directory, or the
// place a full path pins.
std::optional<PinnedName> RenameTarget(FileObject& file, const FILE_RENAME_INFO& info,
                                       DWORD size) {
  const size_t header = offsetof(FILE_RENAME_INFO, FileName);
  if (info.FileNameLength == 0 || info.FileNameLength % sizeof(WCHAR) != 0 ||
      info.FileNameLength > size - header) {
    Fail(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  if (info.RootDirectory != nullptr) {
    Fail(ERROR_NOT_SUPPORTED);
    return std::nullopt;
  }
  const std::u16string_view name(info.FileName, info.FileNameLength / sizeof(WCHAR));
  if (name.find_first_of(u"\\/") == std::u16string_view::npos) {
    std::optional<std::string> posixName = PosixNameOf(name);
    if (!posixName) return std::nullopt;
    if (posixName->empty() || *posixName == "." || *posixName == "..") {
      Fail(ERROR_INVALID_NAME);
      return std::nullopt;
    }
    PinnedName target;
    target.directory.reset(fcntl(file.place().directory.get(), F_DUPFD_CLOEXEC, 0));
    if (!target.directory) {
      FailFromErrno(errno);
      return std::nullopt;
    }
    target.name = std::move(*posixName);
    return target;
  }
  const std::u16string path(name);
  std::optional<PinnedPath> pinned = PinWindowsPath(path.c_str());
  if (!pinned) return std::nullopt;
  if (pinned->place.name == ".") {
    Fail(ERROR_ACCESS_DENIED);  // a directory's own name cannot be taken
    return std::nullopt;
  }
  return std::move(pinned->place);
}

struct RenameCall {
  const PinnedName& from;
  const PinnedName& to;
  bool replace;
};

int RenamePinned(const void* context) {
  const RenameCall& call = *static_cast<const RenameCall*>(context);
  const int from = call.from.directory.get(), to = call.to.directory.get();
  if (call.replace) return renameat(from, call.from.name.c_str(), to, call.to.name.c_str());
  int result = renameat2(from, call.from.name.c_str(), to, call.to.name.c_str(), RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without RENAME_NOREPLACE: a link in the new place's
    // stead fails if the name is taken, and the old name then goes.
    result = linkat(from, call.from.name.c_str(), to, call.to.name.c_str(), 0);
    if (result == 0) {
      unlinkat(from, call.from.name.c_str(), 0);
    } else if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS) {
      // Nor hard links (FAT and exFAT under FUSE): a plain rename while the
      // name is still free. Between the look and the rename another process
      // could take the name; such a file system lets everyone change every
      // name on it anyway.
      struct stat there {};
      if (fstatat(to, call.to.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
      }
      if (errno != ENOENT) return -1;
      result = renameat(from, call.from.name.c_str(), to, call.to.name.c_str());
    }
  }
  return result;
}

BOOL SetRename(FileObject& file, const FILE_RENAME_INFO& info, DWORD size) {
  if (!file.HasAnyAccess(DELETE)) return Fail(ERROR_ACCESS_DENIED);
  std::lock_guard<std::mutex> guard(file.placeLock());
  struct stat status {};
  if (!CheckNameHoldsFile(file, &status)) return FALSE;
  std::optional<PinnedName> target = RenameTarget(file, info, size);
  if (!target) return FALSE;

  std::optional<ShareRegistration> targetClaim;
  struct stat existing {};
  const bool taken = fstatat(target->directory.get(), target->name.c_str(), &existing,
                             AT_SYMLINK_NOFOLLOW) == 0;
  if (taken && SameFile(existing, status)) {
    struct stat from {}, to {};
    if (fstat(file.place().directory.get(), &from) != 0 ||
        fstat(target->directory.get(), &to) != 0) {
      return FailFromErrno(errno);
    }
    if (SameFile(from, to) && target->name == file.place().name) return TRUE;  // its own name
    if (!info.ReplaceIfExists) return Fail(ERROR_ALREADY_EXISTS);
    // The new name is another link of this file: rename(2) would leave both
    // names, so the old one simply goes.
    if (unlinkat(file.place().directory.get(), file.place().name.c_str(), 0) != 0) {
      return FailFromErrno(errno);
    }
  } else {
    if (taken && !info.ReplaceIfExists) return Fail(ERROR_ALREADY_EXISTS);
    if (taken) {
      // Windows replaces neither a directory nor a read-only file, and not a
      // file that a handle holds without sharing its deletion.
      if (S_ISDIR(existing.st_mode) || IsGuardedByReadOnly(existing.st_mode)) {
        return Fail(ERROR_ACCESS_DENIED);
      }
      targetClaim = AcquireShareAccess({existing.st_dev, existing.st_ino}, DELETE, kShareAll);
      if (!targetClaim) return FALSE;
    }
    const RenameCall call{file.place(), *target, info.ReplaceIfExists != 0};
    const int result =
        targetClaim ? RemoveAndRelease(*targetClaim, RenamePinned, &call) : RenamePinned(&call);
    if (result != 0) {
      return errno == EEXIST || errno == ENOTEMPTY ? Fail(ERROR_ALREADY_EXISTS)
                                                   : FailFromErrno(errno);
    }
  }
  file.AdoptPlace(std::move(*target));
  file.MarkEntryChanged();
  return TRUE;
}

template <class Info>
const Info* InfoOfSize(LPVOID buffer, DWORD size) {
  if (buffer == nullptr) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (size < sizeof(Info)) {
    Fail(ERROR_BAD_LENGTH);
    return nullptr;
  }
  return static_cast<const Info*>(buffer);
}

}  // namespace
}  // namespace keslet::posix

using namespace keslet::posix;

namespace keslet::posix::unguarded {

/***********************************************************************
 *           SetFileInformationByHandle
 */
BOOL WINAPI SetFileInformationByHandle(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                       LPVOID lpFileInformation, DWORD dwBufferSize) {
  if (faults::InjectedFailure("SetFileInformationByHandle")) return FALSE;
  std::shared_ptr<FileObject> file = LookupHandle<FileObject>(hFile);
  if (!file) return FALSE;
  switch (FileInformationClass) {
    case FileBasicInfo: {
      const auto* info = InfoOfSize<FILE_BASIC_INFO>(lpFileInformation, dwBufferSize);
      return info != nullptr && SetBasicInfo(*file, *info);
    }
    case FileDispositionInfo: {
      const auto* info = InfoOfSize<FILE_DISPOSITION_INFO>(lpFileInformation, dwBufferSize);
      return info != nullptr && SetDisposition(*file, *info);
    }
    case FileRenameInfo: {
      // The name may be shorter than the structure's one-character array.
      if (lpFileInformation == nullptr) return Fail(ERROR_INVALID_PARAMETER);
      if (dwBufferSize < offsetof(FILE_RENAME_INFO, FileName)) return Fail(ERROR_BAD_LENGTH);
      return SetRename(*file, *static_cast<const FILE_RENAME_INFO*>(lpFileInformation),
                       dwBufferSize);
    }
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
}

/***********************************************************************
 *           GetFileInformationByHandleEx
 */
BOOL WINAPI GetFileInformationByHandleEx(HANDLE hFile,
                                         FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                         LPVOID lpFileInformation, DWORD dwBufferSize) {
  if (faults::InjectedFailure("GetFileInformationByHandleEx")) return FALSE;
  std::shared_ptr<FileObject> file = LookupHandle<FileObject>(hFile);
  if (!file) return FALSE;
  // As on Windows, the standard information needs no right of the handle.
  if (FileInformationClass != FileStandardInfo && !file->HasAnyAccess(FILE_READ_ATTRIBUTES)) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  struct statx status {};
  if (int error = StatDescriptor(file->fd(), &status); error != 0) return FailFromErrno(error);
  switch (FileInformationClass) {
    case FileStandardInfo: {
      if (!InfoOfSize<FILE_STANDARD_INFO>(lpFileInformation, dwBufferSize)) return FALSE;
      auto& info = *static_cast<FILE_STANDARD_INFO*>(lpFileInformation);
      const bool regular = S_ISREG(status.stx_mode);
      info.EndOfFile.QuadPart = regular ? static_cast<LONGLONG>(status.stx_size) : 0;
      info.AllocationSize.QuadPart = regular ? static_cast<LONGLONG>(status.stx_blocks * 512) : 0;
      info.NumberOfLinks = status.stx_nlink;
      {
        std::lock_guard<std::mutex> guard(file->placeLock());
        info.DeletePending = file->deleted() ? TRUE : FALSE;
      }
      info.Directory = S_ISDIR(status.stx_mode) ? TRUE : FALSE;
      return TRUE;
    }
    case FileAttributeTagInfo: {
      if (!InfoOfSize<FILE_ATTRIBUTE_TAG_INFO>(lpFileInformation, dwBufferSize)) return FALSE;
      auto& info = *static_cast<FILE_ATTRIBUTE_TAG_INFO*>(lpFileInformation);
      info.FileAttributes = AttributesOf(status, file->posixPath());
      info.ReparseTag = S_ISLNK(status.stx_mode) ? IO_REPARSE_TAG_SYMLINK : 0;
      return TRUE;
    }
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
}

}  // namespace keslet::posix::unguarded

BOOL WINAPI SetFileInformationByHandle(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                       LPVOID lpFileInformation, DWORD dwBufferSize) {
  return WithoutExceptions(Fail, unguarded::SetFileInformationByHandle, hFile,
                           FileInformationClass, lpFileInformation, dwBufferSize);
}

BOOL WINAPI GetFileInformationByHandleEx(HANDLE hFile,
                                         FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                         LPVOID lpFileInformation, DWORD dwBufferSize) {
  return WithoutExceptions(Fail, unguarded::GetFileInformationByHandleEx, hFile,
                           FileInformationClass, lpFileInformation, dwBufferSize);
}
