// Files: creation, reading, writing, position, size.
//
// A file HANDLE is a FileObject of the handle table (file_object.h). What a
// Windows caller can rely on beyond the plain calls:
// - Generic rights are mapped to the specific FILE_* rights, and every call
//   checks the handle's own rights as Windows does (ReadFile FILE_READ_DATA,
//   WriteFile and FlushFileBuffers FILE_WRITE_DATA or FILE_APPEND_DATA,
//   SetEndOfFile FILE_WRITE_DATA); FILE_APPEND_DATA alone writes at the end.
// - Share modes hold among this process's handles (share_modes.h).
// - A symbolic link at the last component is never followed, and a FIFO,
//   socket or device node never opened (file_open.h, docs/platform.md).
// - A directory opens only with FILE_FLAG_BACKUP_SEMANTICS, never with
//   CREATE_ALWAYS or TRUNCATE_EXISTING; a file without any write bit (the
//   READONLY attribute) does not open for writing or truncation, even for root.
// - WRITE_OWNER, WRITE_DAC and ACCESS_SYSTEM_SECURITY (FILE_ALL_ACCESS among
//   them) need the restore privilege in force: ERROR_PRIVILEGE_NOT_HELD.
// - FILE_FLAG_WRITE_THROUGH is O_DSYNC, FILE_FLAG_SEQUENTIAL_SCAN a sequential
//   read-ahead hint and, for writes, write-behind (writeback.h);
//   FILE_ATTRIBUTE_READONLY is applied when the file is created or replaced. FILE_FLAG_OVERLAPPED and FILE_FLAG_DELETE_ON_CLOSE
//   are refused with ERROR_NOT_SUPPORTED rather than ignored.
// - ReadFile at the end gives TRUE with 0 bytes; short transfers and EINTR
//   are continued; ENOSPC and EDQUOT are ERROR_DISK_FULL.
// - FlushFileBuffers of a file that the handle created makes its name
//   durable too (directory_sync.h), once.
#pragma once

#include "platform/posix/types.h"

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                             PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod);
BOOL WINAPI SetEndOfFile(HANDLE hFile);
BOOL WINAPI FlushFileBuffers(HANDLE hFile);
BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
