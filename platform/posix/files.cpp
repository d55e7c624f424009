#include "platform/posix/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/posix/drives.h"
#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/file_object.h"
#include "platform/posix/handles.h"
#include "platform/posix/path_errors.h"
#include "platform/posix/privileges.h"
#include "platform/posix/share_modes.h"
#include "platform/posix/unique_fd.h"

namespace keslet::posix {
namespace {

constexpr DWORD kWriteDataRights = FILE_WRITE_DATA | FILE_APPEND_DATA;
// Rights whose grant on Windows takes the restore privilege here.
constexpr DWORD kSecurityRights = WRITE_OWNER | WRITE_DAC | ACCESS_SYSTEM_SECURITY;
// Flags whose meaning the stand-in does not give: refusing them is better
// than a handle that silently behaves otherwise.
constexpr DWORD kUnsupportedFlags = FILE_FLAG_OVERLAPPED | FILE_FLAG_DELETE_ON_CLOSE;
constexpr int kCreateRetries = 16;

HANDLE FailedHandle(DWORD error) {
  Fail(error);
  return INVALID_HANDLE_VALUE;
}

HANDLE FailedHandleForPath(int error, const std::string& path) {
  FailForPath(error, path, ErrnoContext::CreateFile);
  return INVALID_HANDLE_VALUE;
}

bool Truncates(DWORD disposition) {
  return disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
}

bool Creates(DWORD disposition) {
  return disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
}

// What the caller asked of an open, in POSIX terms.
struct OpenRequest {
  const std::string& path;
  DWORD rights;  // generic rights mapped
  DWORD disposition;
  DWORD flagsAndAttributes;

  bool readsData() const { return rights & FILE_READ_DATA; }
  bool writesData() const { return rights & kWriteDataRights; }

