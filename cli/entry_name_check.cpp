#include "cli/entry_name_check.h"

namespace keslet::cli {

std::optional<std::string> UnsafeFileName(WideStringView name) {
  if (name.empty()) return "the name is empty";
  for (WCHAR c : name) {
    if (c == 0) return "the name holds a NUL";
    if (c == TEXT('\\') || c == TEXT('/')) return "the name holds a path separator";
    if (c == TEXT(':')) return "the name holds a drive or stream separator ':'";
  }
  if (name == TEXT(".") || name == TEXT("..")) return "the name is the folder itself or the one above it";
  return std::nullopt;
}

std::optional<std::string> UnsafeDirectory(WideStringView directory) {
  if (directory.find(TEXT('\0')) != WideStringView::npos) return "the directory holds a NUL";
  const bool drive = directory.size() >= 3 &&
                     ((directory[0] >= TEXT('A') && directory[0] <= TEXT('Z')) ||
                      (directory[0] >= TEXT('a') && directory[0] <= TEXT('z'))) &&
                     directory[1] == TEXT(':') && directory[2] == TEXT('\\');
  const bool network = directory.size() >= 2 && directory[0] == TEXT('\\') && directory[1] == TEXT('\\');
  if (!drive && !network) return "the directory is not an absolute path";
  if (directory.back() != TEXT('\\')) return "the directory does not end in a backslash";
  return std::nullopt;
}

}  // namespace keslet::cli
