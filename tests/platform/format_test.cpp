// Wide formatting with the Windows CRT's rules: the stand-in against msvcrt
// (Wine's, in the Windows build). The expected texts are what msvcrt prints.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/under_wine.h"
#include "tests/support/temp_dir.h"

namespace {

using keslet::WideString;
using keslet::WideStringView;
using keslet::testing::ToUtf8;
using keslet::testing::UnderWine;

constexpr WCHAR kUntouched = 0x2A2A;  // what a buffer holds where nothing may be written

// One formatting of a text, measured two ways: by the formatter that writes and by the one that
// only counts. A negative result leaves the text empty, so a failed call can't pass for a short
// text.
struct Formatted {
  WideString text;
  int result = 0;   // of _vsnwprintf into a roomy buffer
  int counted = 0;  // of _vscwprintf
};

// Runs the same format and arguments through both the writing and the counting function. The text
// may be at most 1023 characters long; a longer one makes the result negative and the text comes
// back empty. The caller must pass arguments whose types match the format, since nothing converts
// them.
Formatted Format(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The first formatting call uses up its argument list, so the counting call needs its own copy,
  // taken before either one reads an argument.
  va_copy(again, args);
  WCHAR buffer[1024];
  Formatted formatted;
  formatted.result = _vsnwprintf(buffer, 1023, format, args);
  formatted.counted = _vscwprintf(format, again);
  // The length comes from the result and not from a search for the NUL, so a NUL that %c writes
  // into the middle of the text is kept.
  if (formatted.result >= 0) formatted.text.assign(buffer, static_cast<size_t>(formatted.result));
  va_end(again);
  va_end(args);
  return formatted;
}

// One row of a table: a label for the failure message, what the formatter gave and the text
// wanted. The expected length isn't stored, because it follows from the expected text.
struct Case {
  const char* what;
  Formatted actual;
  WideString expected;
};

// Checks each row three times: the text, the writer's return value and the counter's return value,
// both of which must equal the expected length. The rows are built before this function is
// entered, so all the Format calls of a table have already run when the first comparison is made.
void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ToUtf8(c.actual.text), ToUtf8(c.expected));
    EXPECT_EQ(c.actual.result, static_cast<int>(c.expected.size()));
    EXPECT_EQ(c.actual.counted, static_cast<int>(c.expected.size()));
  }
}

// Builds a string from an explicit length, for expected texts with a NUL inside. From a plain
// literal the string would end at that NUL: "[\0]" would become one character instead of three.
WideString Wide(const WCHAR* text, size_t length) { return WideString(text, length); }

TEST(FormatContract, FormatsOfTheLibrary) {
  // Text in ctime's layout. The time starts at offset 11, after "Sat Mar 14 ", and %.8s takes just
  // "09:26:53", leaving out the year and the newline.
  const WCHAR* ctimeText = TEXT("Sat Mar 14 09:26:53 2009\n");
  // A size letter counts only before the conversion: in "%ul" the u ends it and the l is printed
  // as text. The exception code 0xC0000005 has its top bit set, so %d shows it as 3221225477 -
  // 4294967296 = -1073741819. A "%s" that arrives as an argument is copied out and not expanded
  // again.
  ExpectCases({
      {"%u followed by a letter l",
       Format(TEXT("Debug:TraceImpl: %ul bytes out of mem"), 16392u),
       TEXT("Debug:TraceImpl: 16392l bytes out of mem")},
      {"log line prefix",
       Format(TEXT("%04d-%02d-%02d %.8s.%03d [%4d] [%4d] "), 2009, 3, 14, ctimeText + 11, 58, 1234, 567),
       TEXT("2009-03-14 09:26:53.058 [1234] [ 567] ")},
      {"log line prefix, long ids",
       Format(TEXT("%04d-%02d-%02d %.8s.%03d [%4d] [%4d] "), 987, 12, 1, ctimeText + 11, 0, 123456, 7),
       TEXT("0987-12-01 09:26:53.000 [123456] [   7] ")},
      {"rotated name with time",
       Format(TEXT("%s_%d-%d-%d-%d-%d.old"), TEXT("C:\\logs\\trace.log"), 2009, 7, 14, 11, 5),
       TEXT("C:\\logs\\trace.log_2009-7-14-11-5.old")},
      {"rotated name with seconds",
       Format(TEXT("%s-%ld.old"), TEXT("trace.log"), static_cast<LONG>(1247569353)),
       TEXT("trace.log-1247569353.old")},
      {"session prefix", Format(TEXT("ZRQF_%llu"), 1247569353ULL), TEXT("ZRQF_1247569353")},
      {"session prefix, largest", Format(TEXT("ZRQF_%llu"), 18446744073709551615ULL),
       TEXT("ZRQF_18446744073709551615")},
      {"data file name", Format(TEXT("%s_%llu.zrq"), TEXT("ZRQF_1247569353"), 42ULL),
       TEXT("ZRQF_1247569353_42.zrq")},
      {"exception code as signed decimal",
       Format(TEXT("A dat exceptie la afisarea logului(%d): %s"), static_cast<int>(0xC0000005u), TEXT("%s")),
       TEXT("A dat exceptie la afisarea logului(-1073741819): %s")},
      {"last error as unsigned", Format(TEXT("GetlastError = %u"), static_cast<DWORD>(112)),
       TEXT("GetlastError = 112")},
  });
}

