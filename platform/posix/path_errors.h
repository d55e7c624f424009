// The Win32 error of a failed call on a path. ENOENT alone cannot tell a
// missing file (ERROR_FILE_NOT_FOUND) from a missing directory on the way to
// it (ERROR_PATH_NOT_FOUND); the path can.
#pragma once

#include <string_view>

#include "platform/posix/errors.h"

namespace keslet::posix {

DWORD Win32ErrorForPath(int error, std::string_view posixPath,
                        ErrnoContext context = ErrnoContext::Generic);

// The exit of an API whose system call on `posixPath` failed with `error`.
BOOL FailForPath(int error, std::string_view posixPath,
                 ErrnoContext context = ErrnoContext::Generic);

}  // namespace keslet::posix
