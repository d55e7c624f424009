// A fresh directory for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>

#include "platform/owners.h"

namespace keslet::testing {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  // The directory as the test itself sees it.
  const std::filesystem::path& native() const { return m_native; }
  // The same directory as the library sees it: a Windows path (on Linux
  // through the Z: drive, which maps to /).
  WideString windows() const;
  // A Windows path below the directory; `relative` uses backslashes.
  WideString windows(const std::string& relative) const;
  std::filesystem::path native(const std::string& relative) const;

 private:
  std::filesystem::path m_native;
};

// Runs a test in a working directory of its choice and puts the old one back.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::filesystem::path& directory)
      : m_saved(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;
  ~ScopedWorkingDirectory() { std::filesystem::current_path(m_saved); }

 private:
  std::filesystem::path m_saved;
};

// The Windows path of a native path of this machine.
WideString WindowsPathOf(const std::filesystem::path& native);

// Conversions for assertions and test data.
std::string ToUtf8(WideStringView text);
WideString FromUtf8(const std::string& text);

std::string ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace keslet::testing
