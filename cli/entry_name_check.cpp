/*
 * Checks a recorded file name and directory, and returns the words for the first fault found, or
 * nothing. UnsafeFileName leaves the verdict to FaultOfFileName and only words it. UnsafeDirectory
 * decides by the characters alone and does not ask the file system.
 */
#include "cli/entry_name_check.h"

#include "operations/recorded_name.h"

namespace keslet::cli {

std::optional<std::string> UnsafeFileName(WideStringView name) {
  // The library's own rule, which its restore applies too; here in words.
  const std::optional<NameFault> fault = FaultOfFileName(name);
  if (!fault) return std::nullopt;
  switch (*fault) {
    case NameFault::kEmpty: return "the name is empty";
    case NameFault::kNul: return "the name holds a NUL";
    case NameFault::kSeparator: return "the name holds a path separator";
    case NameFault::kColon: return "the name holds a drive or stream separator ':'";
    case NameFault::kDotOrDotDot: return "the name is the folder itself or the one above it";
  }
  return "the name is no file name";
}

std::optional<std::string> UnsafeDirectory(WideStringView directory) {
  if (directory.find(TEXT('\0')) != WideStringView::npos) return "the directory holds a NUL";
  // The third character must be a backslash: "C:\" passes, while "C:" and "C:folder\" do not,
  // being relative to the drive's current folder.
  const bool drive = directory.size() >= 3 &&
                     ((directory[0] >= TEXT('A') && directory[0] <= TEXT('Z')) ||
                      (directory[0] >= TEXT('a') && directory[0] <= TEXT('z'))) &&
                     directory[1] == TEXT(':') && directory[2] == TEXT('\\');
  const bool network = directory.size() >= 2 && directory[0] == TEXT('\\') && directory[1] == TEXT('\\');
  if (!drive && !network) return "the directory is not an absolute path";
  // Calling back() needs a text that is not empty; both forms accepted above have at least two
  // characters.
  if (directory.back() != TEXT('\\')) return "the directory does not end in a backslash";
  return std::nullopt;
}

}  // namespace keslet::cli
