// Deleting, moving and making directories. A delayed deletion
// (MoveFileExW(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT)) appends the POSIX path,
// NUL-terminated, to the prefix's pending-deletes file, and fails with
// ERROR_ACCESS_DENIED when that is not a regular file of the process's own
// user with mode 0600 or stricter (a link is not followed).
//
// As on Windows: a directory, a read-only file (no write bit), an immutable
// file and a file in a directory without write permission are not deleted
// (ERROR_ACCESS_DENIED); a file open without FILE_SHARE_DELETE is neither
// deleted nor renamed, and a directory so open not removed
// (ERROR_SHARING_VIOLATION). MoveFileExW replaces a target only with
// MOVEFILE_REPLACE_EXISTING (else ERROR_ALREADY_EXISTS), and never a directory
// or a read-only file; MOVEFILE_WRITE_THROUGH syncs the directories (a sync
// that fails after the rename is not reported). A link is deleted or moved
// itself. Without a target and without MOVEFILE_DELAY_UNTIL_REBOOT it
// deletes, as Wine does. Not offered: a rename at boot (ERROR_NOT_SUPPORTED)
// and MOVEFILE_COPY_ALLOWED's copy across file systems (ERROR_NOT_SAME_DEVICE).
#pragma once

#include "platform/posix/types.h"

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName);
BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName);
BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
