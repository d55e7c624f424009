#include "platform/posix/format.h"

#include <climits>
#include <new>
#include <string>

#include "platform/posix/utf8.h"

// The conversions follow msvcrt as Wine's msvcrt shows it, quirks included,
// because the Windows build formats with msvcrt and both builds must produce
// the same texts:
// - "%%" is a percent sign, but a '%' after flags, width or a size ends that
//   directive, printing nothing, and starts the next ("%5%d" is "%d"); any other
//   unknown conversion character prints itself, unpadded, and takes no
//   argument ("%y" is "y", "%ul" is the number and a letter l).
// - w makes %c and %s wide; otherwise the last of h and l decides between
//   narrow and wide, and h gives a 16-bit integer; ll, I64, j, and I, z, t before an integer
//   conversion give 64 bits, and win over h. l is 32-bit. L, F and N are taken
//   and ignored; I32 is the default.
// - '0' pads integers after their sign or prefix even with a precision, and
//   pads strings and characters with zeros too; '#' adds 0x, 0X or 0 only to a
//   nonzero number; %c is a one-character string, so "%.0c" is empty.
// - %p is a text of 16 upper-case hex digits (0X before them with '#') and a
//   null %s prints "(null)", both cut by a precision like any string.
// - Digits after '*' continue the width ("%*5d" with 3 is a width of 35), but
//   not the precision ("%.*5d" prints "5d").
// The stand-in's own decisions: %hs and %C take UTF-8 (the Linux narrow code
// page), the precision of %hs counting bytes; %e %E %f %g %G %a %A are glibc's
// conversions with the CRT's three-digit exponent and %a's 13 hex digits, and
// infinities and NaNs print as glibc prints them; %n is refused (-1, EINVAL),
// since the library never lets a format write to memory.

namespace {

// A width or precision beyond this fails the call, as a text longer than an
// int can count does.
constexpr long long kFieldLimit = INT_MAX;

// Where formatted characters go: at most `capacity` of them into `buffer`,
// while `length` counts every character the text needs, written or not.
class WideOutput {
 public:
  WideOutput(WCHAR* buffer, size_t capacity) : m_buffer(buffer), m_capacity(buffer ? capacity : 0) {}

  void Put(WCHAR c) {
    if (m_length < m_capacity) m_buffer[m_length] = c;
    ++m_length;
  }
  void Put(const WCHAR* text, size_t count) {
    const size_t room = Room();
    if (room != 0) memcpy(m_buffer + m_length, text, (count < room ? count : room) * sizeof(WCHAR));
    m_length += count;
  }
  void PutAscii(const char* text, size_t count) {
    for (size_t i = 0; i < count; ++i) Put(static_cast<WCHAR>(static_cast<unsigned char>(text[i])));
  }
  void Fill(WCHAR c, size_t count) {
    const size_t room = Room();
    for (size_t i = 0; i < count && i < room; ++i) m_buffer[m_length + i] = c;
    m_length += count;
  }
  size_t length() const { return m_length; }

 private:
  size_t Room() const { return m_length < m_capacity ? m_capacity - m_length : 0; }

  WCHAR* m_buffer;
  size_t m_capacity;
  size_t m_length = 0;
};

// A va_list that helper functions can take by reference.
struct Arguments {
  va_list list;
};

struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  int precision = -1;  // -1: none given
  WCHAR sizeLetter = 0;  // the last of 'h' and 'l'
  bool w = false;        // 'w': a wide %c or %s whatever else is given
  bool is64 = false;
  bool tooLong = false;  // a width or precision beyond kFieldLimit
};

bool IsDigit(WCHAR c) { return c >= '0' && c <= '9'; }

bool IsIntegerConversion(WCHAR c) {
  return c == 'd' || c == 'i' || c == 'o' || c == 'u' || c == 'x' || c == 'X';
}

long long AddDigit(long long value, WCHAR digit) {
  const int d = digit - '0';
  value = value >= 0 ? value * 10 + d : value * 10 - d;
  if (value > kFieldLimit) return kFieldLimit + 1;
  if (value < -kFieldLimit) return -(kFieldLimit + 1);
  return value;
}

size_t PadCount(const Spec& spec, size_t length) {
  const size_t width = static_cast<size_t>(spec.width);
  return width > length ? width - length : 0;
}

