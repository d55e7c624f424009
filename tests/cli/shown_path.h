// How the program shows a path of this machine: the POSIX path on Linux, the
// Windows path on Windows.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace keslet::testing {

inline std::string ShownPath(const std::filesystem::path& native) {
#ifdef _WIN32
  return ToUtf8(WindowsPathOf(native));
#else
  return std::filesystem::absolute(native).lexically_normal().string();
#endif
}

// A shown path as the console prints it: on Windows in single quotes, since
// a shell would take its backslashes; the tests' own Linux paths hold nothing
// that needs quoting.
inline std::string Printed(const std::string& shownPath) {
#ifdef _WIN32
  return "'" + shownPath + "'";
#else
  return shownPath;
#endif
}

// The Windows directory of `native` as a descriptor records it, with its
// trailing backslash.
inline std::string RecordedDirectory(const std::filesystem::path& native) {
  return ToUtf8(WindowsPathOf(native)) + "\\";
}

}  // namespace keslet::testing
