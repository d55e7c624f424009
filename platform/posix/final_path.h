// GetFinalPathNameByHandleW: where an open file is now, as a Windows path.
#pragma once

#include "platform/posix/types.h"

// The path of the file the handle holds, as the kernel names it now (after
// every link and rename), in the "\\?\X:\..." form through the drive with the
// shortest Path that holds it (Z: is /: the path then names every folder on
// the way; to_windows_path.h). VOLUME_NAME_DOS only (the other volume forms
// are ERROR_NOT_SUPPORTED); FILE_NAME_NORMALIZED and FILE_NAME_OPENED give
// the same. Returns its length without the NUL, or, when cchFilePath is too
// small, the size needed with the NUL; 0 with the last error on failure:
// ERROR_FILE_NOT_FOUND for a file that has been deleted, ERROR_PATH_NOT_FOUND
// for one on no drive.
DWORD WINAPI GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                       DWORD dwFlags);
