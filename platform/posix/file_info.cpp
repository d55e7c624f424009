#include "platform/posix/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/attribute_mode.h"
#include "platform/posix/drives.h"
#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/file_object.h"
#include "platform/posix/file_status.h"
#include "platform/posix/handles.h"
#include "platform/posix/pinned_path.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

// statx of the file a Windows path names, a symbolic link itself and not what
// it points to; nullopt with the last error set.
std::optional<struct statx> StatPinnedName(const PinnedPath& pinned) {
  struct statx status {};
  if (statx(pinned.place.directory.get(), pinned.place.name.c_str(),
            AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, kFileStatxMask, &status) != 0) {
    FailFromErrno(errno);
    return std::nullopt;
  }
  return status;
}

}  // namespace
}  // namespace keslet::posix

using namespace keslet::posix;

namespace keslet::posix::unguarded {

/***********************************************************************
 *           GetFileAttributesW
 */
DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
  std::optional<PinnedPath> pinned = PinWindowsPath(lpFileName);
  if (!pinned) return INVALID_FILE_ATTRIBUTES;
  std::optional<struct statx> status = StatPinnedName(*pinned);
  if (!status) return INVALID_FILE_ATTRIBUTES;
  return AttributesOf(*status, pinned->posixPath);
}

/***********************************************************************
 *           GetFileAttributesExW
 */
BOOL WINAPI GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                 LPVOID lpFileInformation) {
  if (fInfoLevelId != GetFileExInfoStandard || lpFileInformation == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::optional<PinnedPath> pinned = PinWindowsPath(lpFileName);
  if (!pinned) return FALSE;
  std::optional<struct statx> status = StatPinnedName(*pinned);
  if (!status) return FALSE;
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
  data->dwFileAttributes = AttributesOf(*status, pinned->posixPath);
  data->ftCreationTime = CreationTime(*status);
  data->ftLastAccessTime = ToFileTime(status->stx_atime);
  data->ftLastWriteTime = ToFileTime(status->stx_mtime);
  // Only a file has data: a directory's size is 0 on Windows, and so is a
  // link's, whose own size is the length of the path it holds.
  uint64_t size = S_ISREG(status->stx_mode) ? status->stx_size : 0;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return TRUE;
}

/***********************************************************************
 *           SetFileAttributesW
 */
BOOL WINAPI SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  if (faults::InjectedFailure("SetFileAttributesW")) return FALSE;
  std::optional<PinnedPath> pinned = PinWindowsPath(lpFileName);
  if (!pinned) return FALSE;
  std::optional<struct statx> status = StatPinnedName(*pinned);
  if (!status) return FALSE;
  // Only READONLY has a home in the mode bits. The other attributes are
  // derived (DIRECTORY, ARCHIVE, HIDDEN from the name) or have no Linux meaning.
  const bool readOnly = dwFileAttributes & FILE_ATTRIBUTE_READONLY;
  // A link has no mode of its own to keep the attribute in, and what it
  // points to is never changed through it.
  if (S_ISLNK(status->stx_mode)) return readOnly ? Fail(ERROR_ACCESS_DENIED) : TRUE;
  const mode_t mode = status->stx_mode & 07777;
  const mode_t wanted = PermissionsWithReadOnly(mode, readOnly);
  if (wanted == mode) return TRUE;
  // No link is followed here either, should one have taken the file's place.
  if (fchmodat(pinned->place.directory.get(), pinned->place.name.c_str(), wanted,
               AT_SYMLINK_NOFOLLOW) != 0) {
    return FailFromErrno(errno);
  }
  return TRUE;
}

/***********************************************************************
 *           GetFileInformationByHandle
 */
