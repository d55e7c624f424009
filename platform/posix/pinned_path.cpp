#include "platform/posix/pinned_path.h"

#include "platform/posix/drives.h"
#include "platform/posix/errors.h"

namespace keslet::posix {

DWORD Win32ErrorOfPin(int error) {
  // The pin never looks at the last component: a missing name is a missing
  // directory on the way.
  return error == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(error);
}

std::optional<PinnedName> PinPosixPath(const std::string& posixPath) {
  PinnedName place;
  if (int error = PinLastComponent(posixPath, &place); error != 0) {
    Fail(Win32ErrorOfPin(error));
    return std::nullopt;
  }
  return place;
}

std::optional<PinnedPath> PinWindowsPath(LPCWSTR windowsPath) {
  if (windowsPath == nullptr || *windowsPath == 0) {
    Fail(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  std::optional<std::string> path = ToPosixPath(windowsPath);
  if (!path) return std::nullopt;
  std::optional<PinnedName> place = PinPosixPath(*path);
  if (!place) return std::nullopt;
  return PinnedPath{std::move(*path), std::move(*place)};
}

}  // namespace keslet::posix
