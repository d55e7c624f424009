// registry.reg: the HKEY_LOCAL_MACHINE hive of the prefix, in the text format
// of the registry editor's exports, read into memory.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Corvane]
//   "MaxLogSize"=dword:00000005
//   @="the default value"
//   "Blob"=hex:00,01,02,03
//
// The first line may be "Windows Registry Editor Version 5.00" or "REGEDIT4"
// (after an optional UTF-8 byte order mark); blank lines and lines starting
// with ';' are ignored; a line ending in '\' continues on the next. Key paths
// and value names are case-insensitive; a key exists when it or a key below it
// has a section. Values: "text" (REG_SZ, with \\ and \" inside, stored as
// UTF-16LE with its NUL), dword:XXXXXXXX (REG_DWORD, exactly 8 hex digits),
// hex:.. (REG_BINARY), hex(N):.. (type N). Sections of the other hives are
// read for their form and dropped. Anything else is malformed: the whole file
// is then refused rather than half used.
//
// Bounds, so that a bad file cannot exhaust memory: the file may hold at most
// kMaxRegistryFileBytes (4 MiB) and a line, with its continuations, at most
// kMaxRegistryLineBytes (1 MiB); a larger one is malformed. The file is read
// through one 64 KiB buffer.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/types.h"

namespace keslet::posix {

constexpr size_t kMaxRegistryFileBytes = 4u << 20;
constexpr size_t kMaxRegistryLineBytes = 1u << 20;

struct RegistryValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// A key path or value name in the form lookups compare: upper case (ASCII,
// Latin-1, Greek and Cyrillic letters), and for paths the components joined
// by single backslashes, empty components dropped. The hive's root is "".
std::u16string FoldRegistryName(std::u16string_view name);
std::u16string FoldRegistryPath(std::u16string_view path);

class RegistryHive {
 public:
  // `path` and `name` are folded.
  bool HasKey(const std::u16string& path) const;
  const RegistryValue* FindValue(const std::u16string& path, const std::u16string& name) const;

  // Adds the key and every key above it.
  void AddKey(const std::u16string& path);
  // A later value of the same name replaces the earlier one, as an import does.
  void SetValue(const std::u16string& path, const std::u16string& name, RegistryValue value);

 private:
  std::set<std::u16string> m_keys{u""};
  std::map<std::u16string, std::map<std::u16string, RegistryValue>> m_values;
};

// Reads the text line by line as it arrives, so that a file need not be held
// whole. Feed the bytes in any pieces, then Finish.
class RegistryParser {
 public:
  // False once the text is malformed (further input is then ignored).
  bool Feed(std::string_view bytes);
  // The hive, or nullopt when the text is malformed; errorLine() then says
  // where (1-based).
  std::optional<RegistryHive> Finish();
  size_t errorLine() const { return m_errorLine; }

 private:
  bool PhysicalLine(std::string_view line);
  bool LogicalLine(std::string_view line);
  bool Section(std::string_view line);
  bool Value(std::string_view line);
  bool Malformed();

  RegistryHive m_hive;
  std::string m_partial;  // a physical line not yet ended
  std::string m_logical;  // a logical line continued with '\'
  bool m_continuing = false;
  size_t m_line = 0;
  size_t m_totalBytes = 0;
  size_t m_errorLine = 0;
  bool m_failed = false;
  // The section the values belong to: nullopt before the first one, "other"
  // for the sections of other hives.
  std::optional<std::u16string> m_section;
  bool m_otherHive = false;
};

// The hive of the text, or nullopt when it is malformed.
std::optional<RegistryHive> ParseRegistryText(std::string_view text, size_t* errorLine = nullptr);

// Reads the prefix's registry.reg now. A missing file (or prefix) is an empty
// hive; ERROR_BADDB when it is malformed, too large or not a regular file,
// ERROR_ACCESS_DENIED when it may not be read.
LSTATUS LoadRegistryHive(std::shared_ptr<const RegistryHive>* hive);

}  // namespace keslet::posix