BOOL WINAPI GetFileInformationByHandle(HANDLE hFile,
                                       LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
  std::shared_ptr<FileObject> file = LookupHandle<FileObject>(hFile);
  if (!file) return FALSE;
  if (lpFileInformation == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!file->HasAnyAccess(FILE_READ_ATTRIBUTES)) return Fail(ERROR_ACCESS_DENIED);
  struct statx status {};
  if (int error = StatDescriptor(file->fd(), &status); error != 0) return FailFromErrno(error);
  BY_HANDLE_FILE_INFORMATION& info = *lpFileInformation;
  info.dwFileAttributes = AttributesOf(status, file->posixPath());
  info.ftCreationTime = CreationTime(status);
  info.ftLastAccessTime = ToFileTime(status.stx_atime);
  info.ftLastWriteTime = ToFileTime(status.stx_mtime);
  info.dwVolumeSerialNumber =
      static_cast<DWORD>(makedev(status.stx_dev_major, status.stx_dev_minor));
  const uint64_t size = S_ISREG(status.stx_mode) ? status.stx_size : 0;
  info.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info.nFileSizeLow = static_cast<DWORD>(size);
  info.nNumberOfLinks = status.stx_nlink;
  info.nFileIndexHigh = static_cast<DWORD>(status.stx_ino >> 32);
  info.nFileIndexLow = static_cast<DWORD>(status.stx_ino);
  return TRUE;
}

/***********************************************************************
 *           GetFileTime
 */
BOOL WINAPI GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                        LPFILETIME lpLastWriteTime) {
  std::shared_ptr<FileObject> file = LookupHandle<FileObject>(hFile);
  if (!file) return FALSE;
  if (!file->HasAnyAccess(FILE_READ_ATTRIBUTES)) return Fail(ERROR_ACCESS_DENIED);
  struct statx status {};
  if (int error = StatDescriptor(file->fd(), &status); error != 0) return FailFromErrno(error);
  if (lpCreationTime != nullptr) *lpCreationTime = CreationTime(status);
  if (lpLastAccessTime != nullptr) *lpLastAccessTime = ToFileTime(status.stx_atime);
  if (lpLastWriteTime != nullptr) *lpLastWriteTime = ToFileTime(status.stx_mtime);
  return TRUE;
}

/***********************************************************************
 *           SetFileTime
 */
BOOL WINAPI SetFileTime(HANDLE hFile, const FILETIME*, const FILETIME* lpLastAccessTime,
                        const FILETIME* lpLastWriteTime) {
  if (faults::InjectedFailure("SetFileTime")) return FALSE;
  std::shared_ptr<FileObject> file = LookupHandle<FileObject>(hFile);
  if (!file) return FALSE;
  if (!file->HasAnyAccess(FILE_WRITE_ATTRIBUTES)) return Fail(ERROR_ACCESS_DENIED);
  // 0xFFFFFFFF'FFFFFFFF: the handle's own reads no longer move the access
  // time. Linux has no such setting for the write time.
  if (IsPreserveTime(lpLastAccessTime)) PreserveAccessTime(file->fd());
  // The creation time is the birth time, which Linux does not let anyone set.
  if (int error = SetDescriptorTimes(*file, ToTimespec(lpLastAccessTime),
                                     ToTimespec(lpLastWriteTime));
      error != 0) {
    return FailFromErrno(error);
  }
  return TRUE;
}

}  // namespace keslet::posix::unguarded

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
  return WithoutExceptions(FailWith(INVALID_FILE_ATTRIBUTES), unguarded::GetFileAttributesW,
                           lpFileName);
}

BOOL WINAPI GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                 LPVOID lpFileInformation) {
  return WithoutExceptions(Fail, unguarded::GetFileAttributesExW, lpFileName, fInfoLevelId,
                           lpFileInformation);
}

BOOL WINAPI SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  return WithoutExceptions(Fail, unguarded::SetFileAttributesW, lpFileName, dwFileAttributes);
}

BOOL WINAPI GetFileInformationByHandle(HANDLE hFile,
                                       LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
  return WithoutExceptions(Fail, unguarded::GetFileInformationByHandle, hFile, lpFileInformation);
}

BOOL WINAPI GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                        LPFILETIME lpLastWriteTime) {
  return WithoutExceptions(Fail, unguarded::GetFileTime, hFile, lpCreationTime, lpLastAccessTime,
                           lpLastWriteTime);
}

BOOL WINAPI SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime,
                        const FILETIME* lpLastAccessTime, const FILETIME* lpLastWriteTime) {
  return WithoutExceptions(Fail, unguarded::SetFileTime, hFile, lpCreationTime, lpLastAccessTime,
                           lpLastWriteTime);
}
