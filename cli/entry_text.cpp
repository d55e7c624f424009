/*
 * Turns the fields of a quarantine entry into what the commands show: UTF-8 text, attribute names
 * and JSON. OriginalPath builds a wide path, and DisplayPath makes it readable for both QuotedPath
 * and FileJson. A JSON value may hold bytes that are not UTF-8 until SafeJson, which JsonText and
 * JsonLine share, dumps it.
 */
#include "cli/entry_text.h"

#include "cli/native_path.h"
#include "cli/quoted_text.h"
#include "cli/text_format.h"
#include "store/utf8_text.h"

namespace keslet::cli {

// Text that WideToUtf8 cannot convert becomes an empty string, so a caller cannot tell it from
// text that was empty.
std::string Utf8(WideStringView text) { return WideToUtf8(text).value_or(std::string()); }

std::string Utf8OfNullable(const NullableWideText& text) { return text ? Utf8(*text) : std::string(); }

// Joins the two with no separator of its own, so the recorded directory has to end in one; a null
// part counts as empty.
WideString OriginalPath(const OriginalFileRecord& record) {
  return record.path.value_or(WideString()) + record.name.value_or(WideString());
}

std::string DisplayPath(WideStringView libraryPath) {
  if (std::optional<std::string> path = UserPath(libraryPath)) return *path;
  return Utf8(libraryPath);
}

std::string QuotedPath(WideStringView libraryPath) { return Quoted(DisplayPath(libraryPath)); }

std::string AttributeNames(DWORD attributes) {
  static constexpr std::pair<DWORD, const char*> kNames[] = {
      {FILE_ATTRIBUTE_READONLY, "READONLY"},   {FILE_ATTRIBUTE_HIDDEN, "HIDDEN"},
      {FILE_ATTRIBUTE_SYSTEM, "SYSTEM"},       {FILE_ATTRIBUTE_DIRECTORY, "DIRECTORY"},
      {FILE_ATTRIBUTE_ARCHIVE, "ARCHIVE"},     {FILE_ATTRIBUTE_NORMAL, "NORMAL"},
      {FILE_ATTRIBUTE_TEMPORARY, "TEMPORARY"}, {FILE_ATTRIBUTE_SPARSE_FILE, "SPARSE_FILE"},
      {FILE_ATTRIBUTE_REPARSE_POINT, "REPARSE_POINT"},
      {FILE_ATTRIBUTE_COMPRESSED, "COMPRESSED"}, {FILE_ATTRIBUTE_OFFLINE, "OFFLINE"},
      {FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, "NOT_CONTENT_INDEXED"},
      {FILE_ATTRIBUTE_ENCRYPTED, "ENCRYPTED"},
  };
  std::string names;
  // Bits still set here after the loop have no name in the table and are shown in hex: 0x40021
  // gives "READONLY ARCHIVE 0x40000".
  DWORD rest = attributes;
  for (const auto& [bit, name] : kNames) {
    if ((attributes & bit) == 0) continue;
    if (!names.empty()) names += ' ';
    names += name;
    rest &= ~bit;
  }
  if (rest != 0) {
    if (!names.empty()) names += ' ';
    names += "0x" + [&] {
      char hex[16];
      snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(rest));
      return std::string(hex);
    }();
  }
  return names.empty() ? "0" : names;
}

nlohmann::json FileTimeJson(LONGLONG fileTime) {
  if (fileTime == 0) return nullptr;
  return UtcTime(UnixSecondsOfFileTime(fileTime));
}

void SetText(nlohmann::json& object, const std::string& key, const std::string& text) {
  object[key] = text;
  // The raw text is stored either way, and SafeJson replaces its bad bytes only when dumping. An
  // "a" followed by the byte FF adds the array [97, 255].
  if (IsValidUtf8(text)) return;
  nlohmann::json bytes = nlohmann::json::array();
  for (unsigned char byte : text) bytes.push_back(byte);
  object[key + "_bytes"] = std::move(bytes);
}

nlohmann::json FileJson(const EntryFiles& files, const QuarantineEntry& entry,
                        const OriginalFileRecord& record) {
  const WideString original = OriginalPath(record);
  nlohmann::json file = {
      {"quarantined", UtcTime(record.dtime)},
      {"quarantined_unix", record.dtime},
      {"size", entry.size},
      {"virus", FixedText(entry.dvirus)},
      {"windows_path", Utf8(original)},
      {"name", Utf8OfNullable(record.name)},
      {"directory", Utf8OfNullable(record.path)},
      {"attributes", record.attr},
  };
  // Set apart from the list above so that an id or a path that is not UTF-8 also gets its "_bytes"
  // key.
  SetText(file, "id", files.id);
  SetText(file, "path", DisplayPath(original));
  return file;
}

namespace {

std::string SafeJson(const nlohmann::json& value, int indent) {
  // The replace handler is needed because the default one throws on a string that is not UTF-8.
  const std::string text = value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
  // The dump escapes the C0 controls only. DEL and the C1 controls (UTF-8
  // C2 80 to C2 9F) can stand only inside strings, where a \u escape is the
  // same character.
  std::string safe;
  safe.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    const unsigned char next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
    if (byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F)) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", byte == 0x7F ? 0x7Fu : unsigned(next));
      safe += escape;
      if (byte == 0xC2) ++at;
    } else {
      safe += static_cast<char>(byte);
    }
  }
  return safe;
}

}  // namespace

std::string JsonText(const nlohmann::json& value) { return SafeJson(value, 2); }
std::string JsonLine(const nlohmann::json& value) { return SafeJson(value, -1); }

}  // namespace keslet::cli
