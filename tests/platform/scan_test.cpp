// swscanf_s for numbers: the stand-in against msvcrt (Wine's, in the Windows
// build). Overflow wraps and a minus sign negates, also for unsigned fields,
// as msvcrt does it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/under_wine.h"
#include "tests/support/temp_dir.h"

namespace {

using keslet::WideString;
using keslet::WideStringView;
using keslet::testing::ToUtf8;
using keslet::testing::UnderWine;

// Runs tables of input and format through swscanf_s and compares both the result and the memory
// written. The output slot starts with this pattern, so a field that is too wide, too narrow or
// not stored at all changes the wrong bytes and fails the comparison. ExpectCases drives the
// tables with one output, while SeveralFields has its own loop for two. The result counts stored
// fields: 0 means a mismatch or only suppressed fields, EOF that the input ended too early.
constexpr uint64_t kUntouched = 0x5555555555555555ULL;

// One conversion into an 8-byte slot: the field's size shows in which of its
// bytes were written.
struct Case {
  const WCHAR* input;
  const WCHAR* format;
  int result;
  unsigned bytes;   // the size of the field stored, 0 when none
  uint64_t stored;  // its value, cut to `bytes`
};

// Builds the slot as it should look afterwards: the low bytes of the value over the pattern. For a
// 2-byte field of 4464, which is 0x1170, that is 0x5555555555551170; with 8 bytes nothing of the
// pattern is left.
uint64_t Expected(const Case& c) {
  if (c.bytes == 0) return kUntouched;
  uint64_t slot = kUntouched;
  memcpy(&slot, &c.stored, c.bytes);  // little-endian on both targets
  return slot;
}

// One pointer is passed whatever the format says, so a case here may store at most one field; a
// second one would be written through an argument that does not exist.
void ExpectCases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE("input \"" + ToUtf8(c.input) + "\" format \"" + ToUtf8(c.format) + "\"");
    uint64_t slot = kUntouched;
    EXPECT_EQ(swscanf_s(c.input, c.format, &slot), c.result);
    EXPECT_EQ(slot, Expected(c)) << std::hex << "0x" << slot;
  }
}

TEST(ScanContract, FormatsOfTheDescriptorReader) {
  ExpectCases({
      {TEXT("1234567890123"), TEXT("%lld"), 1, 8, 1234567890123ULL},
      {TEXT("-42"), TEXT("%lld"), 1, 8, static_cast<uint64_t>(-42LL)},
      {TEXT("9223372036854775807"), TEXT("%lld"), 1, 8, 9223372036854775807ULL},
      {TEXT("-9223372036854775808"), TEXT("%lld"), 1, 8, 0x8000000000000000ULL},
      {TEXT("32"), TEXT("%u"), 1, 4, 32},
      {TEXT("4294967295"), TEXT("%u"), 1, 4, 0xFFFFFFFFULL},
      {TEXT("-7"), TEXT("%d"), 1, 4, static_cast<uint32_t>(-7)},
      {TEXT("2147483647"), TEXT("%d"), 1, 4, 2147483647},
  });
}

// A number ends at the first character that cannot continue it, and the rest of the input may stay
// unread. With %d, 0x10 therefore reads as 0 and stops at the x. In %ud the conversion is %u, and
// the d is a literal.
TEST(ScanContract, WhiteSpaceBeforeAndTextAfterANumber) {
  ExpectCases({
      {TEXT(" \t\n12abc"), TEXT("%d"), 1, 4, 12},
      {TEXT("\v\f\r5"), TEXT("%d"), 1, 4, 5},
      {TEXT("123.45"), TEXT("%lld"), 1, 8, 123},
      {TEXT("12 34"), TEXT("%lld"), 1, 8, 12},
      {TEXT("0000000000000000000012"), TEXT("%d"), 1, 4, 12},
      {TEXT("0x10"), TEXT("%d"), 1, 4, 0},
      {TEXT("5d"), TEXT("%ud"), 1, 4, 5},
  });
}

// For unsigned fields the minus negates modulo the field's size: -5 becomes 4294967296 - 5 =
// 4294967291, and -4294967295 becomes 1.
TEST(ScanContract, SignsAsMsvcrtReadsThem) {
  ExpectCases({
      {TEXT("+7"), TEXT("%d"), 1, 4, 7},
      {TEXT("+7"), TEXT("%u"), 1, 4, 7},
      {TEXT("-5"), TEXT("%u"), 1, 4, 4294967291ULL},
      {TEXT("-0"), TEXT("%d"), 1, 4, 0},
      {TEXT("-4294967295"), TEXT("%u"), 1, 4, 1},
      {TEXT("-1"), TEXT("%llu"), 1, 8, 0xFFFFFFFFFFFFFFFFULL},
      {TEXT("-1"), TEXT("%lu"), 1, 4, 0xFFFFFFFFULL},
  });
}

