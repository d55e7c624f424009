/*
 * Converts between UTF-8 paths, the library's wide paths and std::filesystem paths; only
 * LibraryPath makes a path absolute, the others leave relative ones as they are.
 */
#include "cli/native_path.h"

#include <vector>

#include "store/utf8_text.h"

namespace keslet::cli {

std::optional<WideString> LibraryPath(std::string_view userPath) {
  std::optional<WideString> wide = Utf8ToWide(userPath);
  if (!wide || wide->empty()) return std::nullopt;
  // With no buffer the call returns the size including the terminating null; the second call
  // returns the length without it. A length that reaches the buffer's size means the path no
  // longer fitted, as when the working directory changed in between.
  const DWORD needed = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::nullopt;
  std::vector<WCHAR> full(needed);
  const DWORD length = GetFullPathNameW(wide->c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return std::nullopt;
  return WideString(full.data(), length);
}

std::optional<std::string> UserPath(WideStringView libraryPath) {
  // A person reads a literal path without its prefix, as Explorer shows it.
  const WideStringView literal = TEXT("\\\\?\\"), literalNetwork = TEXT("\\\\?\\UNC\\");
  // Tested first, because the shorter literal prefix matches these paths too.
  // "\\?\UNC\server\share\a" is shown as "\\server\share\a", and "\\?\C:\a" as "C:\a".
  if (libraryPath.substr(0, literalNetwork.size()) == literalNetwork) {
    return WideToUtf8(WideString(TEXT("\\\\")) + WideString(libraryPath.substr(literalNetwork.size())));
  }
  if (libraryPath.substr(0, literal.size()) == literal) return WideToUtf8(libraryPath.substr(literal.size()));
  return WideToUtf8(libraryPath);
}

// Unlike UserPath, keeps a literal prefix, and always returns a value.
std::optional<std::filesystem::path> FileSystemPath(WideStringView libraryPath) {
  return std::filesystem::path(std::wstring(libraryPath.begin(), libraryPath.end()));
}

std::optional<WideString> LibraryPathOf(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  return WideString(text.begin(), text.end());
}

}  // namespace keslet::cli
