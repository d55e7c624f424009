// Last error, and the one table that turns errno values into Win32 errors.
#pragma once

#include "platform/posix/types.h"

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD dwErrCode);

namespace keslet::posix {

// What the failing call was doing: some errno values mean different Win32 errors
// depending on it (EEXIST is ERROR_FILE_EXISTS for a file, ERROR_ALREADY_EXISTS
// for a directory; EIO is a read or a write fault).
enum class ErrnoContext { Generic, CreateFile, CreateDirectory, Read, Write };

// The Win32 error a Windows caller would see for errno `error`. ENOENT maps to
// ERROR_FILE_NOT_FOUND here; callers that know the parent directory is missing
// report ERROR_PATH_NOT_FOUND themselves.
DWORD Win32ErrorFromErrno(int error, ErrnoContext context = ErrnoContext::Generic);

// The one exit of a failing API: sets the last error and returns FALSE.
BOOL Fail(DWORD win32Error);
BOOL FailFromErrno(int error, ErrnoContext context = ErrnoContext::Generic);

}  // namespace keslet::posix
