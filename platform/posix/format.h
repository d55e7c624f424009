// Wide formatting with the Windows CRT's rules: %s and %ls take a wide string,
// %hs and %S a narrow one; %c, %d %i %u %x %X %o with h, l, ll and I64; %p, %%;
// flags, width and precision (also as *). "l" is 32-bit, as on Windows.
// Unknown conversions, %e %f %g %a and the narrow forms are as format.cpp
// describes; %n is refused. Nothing is ever written past the count or size
// given; no heap memory is taken but for non-ASCII narrow text and
// floating-point numbers longer than a hundred characters.
#pragma once

#include "platform/posix/types.h"

// Writes at most `count` characters. Returns the length when the text and its
// NUL fit, the length without a NUL when exactly `count` characters fit, and
// -1 (the buffer holding the first `count` characters) when it is cut.
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);

// The secure forms. With count _TRUNCATE a text that does not fit is cut to
// sizeOfBuffer - 1 characters, NUL-terminated, and -1 is returned.
int _vsnwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format,
                  va_list args);
int _snwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, ...);
int vswprintf_s(WCHAR* buffer, size_t sizeOfBuffer, const WCHAR* format, va_list args);
int swprintf_s(WCHAR* buffer, size_t sizeOfBuffer, const WCHAR* format, ...);

// The number of characters the formatted text needs, without its NUL; -1 for
// a format the CRT would refuse.
int _vscwprintf(const WCHAR* format, va_list args);
int _scwprintf(const WCHAR* format, ...);