// Digits accumulate modulo 2^64, and the field then keeps its low bytes. Twenty nines less five
// times 2^64 leave 7766279631452241919, whose low 32 bits are 1661992959. In the same way
// 4294967301 leaves 5 in a 4-byte field.
TEST(ScanContract, OverflowWrapsAsMsvcrtDoes) {
  ExpectCases({
      {TEXT("99999999999999999999"), TEXT("%lld"), 1, 8, 7766279631452241919ULL},
      {TEXT("-99999999999999999999"), TEXT("%lld"), 1, 8, static_cast<uint64_t>(-7766279631452241919LL)},
      {TEXT("99999999999999999999"), TEXT("%d"), 1, 4, 1661992959},
      {TEXT("99999999999999999999"), TEXT("%u"), 1, 4, 1661992959},
      {TEXT("2147483648"), TEXT("%d"), 1, 4, 0x80000000ULL},
      {TEXT("-2147483649"), TEXT("%d"), 1, 4, 0x7FFFFFFFULL},
      {TEXT("4294967296"), TEXT("%u"), 1, 4, 0},
      {TEXT("4294967301"), TEXT("%d"), 1, 4, 5},
      {TEXT("9223372036854775808"), TEXT("%I64d"), 1, 8, 0x8000000000000000ULL},
      {TEXT("18446744073709551616"), TEXT("%I64u"), 1, 8, 0},
      {TEXT("-9223372036854775809"), TEXT("%lld"), 1, 8, 0x7FFFFFFFFFFFFFFFULL},
  });
}

TEST(ScanContract, SizesOfTheFields) {
  ExpectCases({
      {TEXT("-2147483649"), TEXT("%ld"), 1, 4, 0x7FFFFFFFULL},
      {TEXT("4294967296"), TEXT("%lu"), 1, 4, 0},
      {TEXT("18446744073709551615"), TEXT("%llu"), 1, 8, 0xFFFFFFFFFFFFFFFFULL},
      {TEXT("-9223372036854775808"), TEXT("%I64d"), 1, 8, 0x8000000000000000ULL},
      {TEXT("18446744073709551615"), TEXT("%I64u"), 1, 8, 0xFFFFFFFFFFFFFFFFULL},
      {TEXT("5"), TEXT("%I32d"), 1, 4, 5},
      {TEXT("-1"), TEXT("%Id"), 1, 8, 0xFFFFFFFFFFFFFFFFULL},
      {TEXT("70000"), TEXT("%hd"), 1, 2, 4464},
      {TEXT("70000"), TEXT("%hu"), 1, 2, 4464},
      {TEXT("70000"), TEXT("%hhd"), 1, 4, 70000},  // hh is no size of its own
      {TEXT("70000"), TEXT("%lhd"), 1, 4, 70000},
      {TEXT("-1"), TEXT("%zlX"), 1, 8, 0xFFFFFFFFFFFFFFFFULL},
      {TEXT("12345"), TEXT("%l3d"), 1, 4, 123},  // width and size in any order
      {TEXT("12345"), TEXT("%h2*d"), 0, 0, 0},
  });
}

// A 0x prefix needs a digit after it: 0x and 0xg fail as a whole and do not fall back to the 0
// already read. With %i a leading 0 selects octal, so 010 is 8 and 09 stops before the 9 with 0.
// Nine hex digits in a 4-byte field lose the top one.
TEST(ScanContract, HexadecimalOctalAndAnyBase) {
  ExpectCases({
      {TEXT("ff"), TEXT("%x"), 1, 4, 255},
      {TEXT("0x1A"), TEXT("%x"), 1, 4, 26},
      {TEXT("0X1f"), TEXT("%X"), 1, 4, 31},
      {TEXT("0"), TEXT("%x"), 1, 4, 0},
      {TEXT("05"), TEXT("%x"), 1, 4, 5},
      {TEXT("-0x10"), TEXT("%x"), 1, 4, 0xFFFFFFF0ULL},
      {TEXT("123456789"), TEXT("%x"), 1, 4, 0x23456789ULL},
      {TEXT("fffffffff"), TEXT("%llx"), 1, 8, 0xFFFFFFFFFULL},
      {TEXT("fffffffff"), TEXT("%I64x"), 1, 8, 0xFFFFFFFFFULL},
      {TEXT("0x"), TEXT("%x"), 0, 0, 0},
      {TEXT("0xg"), TEXT("%x"), 0, 0, 0},
      {TEXT("17"), TEXT("%o"), 1, 4, 15},
      {TEXT("0x10"), TEXT("%i"), 1, 4, 16},
      {TEXT("010"), TEXT("%i"), 1, 4, 8},
      {TEXT("09"), TEXT("%i"), 1, 4, 0},
      {TEXT("-0x10"), TEXT("%i"), 1, 4, 0xFFFFFFF0ULL},
  });
}

