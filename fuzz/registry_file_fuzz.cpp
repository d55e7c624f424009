// registry.reg as the library reads it. The same text fed to the parser
// whole and in pieces of every size (cut where the input's own bytes say)
// gives the same verdict on the same line; a text the parser takes can be
// opened and queried through the registry calls, and a value's size is
// reported before its bytes as Windows does.
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "platform/posix/drive_table.h"
#include "platform/posix/registry.h"
#include "platform/posix/registry_file.h"

using keslet::fuzzing::FuzzMachine;
using keslet::fuzzing::Require;
namespace posix = keslet::posix;

namespace {

std::optional<posix::RegistryHive> ParseInPieces(std::string_view text, size_t* errorLine) {
  posix::RegistryParser parser;
  size_t at = 0;
  while (at < text.size()) {
    const size_t piece = 1 + static_cast<unsigned char>(text[at]) % 17;
    parser.Feed(text.substr(at, piece));
    at += piece;
  }
  std::optional<posix::RegistryHive> hive = parser.Finish();
  *errorLine = parser.errorLine();
  return hive;
}

// A value's size first, then its bytes into a buffer of exactly that size.
void QueryTwice(HKEY key, const WCHAR* name) {
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS) {
    Require(status == ERROR_FILE_NOT_FOUND, "a value that cannot be queried is missing");
    return;
  }
  std::vector<BYTE> bytes(size);
  DWORD given = size;
  Require(RegQueryValueExW(key, name, nullptr, &type, bytes.data(), &given) == ERROR_SUCCESS && given == size,
          "a value's bytes fit the size reported for it");
  if (size > 0) {
    DWORD shorter = size - 1;
    Require(RegQueryValueExW(key, name, nullptr, &type, bytes.data(), &shorter) == ERROR_MORE_DATA &&
                shorter == size,
            "a buffer one byte short is ERROR_MORE_DATA with the size needed");
  }
}

void OpenAndQuery() {
  static const WCHAR* const kKeys[] = {u"SOFTWARE\\Corvane\\Corvane Quarantine", u"SOFTWARE\\Corvane",
                                       u"SOFTWARE\\Keslet\\Drives\\D:", u"A"};
  static const WCHAR* const kNames[] = {u"QuarantineFolder", u"MaxLogSize", u"Path", u"", nullptr};
  for (const WCHAR* keyName : kKeys) {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) {
      Require(status == ERROR_FILE_NOT_FOUND, "a text the parser takes opens, or lacks the key");
      continue;
    }
    for (const WCHAR* name : kNames) QueryTwice(key, name);
    Require(RegCloseKey(key) == ERROR_SUCCESS, "an open key closes");
  }
  Require(posix::OpenRegistryKeyCount() == 0, "no key is left open");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzMachine& machine = FuzzMachine::Get();
  std::string_view text(reinterpret_cast<const char*>(data), size);

  size_t wholeLine = 0;
  std::optional<posix::RegistryHive> whole = posix::ParseRegistryText(text, &wholeLine);
  size_t piecesLine = 0;
  std::optional<posix::RegistryHive> pieces = ParseInPieces(text, &piecesLine);
  Require(whole.has_value() == pieces.has_value(), "the verdict does not depend on how the text arrives");
  Require(whole.has_value() || wholeLine == piecesLine, "a malformed text fails on the same line however it arrives");
  if (whole) (void)posix::DriveTable::FromHive(*whole);

  machine.WriteRegistry(text);
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  if (!whole) {
    Require(status == ERROR_BADDB, "a text the parser refuses makes every open fail with ERROR_BADDB");
    return 0;
  }
  Require(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND, "a text the parser takes can be opened");
  OpenAndQuery();
  return 0;
}
