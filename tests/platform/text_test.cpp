// The C run-time's wide string functions: the stand-in against msvcrt.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/under_wine.h"
#include "tests/support/temp_dir.h"

namespace {

using keslet::WideString;
using keslet::WideStringView;
using keslet::testing::ToUtf8;
using keslet::testing::UnderWine;

// Fills destination buffers before a call. No test text contains it and it is not zero, so a stray
// character or terminator written past the stated size shows up in UntouchedFrom.
constexpr WCHAR kUntouched = 0x2A2A;

// The C standard fixes only the sign of what a comparison returns, so results are reduced to -1, 0
// or 1 before they meet the table.
int Sign(int value) { return (value > 0) - (value < 0); }

TEST(TextContract, Lengths) {
  EXPECT_EQ(wcslen(TEXT("")), 0u);
  // Each escaped backslash is one character: 3 for the drive part, 5 for the folder with its
  // backslash and 10 for the file name make 18.
  EXPECT_EQ(wcslen(TEXT("C:\\Data\\report.doc")), 18u);
  EXPECT_EQ(wcsnlen(TEXT("abcdef"), 4), 4u);
  EXPECT_EQ(wcsnlen(TEXT("ab"), 4), 2u);
  // With no terminator, only the count can stop the scan; wcsnlen must not read a fourth element.
  const WCHAR unterminated[3] = {'x', 'y', 'z'};
  EXPECT_EQ(wcsnlen(unterminated, 3), 3u);
}

TEST(TextContract, Comparisons) {
  struct Case {
    const WCHAR* a;
    const WCHAR* b;
    // SIZE_MAX marks a row without a limit, which also runs through the uncounted functions.
    size_t count;
    int exact;     // sign of wcscmp / wcsncmp
    int folded;    // sign of _wcsicmp / _wcsnicmp
  };
  // For the count 3 row "ABcX" against "abCY", the exact comparison ends at 'A' (0x41) below 'a'
  // (0x61), giving -1. Folded, the first three characters are equal, and X and Y lie beyond the
  // count, giving 0.
  const Case cases[] = {
      {TEXT("abc"), TEXT("abc"), SIZE_MAX, 0, 0},
      {TEXT("abc"), TEXT("abd"), SIZE_MAX, -1, -1},
      {TEXT("abc"), TEXT("ab"), SIZE_MAX, 1, 1},
      {TEXT(""), TEXT("a"), SIZE_MAX, -1, -1},
      {TEXT("ABC"), TEXT("abc"), SIZE_MAX, -1, 0},
      {TEXT("Report.DOC"), TEXT("report.doc"), SIZE_MAX, -1, 0},
      {TEXT("abcX"), TEXT("abcY"), 3, 0, 0},
      {TEXT("ABcX"), TEXT("abCY"), 3, -1, 0},
      {TEXT("abc"), TEXT("xyz"), 0, 0, 0},
      // Folding is to lower case: '_' (0x5F) sorts before 'a' (0x61).
      {TEXT("_"), TEXT("A"), SIZE_MAX, 1, -1},
      // Only A-Z and a-z fold.
      {TEXT("\x00c9"), TEXT("\x00e9"), SIZE_MAX, -1, -1},
      // Code units compare unsigned.
      {TEXT("\x00e9"), TEXT("e"), SIZE_MAX, 1, 1},
      {TEXT("\xd800"), TEXT("\x00ff"), SIZE_MAX, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.a) + " vs " + ToUtf8(c.b) + " count " + std::to_string(c.count));
    // The uncounted functions would read on to the X and Y of the "abcX" row and find a difference
    // where the table expects 0, so rows with a real count skip them.
    if (c.count == SIZE_MAX) {
      EXPECT_EQ(Sign(wcscmp(c.a, c.b)), c.exact);
      EXPECT_EQ(Sign(_wcsicmp(c.a, c.b)), c.folded);
    }
    // Runs for the unlimited rows too: with SIZE_MAX the counted forms must stop at the terminator
    // and agree with the uncounted ones.
    EXPECT_EQ(Sign(wcsncmp(c.a, c.b, c.count)), c.exact);
    EXPECT_EQ(Sign(_wcsnicmp(c.a, c.b, c.count)), c.folded);
  }
}

