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
#include "platform/posix/handles.h"
#include "platform/posix/path_errors.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;
constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;
// Tests: the seam's answer under this name followed by a POSIX path holds
// attributes that GetFileAttributesW and GetFileAttributesExW add for that
// path, e.g. FILE_ATTRIBUTE_ENCRYPTED on a file system without fscrypt.
constexpr std::string_view kAddedAttributesAnswer = "GetFileAttributesW.Added:";

FILETIME ToFileTime(const struct statx_timestamp& stamp) {
  int64_t value =
      stamp.tv_sec * kFileTimeUnitsPerSecond + stamp.tv_nsec / 100 + kUnixEpochAsFileTime;
  if (value < 0) value = 0;  // before 1601: Windows has no such time
  auto bits = static_cast<uint64_t>(value);
  return FILETIME{static_cast<DWORD>(bits), static_cast<DWORD>(bits >> 32)};
}

FILETIME CreationTime(const struct statx& status) {
  if (!(status.stx_mask & STATX_BTIME)) return FILETIME{0, 0};  // the file system keeps none
  return ToFileTime(status.stx_btime);
}

// A null pointer or a zero FILETIME leaves the time as it is, and so does
// 0xFFFFFFFF'FFFFFFFF, which on Windows stops the system from changing it.
struct timespec ToTimespec(const FILETIME* time) {
  struct timespec spec {};
  spec.tv_nsec = UTIME_OMIT;
  if (time == nullptr) return spec;
  uint64_t value = (static_cast<uint64_t>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
  if (value == 0 || value == ~uint64_t{0} || value > static_cast<uint64_t>(INT64_MAX)) return spec;
  int64_t sinceEpoch = static_cast<int64_t>(value) - kUnixEpochAsFileTime;
  int64_t seconds = sinceEpoch / kFileTimeUnitsPerSecond;
  int64_t units = sinceEpoch % kFileTimeUnitsPerSecond;
  if (units < 0) {  // round towards the past, keeping nanoseconds positive
    units += kFileTimeUnitsPerSecond;
    --seconds;
  }
  spec.tv_sec = static_cast<time_t>(seconds);
  spec.tv_nsec = static_cast<long>(units * 100);
  return spec;
}

// The last component of a path, trailing slashes ignored.
std::string_view FinalName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

DWORD AddedAttributes(std::string_view posixPath) {
  std::string name(kAddedAttributesAnswer);
  name += posixPath;
  return static_cast<DWORD>(faults::Answer(name).value_or(0));
}

// A symbolic link is reported as itself, the way Windows reports one: a
// reparse point, whatever it points to (which is not looked at). Its mode is
// always 0777, so it is never read-only.
DWORD AttributesOf(const struct statx& status, std::string_view posixPath) {
  DWORD attributes = 0;
  if (S_ISDIR(status.stx_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISREG(status.stx_mode)) attributes |= FILE_ATTRIBUTE_ARCHIVE;
  if (S_ISLNK(status.stx_mode)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (ShowsReadOnly(status.stx_mode)) attributes |= FILE_ATTRIBUTE_READONLY;
  std::string_view name = FinalName(posixPath);
  if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
  if ((status.stx_attributes_mask & STATX_ATTR_ENCRYPTED) &&
      (status.stx_attributes & STATX_ATTR_ENCRYPTED)) {
    attributes |= FILE_ATTRIBUTE_ENCRYPTED;
  }
  if ((status.stx_attributes_mask & STATX_ATTR_COMPRESSED) &&
      (status.stx_attributes & STATX_ATTR_COMPRESSED)) {
    attributes |= FILE_ATTRIBUTE_COMPRESSED;
  }
  attributes |= AddedAttributes(posixPath);
  return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// statx of the file a Windows path names, a symbolic link itself and not what
// it points to; nullopt with the last error set.
std::optional<struct statx> StatWindowsPath(LPCWSTR windowsPath, std::string* posixPath) {
  if (windowsPath == nullptr || *windowsPath == 0) {
    Fail(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  std::optional<std::string> path = ToPosixPath(windowsPath);
  if (!path) return std::nullopt;
  struct statx status {};
  if (statx(AT_FDCWD, path->c_str(), AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, kStatxMask,
            &status) != 0) {
    FailForPath(errno, *path);
    return std::nullopt;
  }
  *posixPath = std::move(*path);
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
  std::string path;
  std::optional<struct statx> status = StatWindowsPath(lpFileName, &path);
  if (!status) return INVALID_FILE_ATTRIBUTES;
  return AttributesOf(*status, path);
}

/***********************************************************************
 *           GetFileAttributesExW
 */
BOOL WINAPI GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                 LPVOID lpFileInformation) {
  if (fInfoLevelId != GetFileExInfoStandard || lpFileInformation == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::string path;
  std::optional<struct statx> status = StatWindowsPath(lpFileName, &path);
  if (!status) return FALSE;
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
  data->dwFileAttributes = AttributesOf(*status, path);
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
  std::string path;
  std::optional<struct statx> status = StatWindowsPath(lpFileName, &path);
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
  if (fchmodat(AT_FDCWD, path.c_str(), wanted, AT_SYMLINK_NOFOLLOW) != 0) {
    return FailForPath(errno, path);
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
  if (statx(file->fd(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, kStatxMask, &status) != 0) {
    return FailFromErrno(errno);
  }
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
  if (statx(file->fd(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, kStatxMask, &status) != 0) {
    return FailFromErrno(errno);
  }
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
  // The creation time is the birth time, which Linux does not let anyone set.
  const struct timespec times[2] = {ToTimespec(lpLastAccessTime), ToTimespec(lpLastWriteTime)};
  if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT) return TRUE;
  int result;
  if (file->pathOnly()) {
    // An O_PATH descriptor takes no futimens; its /proc link names the same file.
    std::string link = "/proc/self/fd/" + std::to_string(file->fd());
    result = utimensat(AT_FDCWD, link.c_str(), times, 0);
  } else {
    result = futimens(file->fd(), times);
  }
  if (result != 0) return FailFromErrno(errno);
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
