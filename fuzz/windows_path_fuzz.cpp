// The Windows-to-POSIX path mapping. Whatever a path holds (dots,
// separators of both kinds, "\\?\", "\\.\" and "\??\" forms, device names,
// long forms, names in the private-use range), a path that maps lands at or
// below the directory of the drive it names, or of the working directory's
// drive when it names none, as a lexically normal POSIX path; and the way
// back (ToWindowsPath) gives a Windows path that maps to exactly the same
// POSIX path.
//
// The drives: C:, D: nested inside C:'s directory, E: whose directory does
// not exist, Z: moved off "/", and W: the process's working directory (the
// target leaves it where it is: libFuzzer's corpus and artifact paths may be
// relative), so that relative and rooted paths map below W:. No other letter
// is configured, so no other letter may map.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "fuzz/fuzz_machine.h"
#include "platform/posix/errors.h"
#include "platform/posix/posix_path.h"
#include "platform/posix/to_posix_path.h"
#include "platform/posix/to_windows_path.h"

using keslet::fuzzing::FuzzMachine;
using keslet::fuzzing::Require;
namespace posix = keslet::posix;

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

const std::map<char16_t, std::string>& Drives() {
  static const std::map<char16_t, std::string>* drives = [] {
    const FuzzMachine& machine = FuzzMachine::Get();
    std::optional<std::string> working = posix::CurrentPosixDirectory();
    Require(working.has_value(), "the working directory exists");
    auto* table = new std::map<char16_t, std::string>{{u'C', machine.Below("c")},
                                                     {u'D', machine.Below("c/d")},
                                                     {u'E', machine.Below("e")},
                                                     {u'W', posix::NormalPosixPath(*working)},
                                                     {u'Z', machine.Below("z")}};
    std::filesystem::create_directories(machine.Below("c/d"));
    std::filesystem::create_directories(machine.Below("z"));
    std::string registry = "Windows Registry Editor Version 5.00\n\n";
    for (const auto& [letter, path] : *table) {
      std::string escaped;
      for (char c : path) escaped += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
      registry += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keslet\\Drives\\" + std::string(1, char(letter)) + ":]\n";
      registry += "\"Path\"=\"" + escaped + "\"\n\n";
    }
    machine.WriteRegistry(registry);
    return table;
  }();
  return *drives;
}

// The drive letter a path names: after a "\\?\", "\\.\" or "\??\" prefix, or
// at its start; the working directory's (W:) when it names none. 0 for a UNC
// path, which must not map at all.
char16_t DriveNamed(std::u16string_view path) {
  std::u16string_view rest = path;
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
      (path[2] == u'?' || path[2] == u'.') && IsSeparator(path[3])) {
    rest = path.substr(4);
  } else if (path.substr(0, 4) == u"\\??\\") {
    rest = path.substr(4);
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    return 0;
  }
  if (rest.size() >= 2 && rest[1] == u':') return Upper(rest[0]);
  return rest.data() == path.data() ? u'W' : 0;
}

std::string WithoutTrailingSeparator(std::string path) {
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::map<char16_t, std::string>& drives = Drives();
  std::u16string path;
  for (size_t i = 0; i + 1 < size; i += 2) path += char16_t(data[i] | (data[i + 1] << 8));

  std::optional<std::string> mapped = posix::ToPosixPath(path);
  if (!mapped) {
    Require(GetLastError() != ERROR_SUCCESS, "a path that does not map says why");
    return 0;
  }
  const std::string posixPath = WithoutTrailingSeparator(*mapped);
  Require(posixPath.find('\0') == std::string::npos, "a mapped path holds no NUL");
  Require(posix::NormalPosixPath(posixPath) == posixPath, "a mapped path is lexically normal: no '.', '..' or empty name");
  const char16_t letter = DriveNamed(path);
  auto drive = drives.find(letter);
  Require(drive != drives.end(), "only a configured drive maps");
  Require(posix::IsAtOrBelow(posixPath, drive->second), "a path never maps outside its drive's directory");

  std::optional<std::u16string> back = posix::ToWindowsPath(posixPath);
  Require(back.has_value(), "a mapped path has a Windows form");
  std::optional<std::string> again = posix::ToPosixPath(*back);
  Require(again.has_value() && WithoutTrailingSeparator(*again) == posixPath,
          "the Windows form of a mapped path maps back to exactly that path");
  return 0;
}
