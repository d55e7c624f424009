/*
 * Implements the C run-time's wide string calls for 16-bit characters: length, comparison, search,
 * bounded copying and number reading. The work sits in a few functions: the uncounted comparisons
 * and copies call the counted ones with a count no string reaches, and the searches on writable
 * strings forward to the const ones. wcstol and wcstoul share ParseNumber, which knows nothing of
 * the result type, and each applies its own range and sign rule afterwards.
 */
#include "platform/posix/text.h"

#include <climits>

// The secure forms keep the CRT's contract: EINVAL for a null or zero-sized
// destination (nothing written) and for a null source (destination emptied),
// ERANGE when the text does not fit (destination emptied), STRUNCATE when
// _TRUNCATE cut it; errno is set to the same code, as the CRT's invalid
// parameter path does. The stand-in never aborts on them.

namespace {

using keslet::posix::AsciiLower;
using keslet::posix::DigitValue;
using keslet::posix::IsCSpace;

// Windows' long is 32-bit; the number readers keep its range.
constexpr long long kLongMin = -2147483647LL - 1;
constexpr long long kLongMax = 2147483647LL;
constexpr unsigned long long kUlongMax = 4294967295ULL;

int Compare(WCHAR a, WCHAR b) { return a < b ? -1 : (a > b ? 1 : 0); }

errno_t Failed(errno_t error) {
  errno = error;
  return error;
}

// The common part of wcstol and wcstoul: the magnitude read, clamped to
// `limit` + 1 so an overflow stays visible, and where the number ends.
struct ParsedNumber {
  unsigned long long magnitude = 0;
  bool negative = false;
  bool overflow = false;
  const WCHAR* end = nullptr;
};

// Skips white space, then reads a sign, a base prefix and digits. Digits are still consumed after
// an overflow, so that `end` lies behind the whole number; magnitude is then no longer its value,
// and callers must look at the flag first. A null str gives a null end.
ParsedNumber ParseNumber(const WCHAR* str, int base, unsigned long long limit) {
  ParsedNumber parsed;
  parsed.end = str;
  if (str == nullptr) return parsed;
  const WCHAR* p = str;
  while (IsCSpace(*p)) ++p;
  // Either sign is stepped over, but only '-' sets the flag.
  if (*p == '-' || *p == '+') parsed.negative = *p++ == '-';
  // p[1] is read only when p[0] is '0', so the test never looks past the terminator. With base 0,
  // "0x1F" is 31 and "017" is 15.
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    // The leading 0 is not skipped, so it counts as a digit and "0" alone is a number.
    base = *p == '0' ? 8 : 10;
  }
  const WCHAR* digits = p;
  // DigitValue gives 99 for the terminator, which ends the loop for every base.
  for (int digit; (digit = DigitValue(*p)) < base; ++p) {
    // Tested by division, before multiplying, so that the arithmetic itself cannot wrap. With
    // limit 4294967295, base 10 and magnitude 429496729, a digit 5 gives a bound of 429496729 and
    // fits; a digit 6 gives 429496728 and overflows.
    if (parsed.magnitude > (limit - static_cast<unsigned>(digit)) / static_cast<unsigned>(base))
      parsed.overflow = true;
    else
      parsed.magnitude = parsed.magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
  // No digits: nothing was read, not even a sign or 0x.
  parsed.end = p == digits ? str : p;
  return parsed;
}

bool ValidBase(int base) { return base == 0 || (base >= 2 && base <= 36); }

}  // namespace

/***********************************************************************
 *           wcslen / wcsnlen
 */
size_t wcslen(const WCHAR* str) {
  size_t length = 0;
  while (str[length] != 0) ++length;
  return length;
}

// Returns maxCount when no terminator lies within it, which is how wcsncat_s recognises an
// unterminated destination.
size_t wcsnlen(const WCHAR* str, size_t maxCount) {
  if (str == nullptr) return 0;
  size_t length = 0;
  while (length < maxCount && str[length] != 0) ++length;
  return length;
}

/***********************************************************************
 *           wcscmp / wcsncmp
 */
int wcscmp(const WCHAR* a, const WCHAR* b) { return wcsncmp(a, b, SIZE_MAX); }

