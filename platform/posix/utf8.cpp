/*
 * Converts between UTF-16 and UTF-8 by decoding one code point at a time and encoding it again in
 * the other form. ForEachCodePoint drives each conversion: the FirstCodePoint overload for the
 * input type decodes a step, and a callback appends the result and notes whether it was valid. The
 * library's own conversions either keep the replacements or, in the exact variants, drop the whole
 * result. The Win32 calls build the complete output in a string before touching the caller's
 * buffer, and their global versions wrap the unguarded ones.
 */
#include "platform/posix/utf8.h"

#include "platform/posix/errors.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Calls sink(code point, valid) for each code point of the text, U+FFFD for
// each invalid one.
template <class Text, class Sink>
void ForEachCodePoint(Text text, Sink sink) {
  // The loop condition meets FirstCodePoint's need for a non-empty text, and the loop ends because
  // each step, valid or not, takes at least one unit.
  while (!text.empty()) {
    CodePointStep step = FirstCodePoint(text);
    sink(step.valid ? step.codePoint : kReplacement, step.valid);
    text.remove_prefix(step.length);
  }
}

// One invalid step spoils the result, but the walk still runs to the end; the output built so far
// is then thrown away.
template <class Out, class Text, class Append>
std::optional<Out> ConvertExactly(Text text, Append append) {
  Out out;
  out.reserve(text.size());
  bool valid = true;
  ForEachCodePoint(text, [&](char32_t cp, bool ok) {
    valid &= ok;
    append(out, cp);
  });
  if (!valid) return std::nullopt;
  return out;
}

}  // namespace

CodePointStep FirstCodePoint(std::u16string_view text) {
  char16_t unit = text[0];
  if (IsHighSurrogate(unit) && text.size() > 1 && IsLowSurrogate(text[1])) {
    // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    return {0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[1]) - 0xDC00), 2, true};
  }
  // Only the lone surrogate is taken, so a unit after an unpaired high one is decoded on its own
  // in the next step.
  if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) return {kReplacement, 1, false};
  return {unit, 1, true};
}

CodePointStep FirstCodePoint(std::string_view text) {
  unsigned char lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  size_t length = 0;
  char32_t cp = 0;
  // The smallest value that needs the sequence's length, which exposes overlong forms: E0 80 AF
  // collects to 0x2F, below 0x800.
  char32_t minimum = 0;
  // C0 and C1 could only begin overlong forms of values below 0x80, leads from F5 up would exceed
  // U+10FFFF, and 80 to BF are continuation bytes; all of these fall to the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return {kReplacement, 1, false};
  }
  size_t taken = 1;
  for (; taken < length; ++taken) {
    if (taken >= text.size()) return {kReplacement, taken, false};
    unsigned char next = static_cast<unsigned char>(text[taken]);
    // The byte that breaks the sequence is not counted in the length, so it is read again as a
    // possible lead: E2 41 yields U+FFFD and then "A".
    if ((next & 0xC0) != 0x80) return {kReplacement, taken, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacement, taken, false};
  return {cp, taken, true};
}

// Does not check cp; a surrogate would come out as three bytes. The callers here pass decoded
// values or kReplacement.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += char16_t(cp);
  } else {
    // The offset leaves twenty bits to split in two: 0x1F600 becomes 0xF600, giving D800 + 0x3D
    // and DC00 + 0x200.
    cp -= 0x10000;
    out += char16_t(0xD800 + (cp >> 10));
    out += char16_t(0xDC00 + (cp & 0x3FF));
  }
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // Only a starting size, since one UTF-16 unit can need up to three bytes; the string grows as
  // required.
  out.reserve(text.size());
  ForEachCodePoint(text, [&](char32_t cp, bool) { AppendUtf8(out, cp); });
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for the whole result: no sequence yields more units than it has bytes, and four bytes
  // give two.
  out.reserve(text.size());
  ForEachCodePoint(text, [&](char32_t cp, bool) { AppendUtf16(out, cp); });
  return out;
}

std::optional<std::u16string> Utf8ToUtf16Exactly(std::string_view text) {
  return ConvertExactly<std::u16string>(text, AppendUtf16);
}

