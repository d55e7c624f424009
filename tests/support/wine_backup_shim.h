// Windows test executables under Wine only. Wine's BackupRead and BackupWrite
// are stubs that answer ERROR_NOT_SUPPORTED, so the library's quarantine
// would never get past its first read there, nor its restore past its first
// write. This BackupRead of the tests delivers a file's
// unnamed data stream through Wine's real ReadFile, with the part rules of a
// real one: the 20-byte header (BACKUP_DATA, no attributes, the file's size,
// no name), then the contents, never both in one call; 0 bytes at the end; an
// abort releases the context. A file that delivers fewer bytes than its size
// is a failed read (ERROR_HANDLE_EOF), never a short stream. No security or
// other stream is delivered, whatever bProcessSecurity asks.
//
// Its BackupWrite takes the same byte stream split anywhere (headers and
// names may arrive in pieces) and writes the contents of the unnamed data
// stream through Wine's real WriteFile, from where the file's handle stands;
// every other stream (security, alternate data, extended attributes) is
// taken and left. A failing WriteFile fails the call with its error, and
// *lpNumberOfBytesWritten counts what was taken before it. An abort releases
// the context.
#pragma once

#ifdef _WIN32

#include "platform/win32.h"

namespace keslet::testing {

BOOL WINAPI DataStreamBackupRead(HANDLE hFile, LPBYTE lpBuffer, DWORD nNumberOfBytesToRead,
                                 LPDWORD lpNumberOfBytesRead, BOOL bAbort, BOOL bProcessSecurity,
                                 LPVOID* lpContext);

BOOL WINAPI DataStreamBackupWrite(HANDLE hFile, LPBYTE lpBuffer, DWORD nNumberOfBytesToWrite,
                                  LPDWORD lpNumberOfBytesWritten, BOOL bAbort,
                                  BOOL bProcessSecurity, LPVOID* lpContext);

// Which of the two imports now call the shim.
struct WineBackupShims {
  bool read = false;
  bool write = false;
};

// Under Wine: points `module`'s imports of kernel32's BackupRead and
// BackupWrite at the shim's, each where the module imports it (an executable
// that never restores has no BackupWrite to patch). On Windows, or when not
// under Wine, nothing is patched.
WineBackupShims InstallWineBackupShim(HMODULE module);

}  // namespace keslet::testing

#endif
