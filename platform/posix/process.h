// The current process and thread, and the module entry's one call.
#pragma once

#include "platform/posix/types.h"

// Pseudo-handles, as on Windows: they need no closing.
HANDLE WINAPI GetCurrentProcess();
HANDLE WINAPI GetCurrentThread();
DWORD WINAPI GetCurrentProcessId();
// The kernel's thread id (gettid), which is what other tools show.
DWORD WINAPI GetCurrentThreadId();

// Thread notifications do not exist on Linux; the call only succeeds.
BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);