// The mingw pitfall: with mingw's C99 printf a wide format's %s would read a
// narrow string. The Windows build must be using msvcrt's rule.
TEST(FormatContract, PercentSTakesAWideStringInAWideFormat) {
  WCHAR buffer[64];
  // The expected 17 is 4 + 1 + 6 + 1 + 5 characters. As that is below the count of 63, a NUL
  // follows the text and the buffer can be read as a string. ASSERT ends the test on a wrong
  // result, before the buffer is read.
  ASSERT_EQ(_snwprintf(buffer, 63, TEXT("%s|%S|%hs"), TEXT("wide"), "narrow", "short"), 17);
  EXPECT_EQ(ToUtf8(buffer), "wide|narrow|short");
  ASSERT_EQ(swprintf_s(buffer, 64, TEXT("%s"), TEXT("wide")), 4);
  EXPECT_EQ(ToUtf8(buffer), "wide");
  ASSERT_EQ(_snwprintf_s(buffer, 64, _TRUNCATE, TEXT("%s"), TEXT("wide")), 4);
  EXPECT_EQ(ToUtf8(buffer), "wide");
  EXPECT_EQ(_scwprintf(TEXT("%s"), TEXT("wide")), 4);
}

TEST(FormatContract, StringsAndCharacters) {
  // Null strings go through the same field rules as real ones: "(null)" is six characters, so %.3s
  // cuts it to "(nu" and %8s puts two spaces before it. For %c a precision of 0 has no effect on
  // the count check, which still compares with the empty field.
  ExpectCases({
      {"wide forms", Format(TEXT("%s|%ls|%ws|%lS"), TEXT("a"), TEXT("b"), TEXT("c"), TEXT("d")),
       TEXT("a|b|c|d")},
      {"narrow forms", Format(TEXT("%hs|%S|%hS"), "a", "b", "c"), TEXT("a|b|c")},
      {"the last of h and l decides", Format(TEXT("%hls|%lhs"), TEXT("w"), "n"), TEXT("w|n")},
      {"w is wide whatever else is given", Format(TEXT("%whs|%hwc"), TEXT("w"), TEXT('c')), TEXT("w|c")},
      {"null strings", Format(TEXT("%s|%hs|%S"), static_cast<const WCHAR*>(nullptr),
                              static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)),
       TEXT("(null)|(null)|(null)")},
      {"null string cut and padded",
       Format(TEXT("[%.3s][%8s]"), static_cast<const WCHAR*>(nullptr), static_cast<const WCHAR*>(nullptr)),
       TEXT("[(nu][  (null)]")},
      {"width and precision", Format(TEXT("[%5s][%-5s][%.2s][%5.1s][%.0s]"), TEXT("ab"), TEXT("ab"),
                                     TEXT("abc"), TEXT("xyz"), TEXT("abc")),
       TEXT("[   ab][ab   ][ab][    x][]")},
      {"zero flag pads strings", Format(TEXT("[%05s][%-05s]"), TEXT("ab"), TEXT("ab")), TEXT("[000ab][ab   ]")},
      {"narrow precision", Format(TEXT("[%.3hs][%6.2hs]"), "abcdef", "abcdef"), TEXT("[abc][    ab]")},
      {"characters", Format(TEXT("%c|%lc|%wc|%hc|%C"), TEXT('A'), TEXT('B'), TEXT('C'), 'd', 'e'),
       TEXT("A|B|C|d|e")},
      {"character fields", Format(TEXT("[%3c][%-3c][%03c][%.0c]"), TEXT('x'), TEXT('y'), TEXT('z'), TEXT('w')),
       TEXT("[  x][y  ][00z][]")},
      {"non-ASCII wide", Format(TEXT("%s%c"), TEXT("\x00e9\x4e2d"), 0x20AC), TEXT("\x00e9\x4e2d\x20ac")},
      {"a NUL character is written and counted", Format(TEXT("[%c]"), 0), Wide(TEXT("[\0]"), 3)},
  });
}

