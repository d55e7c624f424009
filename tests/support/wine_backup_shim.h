// Windows test executables under Wine only. Wine's BackupRead is a stub that
// answers ERROR_NOT_SUPPORTED, so the library's quarantine would never get
// past its first read there. This BackupRead of the tests delivers a file's
// unnamed data stream through Wine's real ReadFile, with the part rules of a
// real one: the 20-byte header (BACKUP_DATA, no attributes, the file's size,
// no name), then the contents, never both in one call; 0 bytes at the end; an
// abort releases the context. A file that delivers fewer bytes than its size
// is a failed read (ERROR_HANDLE_EOF), never a short stream. No security or
// other stream is delivered, whatever bProcessSecurity asks.
#pragma once

#ifdef _WIN32

#include "platform/win32.h"

namespace keslet::testing {

BOOL WINAPI DataStreamBackupRead(HANDLE hFile, LPBYTE lpBuffer, DWORD nNumberOfBytesToRead,
                                 LPDWORD lpNumberOfBytesRead, BOOL bAbort, BOOL bProcessSecurity,
                                 LPVOID* lpContext);

// Under Wine: points `module`'s import of kernel32's BackupRead at
// DataStreamBackupRead; true when the module imports it and it now calls the
// shim. On Windows, or when not under Wine, nothing is patched (false).
bool InstallWineBackupShim(HMODULE module);

}  // namespace keslet::testing

#endif
