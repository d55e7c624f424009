/*
 * Keeps a last error for each thread and turns errno values into Win32 errors. FailFromErrno maps
 * its errno through Win32ErrorFromErrno and passes the result to Fail, which stores it and returns
 * FALSE, so a BOOL call can report and leave in one statement. The mapping itself changes no
 * state.
 */
#include "platform/posix/errors.h"

namespace {
thread_local DWORD tLastError = ERROR_SUCCESS;
}

/***********************************************************************
 *           GetLastError / SetLastError
 */
DWORD WINAPI GetLastError() { return tLastError; }

void WINAPI SetLastError(DWORD dwErrCode) { tLastError = dwErrCode; }

namespace keslet::posix {

/***********************************************************************
 *           Win32ErrorFromErrno
 */
DWORD Win32ErrorFromErrno(int error, ErrnoContext context) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EEXIST:
      return context == ErrnoContext::CreateDirectory ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    // Every context but Write, Generic included, reports a read fault.
    case EIO: return context == ErrnoContext::Write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ENOSYS:
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ENODATA: return ERROR_NOT_FOUND;
    case EFBIG: return ERROR_DISK_FULL;
    case ERANGE: return ERROR_INSUFFICIENT_BUFFER;
    // On Linux EWOULDBLOCK equals EAGAIN, as EOPNOTSUPP equals ENOTSUP above; a case for either
    // would be a duplicate and not compile.
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case ESRCH: return ERROR_INVALID_PARAMETER;
    case ENXIO:
    case ENODEV: return ERROR_DEV_NOT_EXIST;
    // An errno without a case still yields an error, not ERROR_SUCCESS.
    default: return ERROR_GEN_FAILURE;
  }
}

BOOL Fail(DWORD win32Error) {
  SetLastError(win32Error);
  return FALSE;
}

// An `error` of 0 would return FALSE with ERROR_SUCCESS as the last error, so pass the errno of a
// call that failed.
BOOL FailFromErrno(int error, ErrnoContext context) {
  return Fail(Win32ErrorFromErrno(error, context));
}

}  // namespace keslet::posix