// A text of `length` characters in its field; `body` writes the text.
template <class Body>
void PutInField(WideOutput& out, const Spec& spec, size_t length, Body body) {
  const size_t pad = PadCount(spec, length);
  if (!spec.left) out.Fill(spec.zero ? '0' : ' ', pad);
  body();
  if (spec.left) out.Fill(' ', pad);
}

// The length of a string that need not be terminated within its precision.
template <class Char>
size_t BoundedLength(const Char* text, int precision) {
  size_t length = 0;
  const size_t limit = precision < 0 ? SIZE_MAX : static_cast<size_t>(precision);
  while (length < limit && text[length] != 0) ++length;
  return length;
}

void PutWideString(WideOutput& out, const Spec& spec, const WCHAR* text) {
  if (text == nullptr) text = u"(null)";
  const size_t length = BoundedLength(text, spec.precision);
  PutInField(out, spec, length, [&] { out.Put(text, length); });
}

// Narrow text is UTF-8; ASCII, the common case, goes straight through.
bool PutNarrowText(WideOutput& out, const Spec& spec, const char* text, size_t bytes) {
  bool ascii = true;
  for (size_t i = 0; i < bytes && ascii; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
  if (ascii) {
    PutInField(out, spec, bytes, [&] { out.PutAscii(text, bytes); });
    return true;
  }
  try {
    const std::u16string wide = keslet::posix::Utf8ToUtf16(std::string_view(text, bytes));
    PutInField(out, spec, wide.size(), [&] { out.Put(wide.data(), wide.size()); });
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool PutNarrowString(WideOutput& out, const Spec& spec, const char* text) {
  if (text == nullptr) {
    PutWideString(out, spec, nullptr);
    return true;
  }
  return PutNarrowText(out, spec, text, BoundedLength(text, spec.precision));
}

// %c is a one-character string: the precision can cut it away.
bool PutCharacter(WideOutput& out, const Spec& spec, int value, bool wide) {
  if (!wide) {
    const char narrow = static_cast<char>(value);
    return PutNarrowText(out, spec, &narrow, spec.precision == 0 ? 0 : 1);
  }
  const WCHAR c = static_cast<WCHAR>(value);
  const size_t length = spec.precision == 0 ? 0 : 1;
  PutInField(out, spec, length, [&] { out.Put(&c, length); });
  return true;
}

void PutInteger(WideOutput& out, const Spec& spec, unsigned long long magnitude, bool negative,
                bool isSigned, unsigned base, bool upper) {
  const char* digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[24];
  size_t digitCount = 0;
  for (unsigned long long v = magnitude; v != 0; v /= base) digits[digitCount++] = digitSet[v % base];
  if (magnitude == 0 && spec.precision != 0) digits[digitCount++] = '0';

  char prefix[3];
  size_t prefixLength = 0;
  if (isSigned) {
    if (negative) prefix[prefixLength++] = '-';
    else if (spec.plus) prefix[prefixLength++] = '+';
    else if (spec.space) prefix[prefixLength++] = ' ';
  }
  if (spec.alternate && magnitude != 0) {
    if (base == 16) {
      prefix[prefixLength++] = '0';
      prefix[prefixLength++] = upper ? 'X' : 'x';
    } else if (base == 8) {
      prefix[prefixLength++] = '0';
    }
  }

  const size_t precision = spec.precision < 0 ? 0 : static_cast<size_t>(spec.precision);
  size_t zeros = precision > digitCount ? precision - digitCount : 0;
  size_t length = prefixLength + zeros + digitCount;
  size_t spaces = PadCount(spec, length);
  if (spec.zero && !spec.left) {
    zeros += spaces;
    spaces = 0;
  }
  if (!spec.left) out.Fill(' ', spaces);
  out.PutAscii(prefix, prefixLength);
  out.Fill('0', zeros);
  for (size_t i = digitCount; i-- > 0;) out.Put(static_cast<WCHAR>(digits[i]));
  if (spec.left) out.Fill(' ', spaces);
}

// msvcrt prints a pointer as a text of all its hex digits (after 0X with
// '#'), which a precision cuts like any string.
void PutPointer(WideOutput& out, const Spec& spec, uintptr_t value) {
  WCHAR text[2 + 2 * sizeof(uintptr_t)];
  size_t length = 0;
  if (spec.alternate) {
    text[length++] = '0';
    text[length++] = 'X';
  }
  for (int shift = 8 * sizeof(uintptr_t) - 4; shift >= 0; shift -= 4)
    text[length++] = static_cast<WCHAR>("0123456789ABCDEF"[(value >> shift) & 0xF]);
  if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < length) length = static_cast<size_t>(spec.precision);
  PutInField(out, spec, length, [&] { out.Put(text, length); });
}

// glibc writes at least two exponent digits, the CRT three: one more zero
// goes in, for which `text` has room.
void WidenExponent(char* text, size_t& length) {
  const char* e = static_cast<const char*>(memchr(text, 'e', length));
  if (e == nullptr) e = static_cast<const char*>(memchr(text, 'E', length));
  if (e == nullptr || static_cast<size_t>(e - text) + 2 >= length) return;
  const size_t digitsAt = static_cast<size_t>(e - text) + 2;  // after the exponent's sign
  if (length - digitsAt >= 3) return;
  memmove(text + digitsAt + 1, text + digitsAt, length - digitsAt);
  text[digitsAt] = '0';
  ++length;
}

// The number in its field: zeros go after the sign (and 0x), and only into
// finite numbers.
void PutFloatingText(WideOutput& out, const Spec& spec, const char* text, size_t length, bool finite) {
  size_t signLength = (length > 0 && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) ? 1 : 0;
  if (length >= signLength + 2 && text[signLength] == '0' &&
      (text[signLength + 1] == 'x' || text[signLength + 1] == 'X'))
    signLength += 2;
  const size_t pad = PadCount(spec, length);
  if (spec.left) {
    out.PutAscii(text, length);
    out.Fill(' ', pad);
  } else if (spec.zero && finite) {
    out.PutAscii(text, signLength);
    out.Fill('0', pad);
    out.PutAscii(text + signLength, length - signLength);
  } else {
    out.Fill(' ', pad);
    out.PutAscii(text, length);
  }
}

bool PutFloating(WideOutput& out, const Spec& spec, WCHAR conversion, double value) {
  char format[8];
  size_t f = 0;
  format[f++] = '%';
  if (spec.plus) format[f++] = '+';
  if (spec.space) format[f++] = ' ';
  if (spec.alternate) format[f++] = '#';
  format[f++] = '.';
  format[f++] = '*';
  format[f++] = static_cast<char>(conversion);
  format[f] = 0;
  int precision = spec.precision;
  if (precision < 0) precision = (conversion == 'a' || conversion == 'A') ? 13 : 6;
  const bool widen = conversion != 'a' && conversion != 'A';
  const bool finite = value - value == 0;

  // Short numbers stay on the stack; the room for one more exponent digit is
  // kept in both buffers.
  char local[128];
  const int needed = snprintf(local, sizeof local - 1, format, precision, value);
  if (needed < 0) return false;
  size_t length = static_cast<size_t>(needed);
  if (length < sizeof local - 1) {
    if (widen) WidenExponent(local, length);
    PutFloatingText(out, spec, local, length, finite);
    return true;
  }
  try {
    std::string text(length + 2, '\0');
    if (snprintf(text.data(), length + 1, format, precision, value) != needed) return false;
    if (widen) WidenExponent(text.data(), length);
    PutFloatingText(out, spec, text.data(), length, finite);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Reads the flags, width, precision and size of one conversion; `p` is just
// after its '%' and is left on the conversion character.
Spec ReadSpec(const WCHAR*& p, Arguments& args) {
  Spec spec;
  for (;; ++p) {
    if (*p == '-') spec.left = true;
    else if (*p == '+') spec.plus = true;
    else if (*p == ' ') spec.space = true;
    else if (*p == '#') spec.alternate = true;
    else if (*p == '0') spec.zero = true;
    else break;
  }

  long long width = 0;
  if (*p == '*') {
    width = va_arg(args.list, int);
    ++p;
  }
  while (IsDigit(*p)) width = AddDigit(width, *p++);
  if (width < 0) {
    spec.left = true;
    width = -width;
  }
  spec.tooLong = width > kFieldLimit;
  spec.width = spec.tooLong ? 0 : static_cast<int>(width);

  if (*p == '.') {
    ++p;
    long long precision = 0;
    if (*p == '*') {
      precision = va_arg(args.list, int);
      ++p;
    } else {
      while (IsDigit(*p)) precision = AddDigit(precision, *p++);
    }
    if (precision > kFieldLimit) spec.tooLong = true;
    else spec.precision = precision < 0 ? -1 : static_cast<int>(precision);
  }

  constexpr bool kPointerIs64 = sizeof(void*) == 8;
  for (;;) {
    if (p[0] == 'l' && p[1] == 'l') {
      spec.is64 = true;
      p += 2;
    } else if (*p == 'l' || *p == 'h') {
      spec.sizeLetter = *p++;
    } else if (*p == 'w') {
      spec.w = true;
      ++p;
    } else if (*p == 'I') {
      if (p[1] == '6' && p[2] == '4') {
        spec.is64 = true;
        p += 3;
      } else if (p[1] == '3' && p[2] == '2') {
        p += 3;
      } else if (IsIntegerConversion(p[1])) {
        spec.is64 = spec.is64 || kPointerIs64;
        ++p;
      } else {
        break;  // 'I' is then the (unknown) conversion itself
      }
    } else if (*p == 'j') {
      spec.is64 = true;
      ++p;
    } else if ((*p == 'z' || *p == 't') && IsIntegerConversion(p[1])) {
      spec.is64 = spec.is64 || kPointerIs64;
      ++p;
    } else if (*p == 'L' || *p == 'F' || *p == 'N') {
      ++p;
    } else {
      break;
    }
  }
  return spec;
}

bool IsWide(const Spec& spec, bool wideByDefault) {
  if (spec.w || spec.sizeLetter == 'l') return true;
  if (spec.sizeLetter == 'h') return false;
  return wideByDefault;
}

// Formats the whole text into `out`; false when a conversion is refused or
// memory is short.
bool FormatTo(WideOutput& out, const WCHAR* format, Arguments& args) {
  const WCHAR* p = format;
  while (*p != 0) {
    if (*p != '%') {
      const WCHAR* run = p;
      while (*p != 0 && *p != '%') ++p;
      out.Put(run, static_cast<size_t>(p - run));
      continue;
    }
    ++p;
    if (*p == '%') {
      out.Put('%');
      ++p;
      continue;
    }
    const Spec spec = ReadSpec(p, args);
    const WCHAR conversion = *p;
    if (conversion == 0) break;
    if (spec.tooLong) return false;
    if (conversion == '%') continue;  // msvcrt drops the directive; the '%' starts the next
    ++p;

    switch (conversion) {
      case 'c':
      case 'C':
        if (!PutCharacter(out, spec, va_arg(args.list, int), IsWide(spec, conversion == 'c')))
          return false;
        break;
      case 's':
      case 'S': {
        const void* text = va_arg(args.list, const void*);
        if (IsWide(spec, conversion == 's')) {
          PutWideString(out, spec, static_cast<const WCHAR*>(text));
        } else if (!PutNarrowString(out, spec, static_cast<const char*>(text))) {
          return false;
        }
        break;
      }
      case 'd':
      case 'i': {
        long long value;
        if (spec.is64) value = va_arg(args.list, long long);
        else if (spec.sizeLetter == 'h') value = static_cast<short>(va_arg(args.list, int));
        else value = va_arg(args.list, int);
        const unsigned long long magnitude =
            value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        PutInteger(out, spec, magnitude, value < 0, true, 10, false);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        unsigned long long value;
        if (spec.is64) value = va_arg(args.list, unsigned long long);
        else if (spec.sizeLetter == 'h') value = static_cast<unsigned short>(va_arg(args.list, unsigned));
        else value = va_arg(args.list, unsigned);
        const unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
        PutInteger(out, spec, value, false, false, base, conversion == 'X');
        break;
      }
      case 'p':
        PutPointer(out, spec, reinterpret_cast<uintptr_t>(va_arg(args.list, void*)));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (!PutFloating(out, spec, conversion, va_arg(args.list, double))) return false;
        break;
      case 'n':
        return false;
      default:
        out.Put(conversion);
        break;
    }
  }
  return true;
}

// Formats into at most `capacity` characters of `buffer` and returns the
// length the whole text needs, or -1 when it cannot be formatted (or counted
// in an int).
long long FormatCounted(WCHAR* buffer, size_t capacity, const WCHAR* format, va_list source) {
  WideOutput out(buffer, capacity);
  Arguments args;
  va_copy(args.list, source);
  const bool done = FormatTo(out, format, args);
  va_end(args.list);
  if (!done || out.length() > static_cast<size_t>(INT_MAX)) return -1;
  return static_cast<long long>(out.length());
}

int InvalidParameter(int error) {
  errno = error;
  return -1;
}

}  // namespace

/***********************************************************************
 *           _vsnwprintf
 */
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
  if (format == nullptr) return InvalidParameter(EINVAL);
  if (buffer == nullptr && count != 0) return InvalidParameter(EINVAL);
  const long long length = FormatCounted(buffer, count, format, args);
  if (length < 0) return InvalidParameter(EINVAL);
  if (buffer == nullptr) return static_cast<int>(length);  // a null buffer with count 0 counts
  const size_t written = static_cast<size_t>(length);
  if (written < count) {
    buffer[written] = 0;
    return static_cast<int>(length);
  }
  return written == count ? static_cast<int>(length) : -1;
}

/***********************************************************************
 *           _snwprintf
 */
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = _vsnwprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

/***********************************************************************
 *           _vsnwprintf_s
 */
int _vsnwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format,
                  va_list args) {
  if (buffer == nullptr && sizeOfBuffer == 0 && count == 0) return 0;
  if (format == nullptr) {
    if (buffer != nullptr && sizeOfBuffer != 0) buffer[0] = 0;
    return InvalidParameter(EINVAL);
  }
  if (buffer == nullptr || sizeOfBuffer == 0) return InvalidParameter(EINVAL);

  // Room for the characters asked for and their NUL: a count below the size
  // of the buffer, or with _TRUNCATE the whole buffer, may cut the text.
  const bool mayCut = count == _TRUNCATE || count < sizeOfBuffer;
  const size_t capacity = count < sizeOfBuffer ? count : sizeOfBuffer - 1;
  const long long length = FormatCounted(buffer, capacity, format, args);
  if (length < 0) {
    buffer[0] = 0;
    return InvalidParameter(EINVAL);
  }
  if (static_cast<size_t>(length) <= capacity) {
    buffer[length] = 0;
    return static_cast<int>(length);
  }
  if (mayCut) {
    buffer[capacity] = 0;
    return -1;
  }
  buffer[0] = 0;
  return InvalidParameter(ERANGE);
}

/***********************************************************************
 *           _snwprintf_s
 */
int _snwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = _vsnwprintf_s(buffer, sizeOfBuffer, count, format, args);
  va_end(args);
  return result;
}

