// What the shell and the system tell a program about the machine: the common
// application-data folder and the Windows version.
#pragma once

#include "platform/posix/types.h"

// CSIDL_COMMON_APPDATA (with or without CSIDL_FLAG_CREATE) is the prefix's
// ProgramData folder, as a Windows path through the drive mapping; the folder
// is created, with the prefix, when it is missing, since Windows always has
// one. Other folders are E_INVALIDARG. A path that does not fit MAX_PATH with
// its NUL is HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE); a folder that
// cannot be made or mapped is the HRESULT of its Win32 error. pszPath gets ""
// on failure.
HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);

// The NT family, version 6.2 build 9200: what Windows tells a program that
// declares no supported versions. dwOSVersionInfoSize must be the size of
// OSVERSIONINFOW (276) or OSVERSIONINFOEXW (284), else ERROR_INSUFFICIENT_BUFFER.
BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);