TEST(FormatContract, Integers) {
  // The size prefix decides how many low bits are read. With h, 70000 becomes 70000 - 65536 =
  // 4464, or 1170 in hex. With l, the low 32 bits of 0x1FFFFFFFF are all ones, hence -1 signed and
  // 4294967295 unsigned. Where h and l are mixed, 0x10001 gives 1 if h comes last and 65537 if l
  // does.
  ExpectCases({
      {"signed", Format(TEXT("%d|%i|%d|%d"), 0, -42, INT_MAX, INT_MIN), TEXT("0|-42|2147483647|-2147483648")},
      {"unsigned", Format(TEXT("%u|%u|%x|%X|%o"), 42u, 0xFFFFFFFFu, 0xBEEFu, 0xBEEFu, 8u),
       TEXT("42|4294967295|beef|BEEF|10")},
      {"negative as unsigned", Format(TEXT("%u|%x|%o"), -1, -1, -1), TEXT("4294967295|ffffffff|37777777777")},
      {"h is 16 bits", Format(TEXT("%hd|%hu|%hx|%hd"), 70000, 70000, 70000, -1), TEXT("4464|4464|1170|-1")},
      // The argument slots are 64-bit on both ABIs; l reads 32 bits of them.
      {"l is 32 bits", Format(TEXT("%lx|%ld|%lu"), 0x123456789LL, 0x1FFFFFFFFLL, 0x1FFFFFFFFLL),
       TEXT("23456789|-1|4294967295")},
      {"ll and I64", Format(TEXT("%lld|%llu|%llx|%I64d|%I64u|%I64X"), LLONG_MIN, 18446744073709551615ULL,
                            0x123456789ABULL, -5LL, 5ULL, 0xABCDEF012345ULL),
       TEXT("-9223372036854775808|18446744073709551615|123456789ab|-5|5|ABCDEF012345")},
      {"I32 and I", Format(TEXT("%I32d|%Id|%Iu|%Ix"), -2, static_cast<INT_PTR>(-1), static_cast<UINT_PTR>(-1),
                           static_cast<UINT_PTR>(-1)),
       TEXT("-2|-1|18446744073709551615|ffffffffffffffff")},
      {"64 bits win over h", Format(TEXT("%I64hd|%hlld"), 0x100000001LL, 0x100000001LL), TEXT("4294967297|4294967297")},
      {"the last of h and l decides", Format(TEXT("%lhd|%hld"), 0x10001, 0x10001), TEXT("1|65537")},
  });
}

