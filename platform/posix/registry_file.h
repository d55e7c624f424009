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
// kMaxRegistryLineBytes (1 MiB); a larger one is malformed. A key name (one
// component of a section's path) has at most kMaxKeyNameCharacters (255)
// UTF-16 characters, Windows' own bound. The file is read through one 64 KiB
// buffer, and memory and time grow with its size alone.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/registry_hive.h"
#include "platform/posix/types.h"

namespace keslet::posix {

constexpr size_t kMaxRegistryFileBytes = 4u << 20;
constexpr size_t kMaxRegistryLineBytes = 1u << 20;
constexpr size_t kMaxKeyNameCharacters = 255;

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
  // The key the values belong to: nullopt before the first section; values
  // of the other hives' sections are read and dropped.
  std::optional<RegistryHive::KeyIndex> m_section;
  bool m_otherHive = false;
};

// The hive of the text, or nullopt when it is malformed.
std::optional<RegistryHive> ParseRegistryText(std::string_view text, size_t* errorLine = nullptr);

// The hive of the prefix's registry.reg as the file is now. A call looks at
// the file's state (identity, size, owner, mode, change and write times);
// while it is the state of the last read, and that read was made well after
// the file's last change, the hive of that read stands. Otherwise the file is
// opened as a trusted file (trusted_files.h) and its bytes read, and parsed
// again only when they differ from those last parsed. Callers share the hive,
// which never changes. Safe from any number of threads. A missing file (or
// prefix) is an empty hive; ERROR_BADDB when it is malformed, too large or
// not a regular file; ERROR_ACCESS_DENIED when it may not be read, is a
// symbolic link, or it or a folder on the way does not count.
LSTATUS LoadRegistryHive(std::shared_ptr<const RegistryHive>* hive);

// Tests: how many times the file's bytes have been read so far.
size_t RegistryContentReads();

}  // namespace keslet::posix
