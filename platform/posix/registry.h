// The registry: HKEY_LOCAL_MACHINE read from the prefix's registry.reg, in the
// text format of the registry editor's exports (registry_file.h). The file is
// read when a key is opened, so an edit is seen by the next open; a key keeps
// the values it was opened with. A malformed file makes the open fail with
// ERROR_BADDB, a missing one is an empty hive. Like Windows, these calls return
// the error code instead of setting the last error.
//
// Opened keys are entries of a table of their own (not the kernel handle
// table): a closed or made-up HKEY is refused with ERROR_INVALID_HANDLE and
// never dereferenced. The other predefined roots (HKEY_CURRENT_USER,
// HKEY_CLASSES_ROOT, HKEY_USERS, HKEY_CURRENT_CONFIG) are empty hives.
#pragma once

#include <cstddef>

#include "platform/posix/types.h"

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult);
LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData);
LSTATUS WINAPI RegCloseKey(HKEY hKey);

namespace keslet::posix {

// Number of open registry keys; tests use it to prove that nothing leaks.
size_t OpenRegistryKeyCount();

}  // namespace keslet::posix
