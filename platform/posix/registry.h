// The registry: HKEY_LOCAL_MACHINE read from the prefix's registry.reg, in the
// text format of the registry editor's exports. The file is read when a key is
// opened; a malformed file makes the open fail with ERROR_BADDB. Like Windows,
// these calls return the error code instead of setting the last error.
#pragma once

#include "platform/posix/types.h"

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult);
LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData);
LSTATUS WINAPI RegCloseKey(HKEY hKey);
