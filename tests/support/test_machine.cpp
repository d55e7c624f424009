/*
 * Keeps the registry values a test sets in one map, from key to value name to type and raw bytes,
 * and updates the machine after each change. The setters and AddDrive all end in Store, which
 * records the value and calls Flush; the two deletions edit the map and call Flush themselves. On
 * Linux Flush turns the whole map into registry.reg, while on Windows the map tells the destructor
 * which values to remove.
 */
#include "tests/support/test_machine.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace keslet::testing {
namespace {

// Splits each code unit low byte first, as REG_SZ data is stored, and ends with one zero unit.
// "Hi" becomes 48 00 69 00 00 00; an empty string still gives two bytes.
std::vector<uint8_t> Utf16LeWithTerminator(const std::string& utf8) {
  WideString wide = FromUtf8(utf8);
  std::vector<uint8_t> bytes;
  for (WCHAR c : wide) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>((static_cast<uint16_t>(c) >> 8) & 0xFF));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void UnsetEnv(const char* name) {
#ifdef _WIN32
  // An empty value makes _putenv_s remove the variable, so a later getenv returns null.
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

#ifndef _WIN32
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Unescaped, a quote would end the string and a backslash would start an escape, so C:\a is
    // written as C:\\a.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string out;
  char piece[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    snprintf(piece, sizeof piece, "%02x", bytes[i]);
    if (i > 0) out += ',';
    out += piece;
  }
  return out;
}
#endif

}  // namespace

TestMachine::TestMachine() {
  // Copied before SetEnv, since the pointer from getenv may not outlast a change to the variable.
  // If it was unset, m_savedPrefix stays empty and the destructor unsets it again.
  if (const char* saved = getenv("KESLET_PREFIX")) m_savedPrefix = saved;
  SetEnv("KESLET_PREFIX", m_prefix.native().string());
  Flush();
}

TestMachine::~TestMachine() {
#ifdef _WIN32
  for (const auto& [key, values] : m_keys) {
    WideString wideKey = FromUtf8(key);
    for (const auto& [name, value] : values) {
      RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, wideKey.c_str(), FromUtf8(name).c_str());
    }
  }
#endif
  if (m_savedPrefix) {
    SetEnv("KESLET_PREFIX", *m_savedPrefix);
  } else {
    UnsetEnv("KESLET_PREFIX");
  }
}

void TestMachine::SetString(const std::string& key, const std::string& name,
                            const std::string& value) {
  Store(key, name, REG_SZ, Utf16LeWithTerminator(value));
}

void TestMachine::SetDword(const std::string& key, const std::string& name, uint32_t value) {
  Store(key, name, REG_DWORD,
        {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
         static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}

void TestMachine::SetRaw(const std::string& key, const std::string& name, uint32_t type,
                         const std::vector<uint8_t>& bytes) {
  Store(key, name, type, bytes);
}

void TestMachine::Store(const std::string& key, const std::string& name, uint32_t type,
                        std::vector<uint8_t> bytes) {
#ifdef _WIN32
  HKEY opened = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, FromUtf8(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                      nullptr, &opened, nullptr) != ERROR_SUCCESS) {
    // Thrown before the map is touched, so m_keys gains no entry for a key that could not be
    // opened.
    throw std::runtime_error("cannot create registry key " + key);
  }
  RegSetValueExW(opened, FromUtf8(name).c_str(), 0, type, bytes.data(),
                 static_cast<DWORD>(bytes.size()));
  RegCloseKey(opened);
#endif
  m_keys[key][name] = Value{type, std::move(bytes)};
  Flush();
}

void TestMachine::DeleteValue(const std::string& key, const std::string& name) {
#ifdef _WIN32
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, FromUtf8(key).c_str(), FromUtf8(name).c_str());
#endif
  // Using find instead of [] keeps a deletion under an unknown key from adding an empty section to
  // the file.
  if (auto it = m_keys.find(key); it != m_keys.end()) it->second.erase(name);
  Flush();
}

void TestMachine::DeleteKey(const std::string& key) {
#ifdef _WIN32
  for (const auto& [name, value] : m_keys[key]) {
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, FromUtf8(key).c_str(), FromUtf8(name).c_str());
  }
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, FromUtf8(key).c_str());
#endif
  m_keys.erase(key);
  Flush();
}

void TestMachine::AddDrive(char letter, const std::filesystem::path& directory,
                           const std::string& type) {
  std::string key = std::string("SOFTWARE\\Keslet\\Drives\\") + letter + ":";
  SetString(key, "Path", directory.string());
  if (!type.empty()) SetString(key, "Type", type);
}

// Writes registry.reg from scratch in the registry editor's export format.
void TestMachine::Flush() {
#ifndef _WIN32
  std::string text = "Windows Registry Editor Version 5.00\r\n";
  for (const auto& [key, values] : m_keys) {
    text += "\r\n[HKEY_LOCAL_MACHINE\\" + key + "]\r\n";
    for (const auto& [name, value] : values) {
      text += Quote(name) + "=";
      // Only a REG_DWORD of exactly four bytes fits the dword form, which prints the number and
      // not its bytes: 02 01 00 00 becomes dword:00000102. Other lengths fall through to the raw
      // hex(4) form below.
      if (value.type == REG_DWORD && value.bytes.size() == 4) {
        char hex[16];
        uint32_t number = value.bytes[0] | (value.bytes[1] << 8) | (value.bytes[2] << 16) |
                          (static_cast<uint32_t>(value.bytes[3]) << 24);
        snprintf(hex, sizeof hex, "dword:%08x", number);
        text += hex;
      } else if (value.type == REG_BINARY) {
        text += "hex:" + HexBytes(value.bytes);
      } else if (value.type == REG_SZ && value.bytes.size() >= 2 && value.bytes.size() % 2 == 0 &&
                 value.bytes[value.bytes.size() - 1] == 0 && value.bytes[value.bytes.size() - 2] == 0) {
        WideString wide;
        // Stops before the terminator just checked: in the six bytes of "Hi" only offsets 0 and 2
        // start a unit. A REG_SZ without a terminator or of odd length is written as hex(1)
        // instead, so its exact bytes survive.
        for (size_t i = 0; i + 2 < value.bytes.size(); i += 2) {
          wide += static_cast<WCHAR>(value.bytes[i] | (value.bytes[i + 1] << 8));
        }
        text += Quote(ToUtf8(wide));
      } else {
        char head[16];
        snprintf(head, sizeof head, "hex(%x):", value.type);
        text += head + HexBytes(value.bytes);
      }
      text += "\r\n";
    }
  }
  WriteWholeFile(registryFile(), text);
#endif
}

}  // namespace keslet::testing
