// Deleting, moving and making directories. A delayed deletion
// (MoveFileExW(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT)) appends the POSIX path,
// NUL-terminated, to the prefix's pending-deletes file.
#pragma once

#include "platform/posix/types.h"

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName);
BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName);
BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