/***********************************************************************
 *           vswprintf_s
 */
int vswprintf_s(WCHAR* buffer, size_t sizeOfBuffer, const WCHAR* format, va_list args) {
  if (buffer == nullptr || sizeOfBuffer == 0) return InvalidParameter(EINVAL);
  if (format == nullptr) {
    buffer[0] = 0;
    return InvalidParameter(EINVAL);
  }
  const long long length = FormatCounted(buffer, sizeOfBuffer - 1, format, args);
  if (length < 0) {
    buffer[0] = 0;
    return InvalidParameter(EINVAL);
  }
  if (static_cast<size_t>(length) >= sizeOfBuffer) {
    buffer[0] = 0;
    return InvalidParameter(ERANGE);
  }
  buffer[length] = 0;
  return static_cast<int>(length);
}

/***********************************************************************
 *           swprintf_s
 */
int swprintf_s(WCHAR* buffer, size_t sizeOfBuffer, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = vswprintf_s(buffer, sizeOfBuffer, format, args);
  va_end(args);
  return result;
}

/***********************************************************************
 *           _vscwprintf
 */
int _vscwprintf(const WCHAR* format, va_list args) {
  if (format == nullptr) return InvalidParameter(EINVAL);
  const long long length = FormatCounted(nullptr, 0, format, args);
  return length < 0 ? InvalidParameter(EINVAL) : static_cast<int>(length);
}

/***********************************************************************
 *           _scwprintf
 */
int _scwprintf(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = _vscwprintf(format, args);
  va_end(args);
  return result;
}