TEST(TextContract, Searches) {
  WCHAR path[] = TEXT("C:\\Data\\report.doc");
  EXPECT_EQ(wcschr(path, TEXT('\\')), path + 2);
  EXPECT_EQ(wcsrchr(path, TEXT('\\')), path + 7);
  EXPECT_EQ(wcschr(path, TEXT('?')), nullptr);
  EXPECT_EQ(wcsrchr(path, TEXT('?')), nullptr);
  EXPECT_EQ(wcschr(path, 0), path + 18);  // the terminator is part of the string
  EXPECT_EQ(wcsrchr(path, 0), path + 18);
  EXPECT_EQ(wcsstr(path, TEXT("report")), path + 8);
  EXPECT_EQ(wcsstr(path, TEXT("doc")), path + 15);
  // The text ends after "doc", so a match cut off by the terminator is no match.
  EXPECT_EQ(wcsstr(path, TEXT("docx")), nullptr);
  // An empty search text is found at the very start.
  EXPECT_EQ(wcsstr(path, TEXT("")), path);

  // The searches above take a writable array; this one takes text through a pointer to const, and
  // the result must still point into the caller's string.
  const WCHAR* constant = TEXT("a.b.c");
  EXPECT_EQ(wcsrchr(constant, TEXT('.')), constant + 3);
}

// A destination with more room than the tests tell the functions about, so that writing past the
// stated size lands in memory the test owns and can inspect.
struct Buffer {
  WCHAR chars[16];
  Buffer() {
    for (WCHAR& c : chars) c = kUntouched;
  }
  // The delegated constructor fills all 16 units first, then the text goes over the front. The
  // start text may hold at most 15 characters, since its terminator is copied as well.
  explicit Buffer(const WCHAR* start) : Buffer() {
    for (size_t i = 0;; ++i) {
      chars[i] = start[i];
      // Tested after the copy, so that the terminator gets into the buffer too.
      if (start[i] == 0) break;
    }
  }
  // Looks at the units from the index to the end of the array. With index 5, units 5 to 15 must
  // still hold the fill; an index of 16 or more is true without a look.
  bool UntouchedFrom(size_t index) const {
    for (size_t i = index; i < 16; ++i)
      if (chars[i] != kUntouched) return false;
    return true;
  }
};

// The secure copies: a result code, and the destination either complete, cut
// with _TRUNCATE, or emptied; nothing written beyond its size.
struct SecureCase {
  const char* what;
  const WCHAR* start;  // the destination before the call
  // The capacity told to the function, counted in characters and including the terminator; it is
  // smaller than the real 16.
  size_t size;
  const WCHAR* src;
  // The rows for wcscpy_s and wcscat_s set it to 0 and do not use it.
  size_t count;        // for the n forms
  errno_t result;
  const WCHAR* after;
};

// Judges one secure call by its result code, the text up to the terminator and the guard units
// past the stated size. Units between the terminator and that size are not compared, so a function
// may leave anything there.
void ExpectSecure(const SecureCase& c, errno_t result, const Buffer& buffer) {
  SCOPED_TRACE(c.what);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(ToUtf8(buffer.chars), ToUtf8(c.after));
  EXPECT_TRUE(buffer.UntouchedFrom(c.size));
}

TEST(TextContract, SecureCopies) {
  // "abcd" and its terminator need exactly the 5 units given. "abcde" needs 6, so the call fails,
  // and the old "xy" must be gone rather than left in place.
  const SecureCase copies[] = {
      {"fits", TEXT(""), 5, TEXT("abcd"), 0, 0, TEXT("abcd")},
      {"one too long", TEXT("xy"), 5, TEXT("abcde"), 0, ERANGE, TEXT("")},
      {"null source", TEXT("xy"), 5, nullptr, 0, EINVAL, TEXT("")},
  };
  for (const SecureCase& c : copies) {
    // A new buffer for each row, so that neither text nor fill carries over from the row before.
    Buffer buffer(c.start);
    const errno_t result = wcscpy_s(buffer.chars, c.size, c.src);
    ExpectSecure(c, result, buffer);
  }

  // The copy takes the shorter of count and source length, plus a terminator. Five characters
  // would need 6 units where 4 are given: ERANGE and an emptied buffer. With _TRUNCATE the same
  // source is cut to the 3 characters that fit, and STRUNCATE reports the cut.
  const SecureCase counted[] = {
      {"count below the length", TEXT(""), 8, TEXT("abcdef"), 3, 0, TEXT("abc")},
      {"count above the length", TEXT(""), 8, TEXT("abc"), 6, 0, TEXT("abc")},
      {"count zero", TEXT("xy"), 8, TEXT("abc"), 0, 0, TEXT("")},
      {"too long for the buffer", TEXT("xy"), 4, TEXT("abcdef"), 5, ERANGE, TEXT("")},
      {"_TRUNCATE cuts", TEXT(""), 4, TEXT("abcdef"), _TRUNCATE, STRUNCATE, TEXT("abc")},
      {"_TRUNCATE, fits", TEXT(""), 4, TEXT("abc"), _TRUNCATE, 0, TEXT("abc")},
  };
  for (const SecureCase& c : counted) {
    Buffer buffer(c.start);
    const errno_t result = wcsncpy_s(buffer.chars, c.size, c.src, c.count);
    ExpectSecure(c, result, buffer);
  }
}