TEST(FormatContract, FlagsWidthAndPrecision) {
  // A digit after a star is appended to the width: %*5d with 3 gives 3 * 10 + 5 = 35, so 34 spaces
  // stand before the 7. After a star precision the digit is taken as an unknown conversion
  // instead, so "%.*5d" prints "5d" and the 8 is never used. Unlike in standard C, the zero flag
  // still pads when a precision is given: %08.3d of 5 fills all eight places.
  ExpectCases({
      {"sign flags", Format(TEXT("[%+d][% d][%+ d][%+d][% d]"), 5, 5, 5, -5, 0), TEXT("[+5][ 5][+5][-5][ 0]")},
      {"no sign for unsigned", Format(TEXT("[%+u][% u][%+x]"), 5u, 5u, 5u), TEXT("[5][5][5]")},
      {"alignment and zeros", Format(TEXT("[%-5d][%05d][%-05d][%+05d][% 05d]"), 5, -5, 5, 3, 3),
       TEXT("[5    ][-0005][5    ][+0003][ 0003]")},
      {"alternate forms", Format(TEXT("[%#x][%#X][%#o][%#08x][%#5x][%#d]"), 255u, 255u, 8u, 10u, 0u, 5),
       TEXT("[0xff][0XFF][010][0x00000a][    0][5]")},
      {"alternate form of zero", Format(TEXT("[%#x][%#o][%#.0x]"), 0u, 0u, 0u), TEXT("[0][0][]")},
      {"precision", Format(TEXT("[%.3d][%8.3d][%-8.3d][%.3x][%.0d][%5.0d][%.d]"), 5, -5, 5, 10u, 0, 0, 0),
       TEXT("[005][    -005][005     ][00a][][     ][]")},
      {"zero flag with precision pads with zeros", Format(TEXT("[%08.3d][%05.2d]"), 5, 3), TEXT("[00000005][00003]")},
      {"star width and precision",
       Format(TEXT("[%*d][%-*d][%*d][%.*d][%*.*d]"), 4, 1, 4, 2, -4, 3, 3, 7, 6, 3, 7),
       TEXT("[   1][2   ][3   ][007][   007]")},
      {"digits after a star continue the width only", Format(TEXT("[%*5d][%.*5d]"), 3, 7, 3, 8),
       TEXT("[                                  7][5d]")},
      {"negative star precision is none", Format(TEXT("[%.*d][%.*s]"), -1, 0, -1, TEXT("abc")), TEXT("[0][abc]")},
      {"star with strings", Format(TEXT("[%.*s][%*s][%*c]"), 3, TEXT("abcdef"), -4, TEXT("ab"), -3, TEXT('x')),
       TEXT("[abc][ab  ][x  ]")},
      {"long fields", Format(TEXT("[%40d]"), 1), TEXT("[                                       1]")},
      // (Wine's msvcrt overruns its stack for precisions of about 30 to 500.)
      {"long precision", Format(TEXT("%.20d"), 1), TEXT("00000000000000000001")},
  });
}

TEST(FormatContract, Pointers) {
  // The digits are padded to 16, the width of a 64-bit pointer, before any field rule applies. A
  // precision then cuts from the right as it does for strings, and the 0X prefix counts towards
  // it: %#.6p of 7 leaves "0X0000", with the 7 itself gone.
  ExpectCases({
      {"16 upper-case digits", Format(TEXT("%p"), reinterpret_cast<void*>(0x1234AB)), TEXT("00000000001234AB")},
      {"null", Format(TEXT("%p"), static_cast<void*>(nullptr)), TEXT("0000000000000000")},
      {"high bits", Format(TEXT("%p"), reinterpret_cast<void*>(0xFEDCBA9876543210ULL)), TEXT("FEDCBA9876543210")},
      {"alternate form and fields",
       Format(TEXT("[%#p][%20p][%-20p]"), reinterpret_cast<void*>(3), reinterpret_cast<void*>(4),
              reinterpret_cast<void*>(5)),
       TEXT("[0X0000000000000003][    0000000000000004][0000000000000005    ]")},
      {"a precision cuts the text", Format(TEXT("[%.3p][%#.6p][%.0p]"), reinterpret_cast<void*>(3),
                                           reinterpret_cast<void*>(7), reinterpret_cast<void*>(9)),
       TEXT("[000][0X0000][]")},
  });
}

