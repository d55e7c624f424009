#include "cli/entry_name_check.h"

namespace keslet::cli {

std::optional<std::string> UnsafeFileName(WideStringView name) {
  if (name.empty()) return "the name is empty";
  for (WCHAR c : name) {
    if (c == 0) return "the name holds a NUL";
    if (c == u'\\' || c == u'/') return "the name holds a path separator";
    if (c == u':') return "the name holds a drive or stream separator ':'";
  }
  // Windows drops trailing dots and spaces, so "..", ". ." and "..." all
  // name a directory rather than a file in it.
  if (name.find_first_not_of(u". ") == WideStringView::npos) {
    return "the name is only dots and spaces ('..' leaves the directory)";
  }
  return std::nullopt;
}

std::optional<std::string> UnsafeDirectory(WideStringView directory) {
  if (directory.find(u'\0') != WideStringView::npos) return "the directory holds a NUL";
  const bool drive = directory.size() >= 3 &&
                     ((directory[0] >= u'A' && directory[0] <= u'Z') ||
                      (directory[0] >= u'a' && directory[0] <= u'z')) &&
                     directory[1] == u':' && directory[2] == u'\\';
  const bool network = directory.size() >= 2 && directory[0] == u'\\' && directory[1] == u'\\';
  if (!drive && !network) return "the directory is not an absolute path";
  if (directory.back() != u'\\') return "the directory does not end in a backslash";
  return std::nullopt;
}

}  // namespace keslet::cli