TEST(TextContract, SecureConcatenations) {
  // The size covers the whole destination, including the text already there: "ab", "cde" and the
  // terminator need 6 units, so size 6 fits and size 5 empties the buffer.
  const SecureCase appends[] = {
      {"fits", TEXT("ab"), 6, TEXT("cde"), 0, 0, TEXT("abcde")},
      {"one too long", TEXT("ab"), 5, TEXT("cde"), 0, ERANGE, TEXT("")},
      {"onto empty", TEXT(""), 5, TEXT("abcd"), 0, 0, TEXT("abcd")},
      {"null source", TEXT("ab"), 5, nullptr, 0, EINVAL, TEXT("")},
  };
  for (const SecureCase& c : appends) {
    Buffer buffer(c.start);
    const errno_t result = wcscat_s(buffer.chars, c.size, c.src);
    ExpectSecure(c, result, buffer);
  }

  // The count limits only what is appended. With _TRUNCATE and size 5, "ab" and the terminator
  // leave room for 2 more characters, hence "abcd". The fitting _TRUNCATE row uses size 6 because
  // Wine differs on the exact fit, which ConcatenationCornerCases covers.
  const SecureCase counted[] = {
      {"count below the length", TEXT("ab"), 8, TEXT("cdef"), 2, 0, TEXT("abcd")},
      {"count above the length", TEXT("ab"), 8, TEXT("cd"), 5, 0, TEXT("abcd")},
      {"too long for the buffer", TEXT("ab"), 5, TEXT("cdef"), 4, ERANGE, TEXT("")},
      {"_TRUNCATE cuts", TEXT("ab"), 5, TEXT("cdef"), _TRUNCATE, STRUNCATE, TEXT("abcd")},
      {"_TRUNCATE, fits", TEXT("ab"), 6, TEXT("cd"), _TRUNCATE, 0, TEXT("abcd")},
  };
  for (const SecureCase& c : counted) {
    Buffer buffer(c.start);
    const errno_t result = wcsncat_s(buffer.chars, c.size, c.src, c.count);
    ExpectSecure(c, result, buffer);
  }
}

TEST(TextContract, SecureFormsRefuseAMissingOrUnterminatedDestination) {
  EXPECT_EQ(wcscpy_s(nullptr, 5, TEXT("a")), EINVAL);
  Buffer buffer(TEXT("xy"));
  EXPECT_EQ(wcscpy_s(buffer.chars, 0, TEXT("a")), EINVAL);
  EXPECT_EQ(buffer.chars[0], TEXT('x'));  // nothing written into no room
  // No destination, no size and no count together ask for nothing, which counts as success even
  // with a null source.
  EXPECT_EQ(wcsncpy_s(nullptr, 0, nullptr, 0), 0);
}

TEST(TextContract, ConcatenationCornerCases) {
  if (UnderWine())
    GTEST_SKIP() << "Wine's msvcrt answers STRUNCATE for an exact fit with _TRUNCATE, EINVAL for "
                    "the empty call and ERANGE for an unterminated destination";
  Buffer exact(TEXT("ab"));
  // Two characters, two more and the terminator fill all 5 units. Nothing is cut, so the result is
  // 0 and not STRUNCATE.
  EXPECT_EQ(wcsncat_s(exact.chars, 5, TEXT("cd"), _TRUNCATE), 0);
  EXPECT_EQ(ToUtf8(exact.chars), "abcd");

  EXPECT_EQ(wcsncat_s(nullptr, 0, nullptr, 0), 0);

  Buffer full;
  // Fills the stated size without a terminator; the units after it are nonzero as well, so the end
  // of the text cannot be found within 4 units.
  for (size_t i = 0; i < 4; ++i) full.chars[i] = TEXT('a');
  EXPECT_EQ(wcscat_s(full.chars, 4, TEXT("b")), EINVAL);
  EXPECT_EQ(full.chars[0], 0);
  EXPECT_TRUE(full.UntouchedFrom(4));
}

