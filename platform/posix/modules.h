// Modules loaded at run time. The only module is "advapi32.dll" (any case,
// with or without its directory and extension), whose exports are the
// access-list calls of security_acl.h; any other module is
// ERROR_MOD_NOT_FOUND, any other export ERROR_PROC_NOT_FOUND. The module is
// counted as Windows counts loads: FreeLibrary past the last load fails with
// ERROR_MOD_NOT_FOUND, and so does GetProcAddress then.
#pragma once

#include "platform/posix/types.h"

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
