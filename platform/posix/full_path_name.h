// GetFullPathNameW: a path made whole without asking the file system, as
// Windows does: a relative or rooted path goes below the working directory
// (its Windows form through the drives), "X:name" below X:'s current
// directory, / becomes \, "." and empty components drop out, ".." goes up
// but never above the root, and names lose what Win32 normalisation takes
// from them (path_names.h). "\\?\" paths are returned as they are. The
// working directory on no drive gives ERROR_PATH_NOT_FOUND for the forms
// that need it.
#pragma once

#include "platform/posix/types.h"

DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                              LPWSTR* lpFilePart);
