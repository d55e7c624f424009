// UTF-16 <-> UTF-8, the only code page the library converts with.
//
// Valid text converts exactly. An unpaired surrogate is written as U+FFFD
// (EF BF BD), and an invalid UTF-8 sequence reads as U+FFFD, as Windows does;
// with WC_ERR_INVALID_CHARS / MB_ERR_INVALID_CHARS such input fails with
// ERROR_NO_UNICODE_TRANSLATION instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/types.h"

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);

namespace keslet::posix {

// The stand-in's own conversions (POSIX paths, registry.reg, debug output).
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// The same for texts that must convert exactly or not at all (registry.reg,
// a drive's Path): nullopt for invalid UTF-8 or an unpaired surrogate.
std::optional<std::u16string> Utf8ToUtf16Exactly(std::string_view text);
std::optional<std::string> Utf16ToUtf8Exactly(std::u16string_view text);

inline bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One code point read from the start of a non-empty text: its value and the
// units it takes. An invalid one (an unpaired surrogate; in UTF-8 a bad lead,
// truncated, overlong, surrogate or above U+10FFFF) is not `valid`, and its
// `length` is what the conversions replace by one U+FFFD: a lone surrogate,
// or the maximal invalid subpart of a UTF-8 sequence, at least one byte.
struct CodePointStep {
  char32_t codePoint = 0;
  size_t length = 0;
  bool valid = false;
};
CodePointStep FirstCodePoint(std::u16string_view text);
CodePointStep FirstCodePoint(std::string_view text);

// Appends a valid code point in that encoding.
void AppendUtf8(std::string& out, char32_t codePoint);
void AppendUtf16(std::u16string& out, char32_t codePoint);

}  // namespace keslet::posix