  int OpenFlags() const {
    // Truncating needs a descriptor open for writing, whatever the handle is
    // granted; WriteFile checks the handle's own rights.
    bool write = writesData() || Truncates(disposition);
    int flags = O_CLOEXEC | O_NOCTTY;
    flags |= write ? (readsData() ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (writesData() && !(rights & FILE_WRITE_DATA)) flags |= O_APPEND;
    if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;
    return flags;
  }

  mode_t CreationMode() const {
    return (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  }
};

struct Opened {
  UniqueFd fd;
  bool created = false;
  bool pathOnly = false;
  int error = 0;  // errno of the failed open, fd invalid then
};

int OpenPath(const std::string& path, int flags, mode_t mode = 0) {
  return RetryOnEintr([&] { return ::open(path.c_str(), flags, mode); });
}

// Opens per the disposition, telling whether this call created the file.
Opened OpenForDisposition(const OpenRequest& request) {
  Opened result;
  int flags = request.OpenFlags();
  if (request.disposition == CREATE_NEW) {
    result.fd.reset(OpenPath(request.path, flags | O_CREAT | O_EXCL, request.CreationMode()));
    result.created = result.fd.valid();
  } else if (Creates(request.disposition)) {
    // Exclusive creation first, so the caller learns whether the file was
    // there; the plain open after it can race with a deletion, hence the loop.
    for (int attempt = 0; attempt < kCreateRetries && !result.fd.valid(); ++attempt) {
      result.fd.reset(OpenPath(request.path, flags | O_CREAT | O_EXCL, request.CreationMode()));
      if (result.fd.valid()) {
        result.created = true;
        break;
      }
      if (errno != EEXIST) break;
      result.fd.reset(OpenPath(request.path, flags));
      if (!result.fd.valid() && errno != ENOENT) break;
    }
  } else {
    result.fd.reset(OpenPath(request.path, flags));
  }
  if (!result.fd.valid()) result.error = errno;
  return result;
}

// A directory is opened for reading whatever was asked: Linux gives no
// descriptor that writes a directory.
Opened OpenDirectory(const std::string& path) {
  Opened result;
  result.fd.reset(OpenPath(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!result.fd.valid()) result.error = errno;
  return result;
}

Opened OpenFile(const OpenRequest& request, bool* isDirectory) {
  *isDirectory = false;
  Opened opened = OpenForDisposition(request);
  if (opened.error == EISDIR) {
    *isDirectory = true;
    return opened;
  }
  // A handle for attributes alone needs no read permission on Windows.
  if (opened.error == EACCES && !request.readsData() && !request.writesData() &&
      !Truncates(request.disposition) && request.disposition != CREATE_NEW) {
    Opened pathOnly;
    pathOnly.fd.reset(OpenPath(request.path, O_PATH | O_CLOEXEC));
    if (pathOnly.fd.valid()) {
      pathOnly.pathOnly = true;
      return pathOnly;
    }
  }
  return opened;
}

// With an OVERLAPPED on a synchronous handle Windows reads or writes at its
// offset and leaves the file pointer behind the bytes moved.
std::optional<off_t> OverlappedOffset(const OVERLAPPED* overlapped) {
  if (overlapped == nullptr) return std::nullopt;
  return static_cast<off_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) |
                            overlapped->Offset);
}

void FinishOverlapped(int fd, OVERLAPPED* overlapped, off_t offset, DWORD moved) {
  lseek(fd, offset + moved, SEEK_SET);
  overlapped->Internal = 0;
  overlapped->InternalHigh = moved;
}

bool HasWriteBit(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }

std::shared_ptr<FileObject> LookupFile(HANDLE handle) { return LookupHandle<FileObject>(handle); }

}  // namespace
}  // namespace keslet::posix

using namespace keslet::posix;

/***********************************************************************
 *           CreateFileW
 */
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE) {
  if (faults::InjectedFailure("CreateFileW")) return INVALID_HANDLE_VALUE;
  if (lpFileName == nullptr || *lpFileName == 0) return FailedHandle(ERROR_PATH_NOT_FOUND);
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
    return FailedHandle(ERROR_INVALID_PARAMETER);
  }
  if (dwFlagsAndAttributes & kUnsupportedFlags) return FailedHandle(ERROR_NOT_SUPPORTED);
  std::optional<std::string> path = ToPosixPath(lpFileName);
  if (!path) return INVALID_HANDLE_VALUE;

  const DWORD rights = MapGenericFileAccess(dwDesiredAccess);
  if ((rights & kSecurityRights) && !PrivilegeInForce(Privilege::Restore)) {
    return FailedHandle(ERROR_PRIVILEGE_NOT_HELD);
  }
  const bool backupSemantics = dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS;
  OpenRequest request{*path, rights, dwCreationDisposition, dwFlagsAndAttributes};

  bool isDirectory = false;
  Opened opened = OpenFile(request, &isDirectory);
  if (!opened.fd.valid() && !isDirectory) return FailedHandleForPath(opened.error, *path);

  struct stat status {};
  if (opened.fd.valid()) {
    if (fstat(opened.fd.get(), &status) != 0) return FailedHandleForPath(errno, *path);
    isDirectory = S_ISDIR(status.st_mode);
  }
  if (isDirectory) {
    // As on Windows: a directory opens only with backup semantics, and never
    // to be replaced or truncated.
    if (!backupSemantics || Truncates(dwCreationDisposition)) {
      return FailedHandle(ERROR_ACCESS_DENIED);
    }
    if (!opened.fd.valid() || (request.OpenFlags() & O_ACCMODE) != O_RDONLY) {
      opened = OpenDirectory(*path);
      if (!opened.fd.valid()) return FailedHandleForPath(opened.error, *path);
      if (fstat(opened.fd.get(), &status) != 0) return FailedHandleForPath(errno, *path);
    }
  }

  // The read-only attribute keeps writers out even where the permission bits
  // do not (root), as Windows keeps out even its administrators.
  const bool existed = !opened.created;
  if (existed && S_ISREG(status.st_mode) && !HasWriteBit(status.st_mode) &&
      (request.writesData() || Truncates(dwCreationDisposition))) {
    return FailedHandle(ERROR_ACCESS_DENIED);
  }

  const bool truncate = existed && Truncates(dwCreationDisposition) && S_ISREG(status.st_mode);
  std::optional<ShareRegistration> share = AcquireShareAccess(
      {status.st_dev, status.st_ino}, rights, dwShareMode, truncate ? FILE_WRITE_DATA : 0);
  if (!share) {
    if (opened.created) unlink(path->c_str());
    return INVALID_HANDLE_VALUE;
  }

  if (truncate) {
    if (RetryOnEintr([&] { return ftruncate(opened.fd.get(), 0); }) != 0) {
      FailFromErrno(errno, ErrnoContext::Write);
      return INVALID_HANDLE_VALUE;
    }
    // CREATE_ALWAYS gives the replaced file the attributes asked for.
    if (dwCreationDisposition == CREATE_ALWAYS &&
        (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY)) {
      fchmod(opened.fd.get(), status.st_mode & 07777 & ~(S_IWUSR | S_IWGRP | S_IWOTH));
    }
  }
  if ((dwFlagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) && !opened.pathOnly && !isDirectory) {
    posix_fadvise(opened.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }

  OpenedFile file;
  file.fd = std::move(opened.fd);
  file.posixPath = std::move(*path);
  file.access = rights;
  file.shareMode = dwShareMode;
  file.flags = dwFlagsAndAttributes;
  file.isDirectory = isDirectory;
  file.pathOnly = opened.pathOnly;
  file.share = std::move(*share);
  HANDLE handle = InsertHandle(std::make_shared<FileObject>(std::move(file)));
  const bool reportsExisting =
      existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
  SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

/***********************************************************************
 *           ReadFile
 */
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
  if (faults::InjectedFailure("ReadFile")) return FALSE;
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (lpNumberOfBytesRead == nullptr && lpOverlapped == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!file->HasAnyAccess(FILE_READ_DATA)) return Fail(ERROR_ACCESS_DENIED);
  if (file->isDirectory()) return Fail(ERROR_INVALID_FUNCTION);
  if (lpBuffer == nullptr && nNumberOfBytesToRead > 0) return Fail(ERROR_NOACCESS);

  const std::optional<off_t> offset = OverlappedOffset(lpOverlapped);
  auto* bytes = static_cast<unsigned char*>(lpBuffer);
  DWORD total = 0;
  while (total < nNumberOfBytesToRead) {
    size_t wanted = nNumberOfBytesToRead - total;
    ssize_t got = RetryOnEintr([&] {
      return offset ? pread(file->fd(), bytes + total, wanted, *offset + total)
                    : read(file->fd(), bytes + total, wanted);
    });
    if (got < 0) {
      int error = errno;
      if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = total;
      return FailFromErrno(error, ErrnoContext::Read);
    }
    if (got == 0) break;  // end of file
    total += static_cast<DWORD>(got);
  }
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = total;
  if (offset) {
    FinishOverlapped(file->fd(), lpOverlapped, *offset, total);
    if (total == 0 && nNumberOfBytesToRead > 0) return Fail(ERROR_HANDLE_EOF);
  }
  return TRUE;
}

