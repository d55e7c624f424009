// Windows paths onto POSIX paths through the drives (drive_table.h), one
// name at a time through path_names.h.
//
// What ToPosixPath refuses, and so what CreateFileW and the other path calls
// report (checked against Wine's CreateFileW and GetFileAttributesW):
// - "" is ERROR_PATH_NOT_FOUND; a drive that is not configured is
//   ERROR_PATH_NOT_FOUND (as Windows; Wine says ERROR_FILE_NOT_FOUND).
// - Length: no MAX_PATH limit, as Wine and long-path-aware Windows: paths of
//   260 characters and more map like any other. Only a path longer than a
//   Windows string can be (32767 characters) is ERROR_FILENAME_EXCED_RANGE;
//   a POSIX path too long for the kernel fails later with ENAMETOOLONG (206).
// - Windows' lexical normalisation comes first: \ and / separate, empty
//   components and "." drop out, ".." goes up but never above the drive's
//   Path, one trailing dot of an inner component and all trailing dots and
//   spaces of the last one are removed ("C:\a.\b. " is "C:\a\b").
// - A path that ends in a separator maps to a POSIX path that ends in '/', so
//   that only a directory matches: "C:\file.txt\" does not open the file
//   (Wine: ERROR_INVALID_NAME from CreateFileW, ERROR_PATH_NOT_FOUND from
//   GetFileAttributesW; the kernel says ENOTDIR, or EISDIR when creating).
// - < > " | ? * and control characters in a name, and a name that is still
//   "." or ".." after that ("..."), are ERROR_INVALID_NAME; so is an unpaired
//   surrogate, which no POSIX name can hold. ':' is an ordinary character.
// - "a\b" (relative) is below the working directory, "\a\b" (rooted) below
//   the root of the working directory's drive; when the working directory
//   lies on no drive, both are ERROR_PATH_NOT_FOUND, since they would map
//   outside every drive. "X:a" is relative to the working directory when
//   that is on X:, to X:'s root otherwise.
// - "\\?\X:\a" is literal: no normalisation, only \ separates, and an empty,
//   "." or ".." component or a / is ERROR_INVALID_NAME (as Wine). "\\?\"
//   alone is ERROR_INVALID_NAME, "\\?\X:" (the volume) ERROR_ACCESS_DENIED,
//   "\\?\UNC\..." ERROR_BAD_NETPATH, other devices ERROR_FILE_NOT_FOUND.
//   "\\.\X:\a" is parsed like "X:\a".
// - UNC paths ("\\server\share\...", also with /) are ERROR_BAD_NETPATH: there
//   is no network here (Wine reports ERROR_PATH_NOT_FOUND for them).
// - A registry.reg that cannot be read makes every mapping fail with its
//   error (ERROR_BADDB, ERROR_ACCESS_DENIED).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace keslet::posix {

// Windows' own bound: a UNICODE_STRING holds at most 32767 characters.
constexpr size_t kMaxWindowsPathCharacters = 32767;

// The POSIX path of a Windows path; nullopt with the last error set.
std::optional<std::string> ToPosixPath(std::u16string_view windowsPath);

}  // namespace keslet::posix