TEST(FormatContract, PercentSignsAndUnknownConversions) {
  // In "[%5%d]" the second percent sign drops the unfinished "%5" and opens a new conversion, so 7
  // is printed without a width. In "[%-5%]" the new conversion meets "]", which is unknown and
  // prints itself. An unknown conversion takes no argument, which is why the 5 is still there for
  // the %d after "%y".
  ExpectCases({
      {"percent sign", Format(TEXT("100%% [%%]")), TEXT("100% [%]")},
      {"a '%' in place of a conversion starts the next", Format(TEXT("[%5%d][%-5%][%l%%]"), 7),
       TEXT("[7][][%]")},
      {"unknown prints itself and takes no argument", Format(TEXT("a%yb[%y%d]"), 5), TEXT("ayb[y5]")},
      {"unknown ignores its field", Format(TEXT("[%5y][%-5y][%.1y]")), TEXT("[y][y][y]")},
      {"q is no size", Format(TEXT("[%qd]")), TEXT("[qd]")},
      {"I before a non-integer is the conversion", Format(TEXT("[%Is][%I16d]")), TEXT("[Is][I16d]")},
      {"a sign after the width is the conversion", Format(TEXT("[%5-d]")), TEXT("[-d]")},
      {"u then a letter l", Format(TEXT("%ul|%ull"), 7u, 8u), TEXT("7l|8ll")},
      {"a format ending in a conversion", Format(TEXT("abc%")), TEXT("abc")},
      {"a format ending in a field", Format(TEXT("abc%-5")), TEXT("abc")},
      {"a format ending in a size", Format(TEXT("abc%ll")), TEXT("abc")},
      {"empty", Format(TEXT("")), TEXT("")},
  });
}

TEST(FormatContract, FloatingPointWithThreeExponentDigits) {
  // Exponents have at least three digits here, where standard C asks for two: 1e20 is printed as
  // "1e+020". With the zero flag the sign comes first and counts towards the width, so -1.5 in
  // %08.2f is "-0001.50", eight characters.
  ExpectCases({
      {"e f g", Format(TEXT("[%e][%f][%g][%E][%G]"), 1.5, 2.25, 1e20, 1.5, 1.5e-10),
       TEXT("[1.500000e+000][2.250000][1e+020][1.500000E+000][1.5E-010]")},
      {"fields", Format(TEXT("[%8.3f][%-8.1f][%+f][%.0f][%08.2f]"), 3.14159, 2.5, 1.0, 3.0, -1.5),
       TEXT("[   3.142][2.5     ][+1.000000][3][-0001.50]")},
      {"hexadecimal", Format(TEXT("%a"), 1.5), TEXT("0x1.8000000000000p+0")},
  });
}

// A buffer whose characters after `count` must stay as they are.
struct Guarded {
  // Every count and size that the tests pass with this buffer must stay below 32, so that a write
  // past the limit lands on a filled character and is seen.
  WCHAR chars[32];
  Guarded() {
    for (WCHAR& c : chars) c = kUntouched;
  }
  // Reads exactly the given number of characters and needs no NUL, since a cut text may have none.
  // A NUL within that length becomes part of the returned string.
  std::string Text(size_t length) const { return ToUtf8(WideStringView(chars, length)); }
  // Looks at everything from the index to the end of the array, so a stray write far behind the
  // text is found too, not just one next to it.
  bool UntouchedFrom(size_t index) const {
    for (size_t i = index; i < 32; ++i)
      if (chars[i] != kUntouched) return false;
    return true;
  }
};

TEST(FormatContract, BoundedFormattingCutsAsTheCrtDoes) {
  // One call of _snwprintf with its limit. The number written is kept apart from the result,
  // because a cut text returns -1 and yet leaves characters in the buffer.
  struct Cut {
    const char* what;
    size_t count;
    const WCHAR* text;
    int result;
    size_t written;  // characters the buffer then starts with
    bool terminated;
  };
  // The count covers the NUL only if there is room left for it. Four characters with a count of 5
  // get a NUL, five fill the buffer without one and still return 5, and six return -1 with the
  // first five written. A caller can't rely on a NUL unless the result is both non-negative and
  // below the count.
  const Cut cases[] = {
      {"fits with its NUL", 5, TEXT("abcd"), 4, 4, true},
      {"exactly count characters: no NUL", 5, TEXT("abcde"), 5, 5, false},
      {"one too many", 5, TEXT("abcdef"), -1, 5, false},
      {"far too many", 5, TEXT("abcdefghijklmnopqrstuvwxyz"), -1, 5, false},
      {"empty text", 5, TEXT(""), 0, 0, true},
      {"empty text in no room", 0, TEXT(""), 0, 0, false},
      {"no room", 0, TEXT("a"), -1, 0, false},
  };
  for (const Cut& c : cases) {
    SCOPED_TRACE(c.what);
    Guarded buffer;
    EXPECT_EQ(_snwprintf(buffer.chars, c.count, TEXT("%s"), c.text), c.result);
    EXPECT_EQ(buffer.Text(c.written), ToUtf8(WideStringView(c.text, c.written)));
    if (c.terminated) {
      EXPECT_EQ(buffer.chars[c.written], 0);
      // The NUL itself is a permitted write, so the untouched part starts one character later than
      // in the branch without a NUL.
      EXPECT_TRUE(buffer.UntouchedFrom(c.written + 1));
    } else {
      EXPECT_TRUE(buffer.UntouchedFrom(c.written));
    }
  }
}

