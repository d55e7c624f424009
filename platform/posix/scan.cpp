#include "platform/posix/scan.h"

#include "platform/posix/text.h"

// Numbers are read as msvcrt reads them: an optional sign, for %x and %i an
// optional 0x (which counts towards a width), then digits gathered modulo
// 2^64 without an overflow check, negated for '-' (also for %u), and stored
// cut to the size of the target. So "-5" with %u stores 4294967291,
// "99999999999999999999" with %lld stores that number modulo 2^64 and with %d
// its low 32 bits; "+7" is 7. "0x" with nothing after it converts nothing.
//
// Sizes: h 16 bits; none, l, hh and I32 32 bits; ll, I64, I and z 64 bits.
// Flags, width and size may come in any order. %d %i %u %o %x %X are the
// conversions; "%*d" reads without storing; "%%" matches a percent sign. Any
// other conversion ends the scan where it stands. White space is that of the
// "C" locale.
//
// The result is the number of fields stored, or EOF when the input ends
// before the first conversion (white space only, or a literal of the format
// missing at the end), as the CRT documents it; Wine's msvcrt answers EOF only
// for an empty input.

namespace {

struct Arguments {
  va_list list;
};

enum class Size { Short, Int, LongLong };

using keslet::posix::DigitValue;
using keslet::posix::IsCSpace;

// The input with a width limit for the conversion being read.
class Field {
 public:
  Field(const WCHAR*& input, unsigned width) : m_input(input), m_left(width == 0 ? ~0u : width) {}
  WCHAR Peek() const { return m_left == 0 ? WCHAR(0) : *m_input; }
  void Take() {
    ++m_input;
    --m_left;
  }

 private:
  const WCHAR*& m_input;
  unsigned m_left;
};

enum class ReadResult { Number, NoMatch };

// Reads one number at `input` (white space already skipped); `base` 0 for %i.
ReadResult ReadNumber(const WCHAR*& input, unsigned width, unsigned base, unsigned long long& value) {
  Field field(input, width);
  bool negative = false;
  if (field.Peek() == '-' || field.Peek() == '+') {
    negative = field.Peek() == '-';
    field.Take();
  }
  bool haveDigit = false;
  if ((base == 16 || base == 0) && field.Peek() == '0') {
    field.Take();
    if (field.Peek() == 'x' || field.Peek() == 'X') {
      field.Take();
      base = 16;
    } else {
      haveDigit = true;
      if (base == 0) base = 8;
    }
  }
  if (base == 0) base = 10;

  unsigned long long number = 0;
  for (int digit; (digit = DigitValue(field.Peek())) < static_cast<int>(base); field.Take()) {
    number = number * base + static_cast<unsigned>(digit);
    haveDigit = true;
  }
  if (!haveDigit) return ReadResult::NoMatch;
  value = negative ? 0ULL - number : number;
  return ReadResult::Number;
}

void Store(Arguments& args, Size size, bool isSigned, unsigned long long value) {
  switch (size) {
    case Size::Short:
      if (isSigned) *va_arg(args.list, short*) = static_cast<short>(value);
      else *va_arg(args.list, unsigned short*) = static_cast<unsigned short>(value);
      break;
    case Size::Int:
      if (isSigned) *va_arg(args.list, int*) = static_cast<int>(value);
      else *va_arg(args.list, unsigned*) = static_cast<unsigned>(value);
      break;
    case Size::LongLong:
      if (isSigned) *va_arg(args.list, long long*) = static_cast<long long>(value);
      else *va_arg(args.list, unsigned long long*) = value;
      break;
  }
}

// One conversion's flags, width and size, which msvcrt takes in any order
// ("%l6d" is "%6ld"); a 64-bit size wins over l, and l over h. A single h
// makes a 16-bit field; "hh" is 32-bit again, as msvcrt has it.
struct Directive {
  bool suppress = false;
  unsigned width = 0;  // 0: none
  bool is64 = false;
  bool l = false;
  int h = 0;  // how many

  Size size() const {
    if (is64) return Size::LongLong;
    return h == 1 && !l ? Size::Short : Size::Int;
  }
};

// Reads the directive after a '%'; `f` is left on the conversion character.
Directive ReadDirective(const WCHAR*& f) {
  constexpr bool kPointerIs64 = sizeof(void*) == 8;
  Directive directive;
  for (;; ++f) {
    if (*f >= '0' && *f <= '9') {
      if (directive.width < 100000) directive.width = directive.width * 10 + static_cast<unsigned>(*f - '0');
    } else if (*f == '*') {
      directive.suppress = true;
    } else if (f[0] == 'l' && f[1] == 'l') {
      directive.is64 = true;
      ++f;
    } else if (*f == 'l') {
      directive.l = true;
    } else if (*f == 'h') {
      ++directive.h;
    } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
      directive.is64 = true;
      f += 2;
    } else if (f[0] == 'I' && f[1] == '3' && f[2] == '2') {
      f += 2;
    } else if (*f == 'I' || *f == 'z') {
      directive.is64 = directive.is64 || kPointerIs64;
    } else if (*f == 'L' || *f == 'w' || *f == 'F' || *f == 'N') {
      // sizes of conversions this scanner does not read
    } else {
      return directive;
    }
  }
}

int Scan(const WCHAR* input, const WCHAR* format, Arguments& args) {
  // msvcrt meets an empty input with EOF at once, whatever the format asks.
  if (*format != 0 && *input == 0) return EOF;

  int stored = 0;
  bool converted = false;  // a conversion, stored or not, has been done
  const auto endOfInput = [&] { return converted ? stored : EOF; };

  for (const WCHAR* f = format; *f != 0;) {
    if (IsCSpace(*f)) {
      while (IsCSpace(*f)) ++f;
      while (IsCSpace(*input)) ++input;
      continue;
    }
    if (*f != '%' || f[1] == '%') {
      const WCHAR literal = *f;
      f += literal == '%' ? 2 : 1;
      if (literal == '%')
        while (IsCSpace(*input)) ++input;
      if (*input == 0) return endOfInput();
      if (*input != literal) return stored;
      ++input;
      continue;
    }

    ++f;
    const Directive directive = ReadDirective(f);
    unsigned base;
    bool isSigned = false;
    switch (*f) {
      case 'd': base = 10, isSigned = true; break;
      case 'i': base = 0, isSigned = true; break;
      case 'u': base = 10; break;
      case 'o': base = 8; break;
      case 'x':
      case 'X': base = 16; break;
      default: return stored;  // not a conversion this scanner knows
    }
    ++f;

    while (IsCSpace(*input)) ++input;
    if (*input == 0) return endOfInput();
    unsigned long long value = 0;
    if (ReadNumber(input, directive.width, base, value) == ReadResult::NoMatch) return stored;
    converted = true;
    if (!directive.suppress) {
      Store(args, directive.size(), isSigned, value);
      ++stored;
    }
  }
  return stored;
}

}  // namespace

/***********************************************************************
 *           vswscanf_s
 */
int vswscanf_s(const WCHAR* buffer, const WCHAR* format, va_list args) {
  if (buffer == nullptr || format == nullptr) {
    errno = EINVAL;
    return EOF;
  }
  Arguments arguments;
  va_copy(arguments.list, args);
  const int result = Scan(buffer, format, arguments);
  va_end(arguments.list);
  return result;
}

/***********************************************************************
 *           swscanf_s
 */
int swscanf_s(const WCHAR* buffer, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = vswscanf_s(buffer, format, args);
  va_end(args);
  return result;
}
