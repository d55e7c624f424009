/*
 * Answers the Win32 identity calls without keeping state: the handles are fixed negative constants
 * that own nothing, and the ids are the kernel's own.
 */
#include "platform/posix/process.h"

#include <sys/syscall.h>
#include <unistd.h>

/***********************************************************************
 *           GetCurrentProcess / GetCurrentThread
 */
HANDLE WINAPI GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

// Widening to LONG_PTR first keeps the sign across the whole pointer: with 64 bits, -2 becomes
// 0xFFFFFFFFFFFFFFFE, distinct from the process's -1.
HANDLE WINAPI GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

/***********************************************************************
 *           GetCurrentProcessId / GetCurrentThreadId
 */
DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

// In the process's main thread this equals GetCurrentProcessId, so the two ids cannot be told
// apart by value.
DWORD WINAPI GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

/***********************************************************************
 *           DisableThreadLibraryCalls
 */
BOOL WINAPI DisableThreadLibraryCalls(HMODULE) { return TRUE; }
