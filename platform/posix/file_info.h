// File attributes and times.
//
// Attributes come from statx: DIRECTORY; READONLY when no write bit is set
// (attribute_mode.h); ARCHIVE for regular files; REPARSE_POINT for a symbolic
// link; HIDDEN for names starting with a dot; ENCRYPTED and COMPRESSED from
// the statx attributes; and what the fault seam adds for a path
// ("GetFileAttributesW.Added:" + POSIX path). A symbolic link is reported as
// itself (size 0, its own times) and SetFileAttributesW never changes what
// one points to. SetFileAttributesW applies READONLY only. FILETIME is nanoseconds since 1970 / 100 + 116444736000000000; the
// creation time is the birth time (0 where the file system has none) and
// cannot be set. GetFileTime needs FILE_READ_ATTRIBUTES on the handle and
// SetFileTime FILE_WRITE_ATTRIBUTES (GENERIC_READ / GENERIC_WRITE include
// them); a null pointer or a zero FILETIME leaves that time as it is.
// GetFileInformationByHandle needs FILE_READ_ATTRIBUTES too and gives the
// attributes, times and size as above, the hard links (st_nlink), the volume
// serial number (the low 32 bits of st_dev) and the file index (st_ino).
#pragma once

#include "platform/posix/types.h"

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName);
BOOL WINAPI GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                 LPVOID lpFileInformation);
BOOL WINAPI SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);
BOOL WINAPI GetFileInformationByHandle(HANDLE hFile,
                                       LPBY_HANDLE_FILE_INFORMATION lpFileInformation);
BOOL WINAPI GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                        LPFILETIME lpLastWriteTime);
BOOL WINAPI SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime,
                        const FILETIME* lpLastAccessTime, const FILETIME* lpLastWriteTime);
