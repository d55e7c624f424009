// The machine state a test arranges: registry values under HKEY_LOCAL_MACHINE
// and, on Linux, the prefix that holds them (a temporary KESLET_PREFIX with its
// own registry.reg, written by this independent writer, not by the library).
// On Windows the values go into the registry of the test's Wine prefix and are
// removed again when the TestMachine ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace keslet::testing {

class TestMachine {
 public:
  TestMachine();
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;
  ~TestMachine();

  // `key` is below HKEY_LOCAL_MACHINE, e.g. "SOFTWARE\\Corvane"; names are UTF-8.
  void SetString(const std::string& key, const std::string& name, const std::string& value);
  void SetDword(const std::string& key, const std::string& name, uint32_t value);
  // Any type with raw bytes, e.g. REG_BINARY, or REG_SZ without a terminator.
  void SetRaw(const std::string& key, const std::string& name, uint32_t type,
              const std::vector<uint8_t>& bytes);
  void DeleteValue(const std::string& key, const std::string& name);
  void DeleteKey(const std::string& key);

  // Linux only: a drive letter onto a POSIX directory ("fixed", "cdrom", ...).
  void AddDrive(char letter, const std::filesystem::path& directory, const std::string& type = "");

  // Linux only: the prefix directory and its registry.reg.
  const std::filesystem::path& prefix() const { return m_prefix.native(); }
  std::filesystem::path registryFile() const { return m_prefix.native() / "registry.reg"; }

 private:
  struct Value {
    uint32_t type;
    std::vector<uint8_t> bytes;
  };
  void Store(const std::string& key, const std::string& name, uint32_t type,
             std::vector<uint8_t> bytes);
  void Flush();

  TempDir m_prefix;
  std::optional<std::string> m_savedPrefix;
  std::map<std::string, std::map<std::string, Value>> m_keys;
};

}  // namespace keslet::testing