TEST(FormatContract, BoundedFormattingCutsInsideAField) {
  Guarded buffer;
  // The full field is four spaces and a 1. The cut falls within the padding, so three spaces are
  // written and the digit never appears.
  EXPECT_EQ(_snwprintf(buffer.chars, 3, TEXT("%5d"), 1), -1);
  EXPECT_EQ(buffer.Text(3), "   ");
  EXPECT_TRUE(buffer.UntouchedFrom(3));

  Guarded numbers;
  // The whole text would be "123456". The limit applies to the text as a whole, so the second
  // number is split after its first digit.
  EXPECT_EQ(_snwprintf(numbers.chars, 4, TEXT("%d%d"), 123, 456), -1);
  EXPECT_EQ(numbers.Text(4), "1234");
  EXPECT_TRUE(numbers.UntouchedFrom(4));
}

TEST(FormatContract, ANullBufferWithNoRoomCountsTheText) {
  // With a null buffer and a count of 0 the result is the full length, six for "abc=12". The same
  // count with a real buffer gives -1 for a text that isn't empty, as the "no room" row of the
  // table above shows.
  EXPECT_EQ(_snwprintf(nullptr, 0, TEXT("%s=%d"), TEXT("abc"), 12), 6);
}

TEST(FormatContract, SecureFormsTruncateOrFail) {
  // Size is the room in the buffer, including the NUL; count is the most characters wanted,
  // without it. The two limits fail differently, so each row states both.
  struct SecureCut {
    const char* what;
    size_t size;
    size_t count;
    const WCHAR* text;
    int result;
    const char* buffer;  // what the buffer holds, up to its NUL
    int error;           // errno afterwards (seeded with 0)
  };
  // Reaching the count, or the size under _TRUNCATE, cuts the text, ends it with a NUL and returns
  // -1 with errno left alone. Running out of size under an ordinary count is an error: the buffer
  // becomes an empty string and errno is ERANGE. So "abcdef" with size 10 and count 3 leaves
  // "abc", but with size 5 and count 10 it leaves nothing.
  const SecureCut cases[] = {
      {"_TRUNCATE, fits", 5, _TRUNCATE, TEXT("abcd"), 4, "abcd", 0},
      {"_TRUNCATE, one too many", 5, _TRUNCATE, TEXT("abcde"), -1, "abcd", 0},
      {"_TRUNCATE, far too many", 5, _TRUNCATE, TEXT("abcdefghij"), -1, "abcd", 0},
      {"count below the size, fits", 10, 4, TEXT("abcd"), 4, "abcd", 0},
      {"count below the size, cut to count", 10, 3, TEXT("abcdef"), -1, "abc", 0},
      {"count above the size, fits", 5, 10, TEXT("abcd"), 4, "abcd", 0},
      {"count above the size, too long", 5, 10, TEXT("abcdef"), -1, "", ERANGE},
  };
  for (const SecureCut& c : cases) {
    SCOPED_TRACE(c.what);
    Guarded buffer;
    // Library calls don't reset errno on success, so without this an ERANGE from an earlier row
    // would show up in the later ones.
    errno = 0;
    EXPECT_EQ(_snwprintf_s(buffer.chars, c.size, c.count, TEXT("%s"), c.text), c.result);
    EXPECT_EQ(errno, c.error);
    const size_t length = strlen(c.buffer);
    EXPECT_EQ(buffer.Text(length), c.buffer);
    EXPECT_EQ(buffer.chars[length], 0);
    // Checked from the size and not from the NUL: what lies between the two within the buffer is
    // left open, and only writes beyond the stated size count as a failure.
    EXPECT_TRUE(buffer.UntouchedFrom(c.size));
  }
}