/***********************************************************************
 *           WriteFile
 */
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
  if (faults::InjectedFailure("WriteFile")) return FALSE;
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (lpNumberOfBytesWritten == nullptr && lpOverlapped == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!file->HasAnyAccess(kWriteDataRights)) return Fail(ERROR_ACCESS_DENIED);
  if (file->isDirectory()) return Fail(ERROR_INVALID_FUNCTION);
  if (lpBuffer == nullptr && nNumberOfBytesToWrite > 0) return Fail(ERROR_NOACCESS);

  const std::optional<off_t> offset = OverlappedOffset(lpOverlapped);
  const auto* bytes = static_cast<const unsigned char*>(lpBuffer);
  DWORD total = 0;
  // Linux may write less than asked (a signal, a nearly full disk); Windows
  // writes all or fails, so go on until every byte is out or an error stops it.
  while (total < nNumberOfBytesToWrite) {
    size_t remaining = nNumberOfBytesToWrite - total;
    ssize_t put = RetryOnEintr([&] {
      return offset ? pwrite(file->fd(), bytes + total, remaining, *offset + total)
                    : write(file->fd(), bytes + total, remaining);
    });
    if (put <= 0) {
      int error = put < 0 ? errno : EIO;
      if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = total;
      return FailFromErrno(error, ErrnoContext::Write);
    }
    total += static_cast<DWORD>(put);
  }
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = total;
  if (offset) FinishOverlapped(file->fd(), lpOverlapped, *offset, total);
  return TRUE;
}

/***********************************************************************
 *           SetFilePointerEx
 */
BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                             PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
  if (faults::InjectedFailure("SetFilePointerEx")) return FALSE;
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  off_t base = 0;
  switch (dwMoveMethod) {
    case FILE_BEGIN:
      break;
    case FILE_CURRENT:
      base = lseek(file->fd(), 0, SEEK_CUR);
      if (base < 0) return FailFromErrno(errno);
      break;
    case FILE_END: {
      struct stat status;
      if (fstat(file->fd(), &status) != 0) return FailFromErrno(errno);
      base = S_ISDIR(status.st_mode) ? 0 : status.st_size;
      break;
    }
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
  off_t target = 0;
  if (__builtin_add_overflow(base, liDistanceToMove.QuadPart, &target)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
  if (lseek(file->fd(), target, SEEK_SET) < 0) return FailFromErrno(errno);
  if (lpNewFilePointer != nullptr) lpNewFilePointer->QuadPart = target;
  return TRUE;
}

/***********************************************************************
 *           SetEndOfFile
 */
BOOL WINAPI SetEndOfFile(HANDLE hFile) {
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!file->HasAnyAccess(FILE_WRITE_DATA)) return Fail(ERROR_ACCESS_DENIED);
  if (file->isDirectory()) return Fail(ERROR_INVALID_FUNCTION);
  off_t position = lseek(file->fd(), 0, SEEK_CUR);
  if (position < 0) return FailFromErrno(errno);
  if (RetryOnEintr([&] { return ftruncate(file->fd(), position); }) != 0) {
    return FailFromErrno(errno, ErrnoContext::Write);
  }
  return TRUE;
}

/***********************************************************************
 *           FlushFileBuffers
 */
BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  if (faults::InjectedFailure("FlushFileBuffers")) return FALSE;
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!file->HasAnyAccess(kWriteDataRights)) return Fail(ERROR_ACCESS_DENIED);
  if (RetryOnEintr([&] { return fsync(file->fd()); }) != 0) {
    return FailFromErrno(errno, ErrnoContext::Write);
  }
  return TRUE;
}

/***********************************************************************
 *           GetFileSizeEx
 */
BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (lpFileSize == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  struct stat status;
  if (fstat(file->fd(), &status) != 0) return FailFromErrno(errno);
  // A directory's data size is 0 on Windows, not the size of its entries.
  lpFileSize->QuadPart = S_ISDIR(status.st_mode) ? 0 : status.st_size;
  return TRUE;
}