// At most one sign is taken, and a digit must follow it directly. These failures give 0 because
// there was input to reject; the empty input gives EOF, except with the empty format, where the
// result is 0.
TEST(ScanContract, NoDigitsIsAFailure) {
  ExpectCases({
      {TEXT("abc"), TEXT("%d"), 0, 0, 0},
      {TEXT("-"), TEXT("%d"), 0, 0, 0},
      {TEXT("-x"), TEXT("%d"), 0, 0, 0},
      {TEXT("+-3"), TEXT("%d"), 0, 0, 0},
      {TEXT("- 5"), TEXT("%d"), 0, 0, 0},
      {TEXT("+"), TEXT("%u"), 0, 0, 0},
      {TEXT("\xff11\xff12"), TEXT("%d"), 0, 0, 0},  // full-width digits are not digits
      {TEXT(""), TEXT("%lld"), EOF, 0, 0},
      {TEXT(""), TEXT("a=%d"), EOF, 0, 0},
      {TEXT(""), TEXT(" "), EOF, 0, 0},  // an empty input is EOF for any format
      {TEXT(""), TEXT(""), 0, 0, 0},
  });
}

// The sign uses up one place, so -12 with width 2 reads -1, and with width 1 only the sign is
// left. In 0x12 the prefix takes two of the three places, leaving the 1.
TEST(ScanContract, WidthsCountSignAndPrefix) {
  ExpectCases({
      {TEXT("12345"), TEXT("%2d"), 1, 4, 12},
      {TEXT("-12"), TEXT("%2d"), 1, 4, 0xFFFFFFFFULL},
      {TEXT("-12"), TEXT("%1d"), 0, 0, 0},
      {TEXT("0x12"), TEXT("%3x"), 1, 4, 1},
  });
}

// White space in the format matches any amount in the input, also none, which is why "a = %d"
// accepts a=5. Suppressed fields and literals do not add to the result: "%*d %d" gives 1.
TEST(ScanContract, LiteralsAndWhiteSpaceOfTheFormat) {
  ExpectCases({
      {TEXT("a=5"), TEXT("a=%d"), 1, 4, 5},
      {TEXT("b=5"), TEXT("a=%d"), 0, 0, 0},
      {TEXT("  a=5"), TEXT("a=%d"), 0, 0, 0},  // a literal skips no white space
      {TEXT("a =  5"), TEXT("a = %d"), 1, 4, 5},
      {TEXT("a=5"), TEXT("a = %d"), 1, 4, 5},
      {TEXT("5%"), TEXT("%d%%"), 1, 4, 5},
      {TEXT("5 6"), TEXT("%*d %d"), 1, 4, 6},
      {TEXT("5"), TEXT("%*d"), 0, 0, 0},
      {TEXT("5"), TEXT("%d%"), 1, 4, 5},
  });
}

// Once one field is stored, running out of input gives the count and not EOF. The blank decides
// the comma cases: "5 ,6" fails with "%d,%d" because the literal meets a blank, while "%d ,%d"
// skips it.
TEST(ScanContract, SeveralFields) {
  struct Pair {
    const WCHAR* input;
    const WCHAR* format;
    int result;
    int first;
    int second;
  };
  const Pair cases[] = {
      {TEXT("12 34"), TEXT("%d %d"), 2, 12, 34},
      {TEXT("12 34"), TEXT("%d%d"), 2, 12, 34},
      {TEXT("5x6"), TEXT("%dx%d"), 2, 5, 6},
      {TEXT("5  ,6"), TEXT("%d ,%d"), 2, 5, 6},
      {TEXT("5\n6"), TEXT("%d\n%d"), 2, 5, 6},
      {TEXT("12 x"), TEXT("%d %d"), 1, 12, -1},
      {TEXT("12"), TEXT("%d %d"), 1, 12, -1},
      {TEXT("12   "), TEXT("%d %d"), 1, 12, -1},
      {TEXT("5 ,6"), TEXT("%d,%d"), 1, 5, -1},
      {TEXT("5"), TEXT("%d=%d"), 1, 5, -1},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE("input \"" + ToUtf8(c.input) + "\" format \"" + ToUtf8(c.format) + "\"");
    // No case stores -1, so this value in second shows that the field was not written.
    int first = -1;
    int second = -1;
    EXPECT_EQ(swscanf_s(c.input, c.format, &first, &second), c.result);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
}

// The CRT documents EOF when the input ends before the first conversion; Wine
// answers EOF only for an empty input.
TEST(ScanContract, InputEndingBeforeTheFirstConversionIsEof) {
  if (UnderWine()) GTEST_SKIP() << "Wine's msvcrt returns 0 unless the input is empty";
  // The first two inputs are used up by skipping white space and the third by a literal; none of
  // them reaches a digit.
  ExpectCases({
      {TEXT("  \t "), TEXT("%d"), EOF, 0, 0},
      {TEXT("   "), TEXT(" %d"), EOF, 0, 0},
      {TEXT("a"), TEXT("a=%d"), EOF, 0, 0},
  });
}

}  // namespace