TEST(FormatContract, SecureFormWithACountOfTheBufferSizeFailsWhenTooLong) {
  if (UnderWine()) GTEST_SKIP() << "Wine's msvcrt cuts the text instead of failing";
  Guarded buffer;
  errno = 0;
  // Four characters and their NUL need five places. The count of 4 doesn't shorten the text, so
  // the buffer is too small and the call fails.
  EXPECT_EQ(_snwprintf_s(buffer.chars, 4, 4, TEXT("%s"), TEXT("abcd")), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(buffer.chars[0], 0);
}

TEST(FormatContract, SwprintfSFailsWhenTheTextDoesNotFit) {
  Guarded buffer;
  errno = 0;
  EXPECT_EQ(swprintf_s(buffer.chars, 5, TEXT("%s"), TEXT("abcd")), 4);
  // The length of 5 takes in the NUL on both sides, so this checks the text and its end in one
  // comparison.
  EXPECT_EQ(buffer.Text(5), std::string("abcd\0", 5));

  Guarded small;
  errno = 0;
  // Five characters fill the five places and leave none for the NUL. Where _snwprintf would return
  // 5 without a NUL, this form fails and empties the buffer.
  EXPECT_EQ(swprintf_s(small.chars, 5, TEXT("%s"), TEXT("abcde")), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(small.chars[0], 0);
  EXPECT_TRUE(small.UntouchedFrom(5));
}

// The logger's way: format into a fixed buffer, and when that is cut, count
// the text and format it again into a buffer of the counted size.
int TwoStep(WideString& out, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR fixed[8];
  // The count of 7 holds back the last of the eight places. A text of exactly seven characters
  // returns 7 with no NUL, and the line that sets fixed[result] then writes to index 7, still
  // inside the array.
  int result = _vsnwprintf(fixed, 7, format, args);
  va_end(args);
  if (result >= 0) {
    fixed[result] = 0;
    out = fixed;
    // Zero says that the fixed buffer was enough. Otherwise the counted length is returned, so a
    // caller can tell which way was taken.
    return 0;
  }
  // The list is spent after a formatting call. Each of the three passes therefore starts it afresh
  // and ends it again before the next one begins.
  va_start(args, format);
  const int needed = _vscwprintf(format, args);
  va_end(args);
  // The counted length leaves out the NUL, hence one place more.
  std::vector<WCHAR> heap(static_cast<size_t>(needed) + 1);
  va_start(args, format);
  // The limit is one above the text's length, so the second formatting isn't cut and has room for
  // its NUL.
  result = _vsnwprintf(heap.data(), heap.size(), format, args);
  va_end(args);
  out.assign(heap.data(), static_cast<size_t>(result));
  return needed;
}

TEST(FormatContract, CountThenFormatAgain) {
  WideString text;
  // Six characters fit within the limit of seven, so the first pass is enough and the result is 0.
  EXPECT_EQ(TwoStep(text, TEXT("%d"), 123456), 0);
  EXPECT_EQ(ToUtf8(text), "123456");
  // The text has 24 characters, too many for the fixed buffer, so this takes the way through
  // counting and the heap.
  EXPECT_EQ(TwoStep(text, TEXT("[%s] %d of %llu"), TEXT("trace"), 7, 12345678901ULL), 24);
  EXPECT_EQ(ToUtf8(text), "[trace] 7 of 12345678901");
}

TEST(FormatContract, CountingCountsWhatFormattingWrites) {
  EXPECT_EQ(_scwprintf(TEXT("")), 0);
  EXPECT_EQ(_scwprintf(TEXT("%s"), TEXT("abc")), 3);
  EXPECT_EQ(_scwprintf(TEXT("%600d"), 1), 600);
  // The sum is 600 digits, one bar and the 16 digits of a null pointer. Counting has no buffer, so
  // the length isn't bound by any limit of the caller's.
  EXPECT_EQ(_scwprintf(TEXT("%.600d|%p"), 1, static_cast<void*>(nullptr)), 617);
}

}  // namespace