TEST(TextContract, DuplicateIsAHeapCopy) {
  const WCHAR* original = TEXT("C:\\Data");
  WCHAR* copy = _wcsdup(original);
  ASSERT_NE(copy, nullptr);
  // Equal text at another address shows a real copy and not the same pointer handed back.
  EXPECT_NE(copy, original);
  EXPECT_EQ(wcscmp(copy, original), 0);
  // The caller owns the copy, which comes from the C heap and goes back with free.
  free(copy);
  EXPECT_EQ(_wcsdup(nullptr), nullptr);
}

// On Windows long has 32 bits, even in 64-bit programs, while 64-bit Linux gives it 64. The rows
// around 2147483647 and 4294967295 tell the two apart.
TEST(TextContract, NumberReadersKeepTheWindowsRangeOfLong) {
  struct Case {
    const WCHAR* text;
    int base;
    // Both expected values are wider than 32 bits, so a result from a 64-bit long would show as
    // different instead of being cut to match.
    long long signedValue;        // wcstol
    unsigned long long unsignedValue;  // wcstoul
    // Counts leading blanks and the sign: "  -42xyz" gives 2 + 1 + 2 = 5. It is 0 when no number
    // was read, and the end pointer then equals the start.
    size_t end;                   // characters read
    int signedError;
    int unsignedError;
  };
  // wcstoul accepts a minus sign and negates within 32 bits: -42 becomes 4294967296 - 42 =
  // 4294967254 without an error. "-2147483649" is too low for wcstol, yet its magnitude fits
  // wcstoul, which gives 2147483647. For "-99999999999" the magnitude is first held at 4294967295
  // and then negated, which leaves 1 along with ERANGE.
  const Case cases[] = {
      {TEXT("123"), 10, 123, 123, 3, 0, 0},
      {TEXT("  -42xyz"), 10, -42, 4294967254ULL, 5, 0, 0},
      {TEXT("+7"), 10, 7, 7, 2, 0, 0},
      {TEXT("0x1F"), 16, 31, 31, 4, 0, 0},
      {TEXT("0x1F"), 0, 31, 31, 4, 0, 0},
      {TEXT("017"), 0, 15, 15, 3, 0, 0},
      {TEXT("z"), 36, 35, 35, 1, 0, 0},
      {TEXT("2147483647"), 10, 2147483647, 2147483647, 10, 0, 0},
      {TEXT("2147483648"), 10, 2147483647, 2147483648ULL, 10, ERANGE, 0},
      {TEXT("-2147483648"), 10, -2147483647LL - 1, 2147483648ULL, 11, 0, 0},
      {TEXT("-2147483649"), 10, -2147483647LL - 1, 2147483647ULL, 11, ERANGE, 0},
      {TEXT("4294967295"), 10, 2147483647, 4294967295ULL, 10, ERANGE, 0},
      {TEXT("4294967296"), 10, 2147483647, 4294967295ULL, 10, ERANGE, ERANGE},
      {TEXT("99999999999999999999"), 10, 2147483647, 4294967295ULL, 20, ERANGE, ERANGE},
      {TEXT("-99999999999"), 10, -2147483647LL - 1, 1, 12, ERANGE, ERANGE},
      {TEXT("-1"), 10, -1, 4294967295ULL, 2, 0, 0},
      {TEXT("abc"), 10, 0, 0, 0, 0, 0},
      {TEXT("-"), 10, 0, 0, 0, 0, 0},
      {TEXT(""), 10, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text) + " base " + std::to_string(c.base));
    WCHAR* end = nullptr;
    // A successful read does not reset errno, so it has to be cleared before each call.
    errno = 0;
    EXPECT_EQ(static_cast<long long>(wcstol(c.text, &end, c.base)), c.signedValue);
    EXPECT_EQ(end, c.text + c.end);
    EXPECT_EQ(errno, c.signedError);
    // Cleared again because wcstol may just have set it: "2147483648" is out of range for wcstol
    // but not for wcstoul.
    errno = 0;
    end = nullptr;
    EXPECT_EQ(static_cast<unsigned long long>(wcstoul(c.text, &end, c.base)), c.unsignedValue);
    EXPECT_EQ(end, c.text + c.end);
    EXPECT_EQ(errno, c.unsignedError);
  }
}

}  // namespace
