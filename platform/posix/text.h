// The C run-time's wide string functions, for WCHAR (UTF-16) strings.
//
// glibc's wchar_t is 32-bit, so these are our own overloads on char16_t; the
// secure forms keep the CRT contracts (ERANGE / EINVAL / STRUNCATE, the
// destination emptied on failure, _TRUNCATE).
#pragma once

// The C library's own declarations come first, so that the using-declarations
// of <cwchar> and <cstdlib> in namespace std see only glibc's wchar_t forms
// and std::wcstol stays unambiguous for <string>.
#include <cstdlib>
#include <cwchar>
#include <string_view>

#include "platform/posix/types.h"

size_t wcslen(const WCHAR* str);
size_t wcsnlen(const WCHAR* str, size_t maxCount);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count);
// Case-insensitive in the way of the "C" locale: only A-Z and a-z fold.
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count);
const WCHAR* wcschr(const WCHAR* str, WCHAR c);
WCHAR* wcschr(WCHAR* str, WCHAR c);
const WCHAR* wcsrchr(const WCHAR* str, WCHAR c);
WCHAR* wcsrchr(WCHAR* str, WCHAR c);
const WCHAR* wcsstr(const WCHAR* str, const WCHAR* search);
WCHAR* wcsstr(WCHAR* str, const WCHAR* search);

errno_t wcscpy_s(WCHAR* dest, size_t destSize, const WCHAR* src);
errno_t wcsncpy_s(WCHAR* dest, size_t destSize, const WCHAR* src, size_t count);
errno_t wcscat_s(WCHAR* dest, size_t destSize, const WCHAR* src);
errno_t wcsncat_s(WCHAR* dest, size_t destSize, const WCHAR* src, size_t count);

// A heap copy (malloc) of str, released with free; null when str is null or
// memory is short.
WCHAR* _wcsdup(const WCHAR* str);

long wcstol(const WCHAR* str, WCHAR** end, int base);
unsigned long wcstoul(const WCHAR* str, WCHAR** end, int base);

namespace keslet::posix {

// The white space of the "C" locale, which the stand-in's number readers skip.
inline bool IsCSpace(WCHAR c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A-Z as a-z, everything else as it is: the "C" locale's folding, for wide
// and narrow texts alike.
template <class Char>
constexpr Char AsciiLower(Char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

// Equal but for the case of A-Z, as _wcsnicmp compares.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);

// The value of a digit in bases up to 36; 99, above every base, for anything else.
inline int DigitValue(WCHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace keslet::posix
