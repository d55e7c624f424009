// The stand-in's own decisions in text, formatting and scanning: where the
// CRT's answer is an invalid-parameter report or a code page, and what Wine's
// msvcrt cannot show.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/temp_dir.h"

namespace {

using keslet::WideString;
using keslet::WideStringView;
using keslet::testing::ToUtf8;

TEST(TextPosix, NarrowTextIsUtf8) {
  WCHAR buffer[32];
  // The count is in wide characters, not bytes: the five bytes of "caf\xc3\xa9" become four
  // characters and the three bytes of "\xe4\xb8\xad" one, so 4 + 1 and four brackets make 9.
  ASSERT_EQ(_snwprintf(buffer, 31, TEXT("[%hs][%S]"), "caf\xc3\xa9", "\xe4\xb8\xad"), 9);
  EXPECT_EQ(WideString(buffer), WideString(TEXT("[caf\x00e9][\x4e2d]")));
  // The width counts the characters written, the precision the bytes read.
  ASSERT_EQ(_snwprintf(buffer, 31, TEXT("[%6hs][%.4hs]"), "\xc3\xa9", "caf\xc3\xa9"), 14);
  // Five spaces pad the one decoded character to width 6. Precision 4 stops inside the two-byte
  // sequence, and the cut half becomes U+FFFD: 6 + 4 + 4 brackets = 14.
  EXPECT_EQ(WideString(buffer), WideString(TEXT("[     \x00e9][caf\xfffd]")));
  // Both values are single bytes that form no complete UTF-8 sequence, so each yields one
  // replacement character.
  ASSERT_EQ(_snwprintf(buffer, 31, TEXT("[%C][%hs]"), 0xE9, "\xff"), 6);
  EXPECT_EQ(WideString(buffer), WideString(TEXT("[\xfffd][\xfffd]")));
}

TEST(TextPosix, PercentNIsRefused) {
  WCHAR buffer[16] = {};
  int count = 0;
  errno = 0;
  // Honouring %n would store 2, the length of "ab", through the pointer. The zero checked below
  // proves that nothing was stored.
  EXPECT_EQ(_snwprintf(buffer, 15, TEXT("ab%n"), &count), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(_scwprintf(TEXT("%n"), &count), -1);
  EXPECT_EQ(swprintf_s(buffer, 16, TEXT("ab%n"), &count), -1);
  // swprintf_s must leave an empty string on failure, not the "ab" that precedes the refused
  // conversion.
  EXPECT_EQ(buffer[0], 0);
}

TEST(TextPosix, FormattingRefusesInvalidParameters) {
  // The marker tells an untouched buffer, which still starts with x, from one that a failing call
  // emptied.
  WCHAR buffer[8] = {TEXT('x'), 0};
  errno = 0;
  EXPECT_EQ(_snwprintf(nullptr, 5, TEXT("a")), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(_snwprintf(buffer, 8, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(_scwprintf(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(swprintf_s(nullptr, 8, TEXT("a")), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(swprintf_s(buffer, 0, TEXT("a")), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(buffer[0], TEXT('x'));  // no room: nothing written
  errno = 0;
  EXPECT_EQ(swprintf_s(buffer, 8, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(buffer[0], 0);
  errno = 0;
  // A null buffer is accepted only together with a zero size and a zero count. With a size of 4,
  // as in the next call, it is an error.
  EXPECT_EQ(_snwprintf_s(nullptr, 0, 0, TEXT("a")), 0);
  EXPECT_EQ(_snwprintf_s(nullptr, 4, _TRUNCATE, TEXT("a")), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(TextPosix, HugeFieldsNeverWritePastTheBuffer) {
  WCHAR buffer[6];
  // The fill pattern shows which elements a call has written.
  for (WCHAR& c : buffer) c = 0x2A2A;
  // The padding alone exceeds the limit of 4, so the call returns -1 after filling elements 0 to 3
  // with spaces. Element 4 must keep the pattern.
  EXPECT_EQ(_snwprintf(buffer, 4, TEXT("%*d"), 1000000, 1), -1);
  EXPECT_EQ(buffer[3], TEXT(' '));
  EXPECT_EQ(buffer[4], 0x2A2A);
  // A text longer than an int can count fails instead of wrapping.
  EXPECT_EQ(_scwprintf(TEXT("%2147483647d%2147483647d"), 1, 2), -1);
  EXPECT_EQ(_scwprintf(TEXT("%999999999999d"), 1), -1);
  // 1 << 30 digits still fit in an int, so this large count is returned, not refused.
  EXPECT_EQ(_scwprintf(TEXT("%.*d"), 1 << 30, 1), 1 << 30);
}

TEST(TextPosix, LongFloatingPointNumbers) {
  WCHAR buffer[400];
  const int length = _snwprintf(buffer, 399, TEXT("%f|%e|%8.1f"), 1e300, 1e-300, -INFINITY);
  // 1e300 has 301 integer digits, and the point with six decimals makes 308. "1.000000e-300" has
  // 13 characters, and "-inf" is padded to 8.
  ASSERT_EQ(length, 308 + 1 + 13 + 1 + 8);
  const std::string text = keslet::testing::ToUtf8(WideStringView(buffer, static_cast<size_t>(length)));
  EXPECT_EQ(text.substr(0, 4), "1000");
  EXPECT_EQ(text.substr(301), ".000000|1.000000e-300|    -inf");
}

TEST(TextPosix, FormattingLeavesTheLastErrorAlone) {
  WCHAR buffer[8];
  SetLastError(0xdeadbeef);
  _snwprintf(buffer, 8, TEXT("%hs%s"), "\xc3\xa9", TEXT("x"));
  EXPECT_EQ(GetLastError(), 0xdeadbeefu);
}

TEST(TextPosix, ScanningRefusesInvalidParametersAndStopsAtUnknownConversions) {
  int value = -1;
  errno = 0;
  EXPECT_EQ(swscanf_s(nullptr, TEXT("%d"), &value), EOF);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(swscanf_s(TEXT("5"), nullptr, &value), EOF);
  EXPECT_EQ(errno, EINVAL);
  // %s and the like are not read by the stand-in: the scan ends there.
  EXPECT_EQ(swscanf_s(TEXT("5 abc 6"), TEXT("%d %s %d"), &value, nullptr, 0u, &value), 1);
  // The last %d has the same target, so a scan that went on would have left 6 here.
  EXPECT_EQ(value, 5);
}

// Turns variable arguments into the va_list that vswscanf_s takes.
int ScanList(const WCHAR* input, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = vswscanf_s(input, format, args);
  va_end(args);
  return result;
}

// mingw's msvcrt has no vswscanf_s, so only the stand-in offers it.
TEST(TextPosix, ScanningFromAVaList) {
  long long size = 0;
  unsigned attributes = 0;
  EXPECT_EQ(ScanList(TEXT("4096 32"), TEXT("%lld %u"), &size, &attributes), 2);
  EXPECT_EQ(size, 4096);
  EXPECT_EQ(attributes, 32u);
}

TEST(TextPosix, NumberReadersRefuseAnInvalidBase) {
  const WCHAR* text = TEXT("12");
  WCHAR* end = nullptr;
  errno = 0;
  // Base 1 lies below the smallest valid base, 2, and 37 below lies above the largest, 36. With
  // nothing read, end must point back to the start of the text.
  EXPECT_EQ(wcstol(text, &end, 1), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(end, text);
  errno = 0;
  EXPECT_EQ(wcstoul(text, &end, 37), 0u);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
