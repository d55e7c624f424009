// The entry descriptor as the restore reads it: any bytes in the file, read
// through LoadDescriptor. An entry that reads is written again with
// SaveDescriptor and must read back to the same records and fields, since the
// restore rewrites a descriptor that way when it takes one file out of it:
// what the others hold must survive.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_machine.h"
#include "store/quarantine_entry.h"

using keslet::QuarantineEntry;
using keslet::fuzzing::FuzzMachine;
using keslet::fuzzing::Require;

namespace {

// The writer writes a sec_str up to its first NUL, and a NUL gets there only
// from a character outside Base64 whose low byte is 0 (the reader keeps the
// low byte of each code unit); up to it the text must survive.
std::optional<std::string_view> UpToNul(const keslet::NullableNarrowText& text) {
  if (!text) return std::nullopt;
  return std::string_view(text->c_str());
}

bool SameRecord(const keslet::OriginalFileRecord& a, const keslet::OriginalFileRecord& b) {
  return a.name == b.name && a.path == b.path && a.attr == b.attr && a.crt == b.crt && a.lat == b.lat &&
         a.lwt == b.lwt && a.dtime == b.dtime && UpToNul(a.sec_str) == UpToNul(b.sec_str);
}

bool SameEntry(const QuarantineEntry& a, const QuarantineEntry& b) {
  if (a.FileCount() != b.FileCount()) return false;
  for (size_t i = 0; i < a.files().size(); ++i) {
    if (!SameRecord(a.files()[i], b.files()[i])) return false;
  }
  return a.size == b.size && a.hash == b.hash && a.qname == b.qname && a.qhash == b.qhash &&
         a.dvirus == b.dvirus && a.dflags == b.dflags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzMachine& machine = FuzzMachine::Get();
  static const std::string file = machine.Below("entry.xml");
  static const keslet::WideString path = keslet::fuzzing::WindowsPathOf(file);
  static const keslet::WideString again = keslet::fuzzing::WindowsPathOf(machine.Below("again.xml"));
  keslet::fuzzing::WriteFile(file, data, size);

  QuarantineEntry entry;
  if (!entry.LoadDescriptor(path.c_str())) return 0;
  if (!entry.SaveDescriptor(again.c_str())) return 0;  // a descriptor too large to write again
  QuarantineEntry reread;
  Require(reread.LoadDescriptor(again.c_str()), "a descriptor written from a read entry reads back");
  Require(SameEntry(entry, reread), "an entry survives being written again");
  return 0;
}
