// How the program names files, to the person using it and to the library.
// The library takes Windows paths. On Linux a person types and reads POSIX
// paths, which the stand-in's drive mapping turns into Windows paths and back;
// on Windows both are the same path. One file per target implements this.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/owners.h"

namespace keslet::cli {

// The library's path for a path the person gave (a relative one is taken from
// the working directory); nullopt when the library has no name for it (on
// Linux: no drive covers it, or a name that has no Windows form).
std::optional<WideString> LibraryPath(std::string_view userPath);

// The path to show for a library path: the POSIX path on Linux, the path
// itself on Windows (a literal "\\?\" path without that prefix, as Explorer
// shows it); nullopt when it names nothing on this machine (an unknown drive,
// a network path).
std::optional<std::string> UserPath(WideStringView libraryPath);

// The same path for std::filesystem, which lists folders and reads file
// facts the Win32 subset does not cover; nullopt as for UserPath.
std::optional<std::filesystem::path> FileSystemPath(WideStringView libraryPath);

// The library's path for a path std::filesystem found; nullopt as for
// LibraryPath.
std::optional<WideString> LibraryPathOf(const std::filesystem::path& path);

}  // namespace keslet::cli
