// The in-memory records of a quarantine entry: one OriginalFileRecord per
// original file, and EntryInfo, the flat view of one file together with the
// values that belong to the whole entry.
//
// Records are value types: every text is owned by exactly one record and
// copies are deep. A text that "may be null" is an empty optional, which is
// not the same as an empty text (a null `hash` leaves its attribute out of the
// descriptor). Copying throws std::bad_alloc when memory is short.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/owners.h"

namespace keslet {

using NullableWideText = std::optional<WideString>;
using NullableNarrowText = std::optional<std::string>;

// Fixed text fields count their terminating NUL.
inline constexpr size_t kQuarantineNameCapacity = MAX_PATH;
inline constexpr size_t kDetectionNameCapacity = 50;

struct OriginalFileRecord {
  NullableWideText name;  // file name without directory
  NullableWideText path;  // directory, ending in a backslash
  DWORD attr = 0;         // Windows file attributes
  LONGLONG crt = 0;       // creation, last-access, last-write time (FILETIME as one number)
  LONGLONG lat = 0;
  LONGLONG lwt = 0;
  LONGLONG dtime = 0;     // time of quarantine, seconds since 1970 UTC
  // The Base64 text of the file's non-data backup streams; empty when it had none.
  NullableNarrowText sec_str;

  // Bytes of sec_str with its terminating NUL; 0 while it is null.
  LONG sec_str_len() const { return sec_str ? static_cast<LONG>(sec_str->size() + 1) : 0; }
};

struct EntryInfo : OriginalFileRecord {
  NullableWideText hash;  // joined digest texts of the original data streams
  LONGLONG size = 0;      // size of the original file's main data stream
  std::array<WCHAR, kQuarantineNameCapacity> qname{};  // the data file's name
  NullableWideText qhash;  // joined digest texts of the data streams as stored
  std::array<WCHAR, kDetectionNameCapacity> dvirus{};  // the detection name
  LONG dflags = 0;
};

}  // namespace keslet
