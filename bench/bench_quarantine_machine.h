// The machine a quarantine benchmark runs on: a prefix of its own (removed
// afterwards) whose registry names the quarantine folder, as a host's
// installation would. Linux only; the library is used as a host uses it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace keslet::bench {

// The Windows path of an absolute POSIX path through the Z: drive.
inline std::string ZDrivePath(const std::filesystem::path& path) {
  std::string text = "Z:" + std::filesystem::absolute(path).lexically_normal().string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

class BenchMachine {
 public:
  explicit BenchMachine(const std::filesystem::path& quarantineFolder) {
    char pattern[] = "/tmp/keslet-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    m_prefix = pattern;
    std::string folder;
    for (char c : ZDrivePath(quarantineFolder)) {
      if (c == '\\' || c == '"') folder += '\\';
      folder += c;
    }
    std::ofstream registry(m_prefix / "registry.reg", std::ios::binary);
    registry << "Windows Registry Editor Version 5.00\r\n\r\n"
             << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Corvane Quarantine]\r\n"
             << "\"QuarantineFolder\"=\"" << folder << "\"\r\n";
    setenv("KESLET_PREFIX", m_prefix.c_str(), 1);
  }
  BenchMachine(const BenchMachine&) = delete;
  BenchMachine& operator=(const BenchMachine&) = delete;
  ~BenchMachine() {
    std::error_code error;
    if (!m_prefix.empty()) std::filesystem::remove_all(m_prefix, error);
  }
  bool ready() const { return !m_prefix.empty(); }

 private:
  std::filesystem::path m_prefix;
};

}  // namespace keslet::bench