int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Stops at the first difference or at the common end, so neither string is read past its
    // terminator.
    if (a[i] != b[i] || a[i] == 0) return Compare(a[i], b[i]);
  }
  return 0;
}

/***********************************************************************
 *           _wcsicmp / _wcsnicmp
 */
int _wcsicmp(const WCHAR* a, const WCHAR* b) { return _wcsnicmp(a, b, SIZE_MAX); }

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count) {
  // A count of 0 lets null pointers through, as EqualsIgnoringCase may pass for empty views.
  if (count != 0 && (a == nullptr || b == nullptr)) {
    errno = EINVAL;
    return INT_MAX;  // _NLSCMPERROR
  }
  for (size_t i = 0; i < count; ++i) {
    const WCHAR x = AsciiLower(a[i]);
    const WCHAR y = AsciiLower(b[i]);
    if (x != y || x == 0) return Compare(x, y);
  }
  return 0;
}

namespace keslet::posix {

// Comparing the sizes first keeps _wcsnicmp within both views, which need not end in a NUL.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && _wcsnicmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace keslet::posix

/***********************************************************************
 *           wcschr / wcsrchr
 */
const WCHAR* wcschr(const WCHAR* str, WCHAR c) {
  for (;; ++str) {
    // The match is tested before the end, so searching for 0 finds the terminator.
    if (*str == c) return str;
    if (*str == 0) return nullptr;
  }
}

WCHAR* wcschr(WCHAR* str, WCHAR c) { return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(str), c)); }

const WCHAR* wcsrchr(const WCHAR* str, WCHAR c) {
  const WCHAR* found = nullptr;
  for (;; ++str) {
    if (*str == c) found = str;
    if (*str == 0) return found;
  }
}

WCHAR* wcsrchr(WCHAR* str, WCHAR c) {
  return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(str), c));
}

/***********************************************************************
 *           wcsstr
 */
const WCHAR* wcsstr(const WCHAR* str, const WCHAR* search) {
  // An empty search text matches at the start, even in an empty str.
  if (*search == 0) return str;
  for (; *str != 0; ++str) {
    size_t i = 0;
    while (search[i] != 0 && str[i] == search[i]) ++i;
    if (search[i] == 0) return str;
  }
  return nullptr;
}

WCHAR* wcsstr(WCHAR* str, const WCHAR* search) {
  return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(str), search));
}

/***********************************************************************
 *           wcscpy_s
 */
errno_t wcscpy_s(WCHAR* dest, size_t destSize, const WCHAR* src) {
  // _TRUNCATE is the largest size_t. One less is still more than any string holds but does not ask
  // for truncation, so text that is too long ends in ERANGE.
  return wcsncpy_s(dest, destSize, src, _TRUNCATE - 1);
}

/***********************************************************************
 *           wcsncpy_s
 */
errno_t wcsncpy_s(WCHAR* dest, size_t destSize, const WCHAR* src, size_t count) {
  if (count == 0 && dest == nullptr && destSize == 0) return 0;
  if (dest == nullptr || destSize == 0) return Failed(EINVAL);
  // Tested before src, so a null source is accepted when nothing is to be copied.
  if (count == 0) {
    dest[0] = 0;
    return 0;
  }
  if (src == nullptr) {
    dest[0] = 0;
    return Failed(EINVAL);
  }
  const size_t wanted = count == _TRUNCATE ? SIZE_MAX : count;
  size_t i = 0;
  while (i < wanted && src[i] != 0 && i < destSize) {
    dest[i] = src[i];
    ++i;
  }
  // Room is left for the NUL only if the copy stopped short of destSize. With destSize 4, "abc"
  // stops at 3 and fits; "abcd" reaches 4 and is an error, or becomes "abc" under _TRUNCATE.
  if (i < destSize) {
    dest[i] = 0;
    return 0;
  }
  // The destination is full and the copy is not done.
  if (count == _TRUNCATE) {
    dest[destSize - 1] = 0;
    return STRUNCATE;
  }
  dest[0] = 0;
  return Failed(ERANGE);
}

/***********************************************************************
 *           wcscat_s
 */
