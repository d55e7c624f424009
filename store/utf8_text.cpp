/*
 * Converts between UTF-16 and UTF-8 in two calls, the first measuring the result and the second
 * filling a string of exactly that size. Lengths are passed explicitly, so embedded nulls are
 * converted like other characters.
 */
#include "store/utf8_text.h"

#include <climits>

namespace keslet {

std::optional<std::string> WideToUtf8(WideStringView text) {
  // The Win32 call rejects a length of zero, so empty text must be answered before it.
  if (text.empty()) return std::string();
  if (text.size() > INT_MAX) return std::nullopt;
  int length = static_cast<int>(text.size());
  // The size counts bytes, not characters: the single unit U+00E9 gives 2.
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string utf8(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), size, nullptr, nullptr) != size)
    return std::nullopt;
  return utf8;
}

std::optional<WideString> Utf8ToWide(std::string_view text) {
  if (text.empty()) return WideString();
  if (text.size() > INT_MAX) return std::nullopt;
  int length = static_cast<int>(text.size());
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (size <= 0) return std::nullopt;
  WideString wide(static_cast<size_t>(size), WCHAR(0));
  if (MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size) != size)
    return std::nullopt;
  return wide;
}

bool IsValidUtf8(std::string_view text) {
  if (text.empty()) return true;
  if (text.size() > INT_MAX) return false;
  // With this flag the call returns 0 at an invalid sequence instead of substituting U+FFFD.
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                             nullptr, 0) > 0;
}

}  // namespace keslet
