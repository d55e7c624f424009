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

// The Windows directory of `native` as a descriptor records it, with its
// trailing backslash.
inline std::string RecordedDirectory(const std::filesystem::path& native) {
  return ToUtf8(WindowsPathOf(native)) + "\\";
}

}  // namespace keslet::testing