std::optional<std::string> Utf16ToUtf8Exactly(std::u16string_view text) {
  return ConvertExactly<std::string>(text, AppendUtf8);
}

}  // namespace keslet::posix

namespace keslet::posix::unguarded {

/***********************************************************************
 *           WideCharToMultiByte
 *
 * cchWideChar -1 converts up to and including the terminating NUL. A
 * cbMultiByte of 0 asks for the size needed. Too small a buffer fails with
 * ERROR_INSUFFICIENT_BUFFER.
 */
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
  using namespace keslet::posix;
  if (CodePage != CP_UTF8 || lpWideCharStr == nullptr || cchWideChar == 0 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && lpMultiByteStr == nullptr) || lpDefaultChar != nullptr ||
      lpUsedDefaultChar != nullptr || (dwFlags & ~DWORD(WC_ERR_INVALID_CHARS)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A negative count includes the terminator, so the output and the returned size include it too.
  // With an explicit count, no NUL is added.
  size_t length = cchWideChar < 0 ? std::char_traits<char16_t>::length(lpWideCharStr) + 1
                                  : static_cast<size_t>(cchWideChar);
  std::string out;
  bool invalid = false;
  ForEachCodePoint(std::u16string_view(lpWideCharStr, length), [&](char32_t cp, bool valid) {
    invalid |= !valid;
    AppendUtf8(out, cp);
  });
  // Tested before the size query below, so with the flag set even a call that only asks for the
  // size fails on invalid input.
  if (invalid && (dwFlags & WC_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // The size is returned as an int, which can hold no more than this.
  if (out.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return 0;
  }
  if (cbMultiByte == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cbMultiByte)) {
    // The part that fits is still copied before the call fails; it may stop inside a multi-byte
    // sequence and gets no terminator.
    memcpy(lpMultiByteStr, out.data(), static_cast<size_t>(cbMultiByte));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(lpMultiByteStr, out.data(), out.size());
  return static_cast<int>(out.size());
}

/***********************************************************************
 *           MultiByteToWideChar
 */
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
  using namespace keslet::posix;
  if (CodePage != CP_UTF8 || lpMultiByteStr == nullptr || cbMultiByte == 0 || cchWideChar < 0 ||
      (cchWideChar > 0 && lpWideCharStr == nullptr) ||
      (dwFlags & ~DWORD(MB_ERR_INVALID_CHARS)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // As in the other direction, a negative count takes in the terminating NUL, while an explicit
  // one converts exactly that many bytes.
  size_t length = cbMultiByte < 0 ? strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  std::u16string out;
  bool invalid = false;
  ForEachCodePoint(std::string_view(lpMultiByteStr, length), [&](char32_t cp, bool valid) {
    invalid |= !valid;
    AppendUtf16(out, cp);
  });
  if (invalid && (dwFlags & MB_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (out.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return 0;
  }
  // The count is in UTF-16 units, not bytes, and a code point above U+FFFF counts as two.
  if (cchWideChar == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cchWideChar)) {
    // The cut is made by units, so the copied part can end between the halves of a surrogate pair.
    memcpy(lpWideCharStr, out.data(), static_cast<size_t>(cchWideChar) * sizeof(char16_t));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(lpWideCharStr, out.data(), out.size() * sizeof(char16_t));
  return static_cast<int>(out.size());
}

}  // namespace keslet::posix::unguarded

using keslet::posix::FailWith;
using keslet::posix::WithoutExceptions;

// The strings built inside can throw when memory runs out, hence the wrapper; FailWith(0) carries
// the 0 that the function returns on failure.
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
  return WithoutExceptions(FailWith(0), keslet::posix::unguarded::WideCharToMultiByte, CodePage,
                           dwFlags, lpWideCharStr, cchWideChar, lpMultiByteStr, cbMultiByte,
                           lpDefaultChar, lpUsedDefaultChar);
}

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
  return WithoutExceptions(FailWith(0), keslet::posix::unguarded::MultiByteToWideChar, CodePage,
                           dwFlags, lpMultiByteStr, cbMultiByte, lpWideCharStr, cchWideChar);
}
