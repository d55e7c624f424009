// Byte-range locks of a handle (LockFileEx, UnlockFileEx), held against
// every other handle of the file, in this process and in others, through
// Linux's open file description locks (F_OFD_SETLK), which belong to the
// handle's own descriptor as a Windows lock belongs to its handle.
//
// As on Windows: a range locked by one handle cannot be locked again by
// another, a shared lock admits other shared ones, a lock may lie beyond the
// end of the file, LOCKFILE_FAIL_IMMEDIATELY makes a conflict
// ERROR_LOCK_VIOLATION (33) at once and without it the call waits, the
// handle's own locks cannot overlap (ERROR_LOCK_VIOLATION, where Windows
// would wait for ever), an unlock must name a range exactly as it was
// locked (ERROR_NOT_LOCKED, 158), and closing the handle releases them all.
// The handle needs read or write access (ERROR_ACCESS_DENIED). Unlike
// Windows, an exclusive lock needs a handle with write access and a shared
// one a handle with read access, as Linux's record locks do
// (ERROR_ACCESS_DENIED otherwise). An OVERLAPPED's event is not signalled:
// every call completes before it returns. Both ask the fault seam.
#pragma once

#include "platform/posix/types.h"

BOOL WINAPI LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved,
                       DWORD nNumberOfBytesToLockLow, DWORD nNumberOfBytesToLockHigh,
                       LPOVERLAPPED lpOverlapped);
BOOL WINAPI UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow,
                         DWORD nNumberOfBytesToUnlockHigh, LPOVERLAPPED lpOverlapped);
