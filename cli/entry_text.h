// The pieces of an entry as the commands show them: paths, attributes,
// detection names, and the JSON value of one original file.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "cli/quarantine_folder.h"
#include "store/entry_info.h"

namespace keslet::cli {

std::string Utf8(WideStringView text);
std::string Utf8OfNullable(const NullableWideText& text);

// The original file's full Windows path: its recorded directory and name.
WideString OriginalPath(const OriginalFileRecord& record);

// A library path as a person on this machine reads it (POSIX on Linux); the
// Windows form when it names nothing here. The exact bytes, for comparing and
// for JSON; QuotedPath is the form to print.
std::string DisplayPath(WideStringView libraryPath);

// DisplayPath quoted for a person or a line-oriented script (cli/quoted_text.h).
std::string QuotedPath(WideStringView libraryPath);

// "ARCHIVE READONLY" for the attribute bits; "0" for none.
std::string AttributeNames(DWORD attributes);

// A fixed text field up to its terminator.
template <size_t N>
std::string FixedText(const std::array<WCHAR, N>& field) {
  size_t length = 0;
  while (length < N && field[length] != 0) ++length;
  return Utf8(WideStringView(field.data(), length));
}

// Sets `object[key]` to `text`. JSON text is Unicode, so bytes of `text` that
// are not UTF-8 show as U+FFFD there; for such a text `key` + "_bytes" carries
// every byte exactly, as an array of numbers (as journalctl's JSON does).
void SetText(nlohmann::json& object, const std::string& key, const std::string& text);

// One original file of an entry for list --json and show --json. Times are
// ISO 8601 in UTC ("quarantined"), the recorded value beside them under a
// key of its own ("quarantined_unix").
nlohmann::json FileJson(const EntryFiles& files, const QuarantineEntry& entry,
                        const OriginalFileRecord& record);

// A FILETIME as JSON: ISO 8601 in UTC, "2024-05-01T10:34:56Z"; null for 0
// (no time recorded).
nlohmann::json FileTimeJson(LONGLONG fileTime);

// JSON text as the commands write it: bytes that are not UTF-8 become U+FFFD,
// and every control character (DEL and the C1 controls too) is a \u escape,
// so that the text is safe on a terminal as well.
std::string JsonText(const nlohmann::json& value);
// The same on one line, for --json-lines.
std::string JsonLine(const nlohmann::json& value);

}  // namespace keslet::cli