errno_t wcscat_s(WCHAR* dest, size_t destSize, const WCHAR* src) {
  return wcsncat_s(dest, destSize, src, _TRUNCATE - 1);
}

/***********************************************************************
 *           wcsncat_s
 */
errno_t wcsncat_s(WCHAR* dest, size_t destSize, const WCHAR* src, size_t count) {
  if (count == 0 && dest == nullptr && destSize == 0) return 0;
  if (dest == nullptr || destSize == 0) return Failed(EINVAL);
  // A null src with count 0 goes on: the loop tests the count before it reads src, and dest keeps
  // its text.
  if (src == nullptr && count != 0) {
    dest[0] = 0;
    return Failed(EINVAL);
  }
  const size_t start = wcsnlen(dest, destSize);
  if (start == destSize) {  // no terminator inside the buffer
    dest[0] = 0;
    return Failed(EINVAL);
  }
  const size_t wanted = count == _TRUNCATE ? SIZE_MAX : count;
  size_t i = 0;
  while (i < wanted && src[i] != 0 && start + i < destSize) {
    dest[start + i] = src[i];
    ++i;
  }
  // destSize is the whole buffer, not the space left. With destSize 6 and "abc" in place, "de"
  // fits with its NUL at index 5, while "def" reaches 6 and does not.
  if (start + i < destSize) {
    dest[start + i] = 0;
    return 0;
  }
  if (count == _TRUNCATE) {
    dest[destSize - 1] = 0;
    return STRUNCATE;
  }
  // The text that was there before the call is lost as well.
  dest[0] = 0;
  return Failed(ERANGE);
}

/***********************************************************************
 *           _wcsdup
 */
WCHAR* _wcsdup(const WCHAR* str) {
  if (str == nullptr) return nullptr;
  const size_t bytes = (wcslen(str) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<WCHAR*>(malloc(bytes));
  if (copy != nullptr) memcpy(copy, str, bytes);
  return copy;
}

/***********************************************************************
 *           wcstol
 */
long wcstol(const WCHAR* str, WCHAR** end, int base) {
  if (!ValidBase(base) || str == nullptr) {
    if (end != nullptr) *end = const_cast<WCHAR*>(str);
    errno = EINVAL;
    return 0;
  }
  // The limit is 2^31, the magnitude of the smallest long, since the sign is known only after
  // parsing. The check below lowers it by one for positive numbers: "-2147483648" is valid,
  // "2147483648" gives ERANGE and 2147483647.
  const ParsedNumber parsed = ParseNumber(str, base, static_cast<unsigned long long>(kLongMax) + 1);
  if (end != nullptr) *end = const_cast<WCHAR*>(parsed.end);
  const unsigned long long limit = parsed.negative ? static_cast<unsigned long long>(kLongMax) + 1
                                                   : static_cast<unsigned long long>(kLongMax);
  if (parsed.overflow || parsed.magnitude > limit) {
    errno = ERANGE;
    return static_cast<long>(parsed.negative ? kLongMin : kLongMax);
  }
  // Negated as long long, where 2^31 has a negative counterpart.
  const long long value = parsed.negative ? -static_cast<long long>(parsed.magnitude)
                                          : static_cast<long long>(parsed.magnitude);
  return static_cast<long>(value);
}

/***********************************************************************
 *           wcstoul
 */
unsigned long wcstoul(const WCHAR* str, WCHAR** end, int base) {
  if (!ValidBase(base) || str == nullptr) {
    if (end != nullptr) *end = const_cast<WCHAR*>(str);
    errno = EINVAL;
    return 0;
  }
  const ParsedNumber parsed = ParseNumber(str, base, kUlongMax);
  if (end != nullptr) *end = const_cast<WCHAR*>(parsed.end);
  // A minus sign alone is no range error: "-1" gives 4294967295 and leaves errno as it was.
  unsigned long long value = parsed.magnitude;
  if (parsed.overflow) {
    errno = ERANGE;
    value = kUlongMax;
  }
  // As in the CRT, a minus sign then negates the number modulo 2^32, even the
  // clamped one ("-99999999999" gives 1).
  if (parsed.negative) value = (0ULL - value) & kUlongMax;
  return static_cast<unsigned long>(value);
}
