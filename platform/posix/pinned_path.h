// A Windows path as the path calls come to it: mapped through the drives,
// then pinned (link_safe_open.h), the directory that holds its last
// component held open. What a call then does to the name, it does in that
// directory, whatever happens to the path meanwhile.
#pragma once

#include <optional>
#include <string>

#include "platform/posix/link_safe_open.h"
#include "platform/posix/types.h"

namespace keslet::posix {

struct PinnedPath {
  std::string posixPath;  // as the drive mapping gave it, for messages and attributes
  PinnedName place;
};

// nullopt with the last error set: ERROR_PATH_NOT_FOUND for an empty path
// or a directory missing on the way, ERROR_CANT_RESOLVE_FILENAME for a link
// that another user could have planted, and the mapping's own errors.
std::optional<PinnedPath> PinWindowsPath(LPCWSTR windowsPath);

// The same for a POSIX path that the caller has mapped itself.
std::optional<PinnedName> PinPosixPath(const std::string& posixPath);

// The Win32 error for a failure of PinLastComponent.
DWORD Win32ErrorOfPin(int error);

}  // namespace keslet::posix
