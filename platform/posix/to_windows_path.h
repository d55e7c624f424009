// POSIX paths back to Windows paths, for hosts that are handed POSIX paths
// (the command-line tool): the inverse of ToPosixPath for every path that
// lies on a drive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keslet::posix {

// The Windows path of a POSIX path (a relative one is taken from the working
// directory), normalised lexically, through the drive with the longest Path
// that is a prefix of it (the first letter among equals). ToPosixPath of the
// result is exactly that path, whatever bytes its names hold: each name
// through path_names.h, and the whole path in the "\\?\X:\" form when Win32
// normalisation would change a name (trailing dots or spaces, a name of only
// dots). nullopt when no drive holds the path, or its Windows form would be
// longer than a Windows path can be; nullopt with the last error set when
// the working directory or the drives cannot be read.
std::optional<std::u16string> ToWindowsPath(std::string_view posixPath);

// The same through the drive with the shortest Path that holds it (Z:, which
// is /, unless configured otherwise): the path that names the most folders
// on the way, as GetFinalPathNameByHandleW gives it. Other drives are to it
// what subst drives are to a volume on Windows.
std::optional<std::u16string> ToRootMostWindowsPath(std::string_view posixPath);

}  // namespace keslet::posix
