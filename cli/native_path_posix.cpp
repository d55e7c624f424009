/*
 * Translates between the person's POSIX paths and the library's Windows paths through the drive
 * mapping in posix; a nullopt from there, for a path without a counterpart, is passed on to the
 * caller.
 */
#include "cli/native_path.h"

#include "platform/posix/drives.h"

namespace keslet::cli {

std::optional<WideString> LibraryPath(std::string_view userPath) {
  return posix::ToWindowsPath(userPath);
}

std::optional<std::string> UserPath(WideStringView libraryPath) {
  return posix::ToPosixPath(libraryPath);
}

std::optional<std::filesystem::path> FileSystemPath(WideStringView libraryPath) {
  std::optional<std::string> path = posix::ToPosixPath(libraryPath);
  if (!path) return std::nullopt;
  return std::filesystem::path(*path);
}

std::optional<WideString> LibraryPathOf(const std::filesystem::path& path) {
  return posix::ToWindowsPath(path.native());
}

}  // namespace keslet::cli
