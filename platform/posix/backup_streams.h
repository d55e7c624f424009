// BackupRead and BackupWrite: a file's backup streams on Linux (the
// security record, the unnamed data, one alternate stream per user.*
// attribute, the EA record), read and written as the Win32 byte stream of
// WIN32_STREAM_ID records. docs/platform.md ("Backup streams") is the
// contract: the streams, their order, the records' layouts, the errors.
//
// The context (*lpContext) is allocated by the first call and names state
// kept with the handle; a call with bAbort releases it (and sets it null),
// and so does closing the handle. A context that is not the handle's latest
// is ERROR_INVALID_PARAMETER.
#pragma once

#include "platform/posix/types.h"

BOOL WINAPI BackupRead(HANDLE hFile, LPBYTE lpBuffer, DWORD nNumberOfBytesToRead,
                       LPDWORD lpNumberOfBytesRead, BOOL bAbort, BOOL bProcessSecurity,
                       LPVOID* lpContext);
BOOL WINAPI BackupWrite(HANDLE hFile, LPBYTE lpBuffer, DWORD nNumberOfBytesToWrite,
                        LPDWORD lpNumberOfBytesWritten, BOOL bAbort, BOOL bProcessSecurity,
                        LPVOID* lpContext);
