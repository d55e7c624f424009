// UTF-8 conversion: exact for valid text, U+FFFD for what has no UTF-8 form.
#include "platform/posix/utf8.h"

#include <gtest/gtest.h>

#include "platform/posix/errors.h"

namespace {

using keslet::posix::Utf16ToUtf8;
using keslet::posix::Utf16ToUtf8Exactly;
using keslet::posix::Utf8ToUtf16;
using keslet::posix::Utf8ToUtf16Exactly;

// Checks the UTF-16 and UTF-8 conversions at three levels: the functions that put in U+FFFD, the
// Exactly variants that give std::nullopt instead, and the Win32 calls with their sizes and error
// codes. Expected bytes are spelled out as hex escapes beside the round trips, because an error
// made alike in both directions would cancel out in a round trip. FirstCodePoint is tested by
// itself, since its length tells how many bytes one invalid piece covers.
TEST(Utf8, ValidTextRoundTrips) {
  const std::u16string samples[] = {u"", u"report.doc", u"C:\\Date\\\u0219coal\u0103",
                                    u"\u65e5\u672c\u8a9e", u"\U0001F600 emoji", u"\u00e9\u20ac"};
  for (const auto& text : samples) {
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
  }
  EXPECT_EQ(Utf16ToUtf8(u"\u00e9\u20ac\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Utf8, UnpairedSurrogatesBecomeTheReplacementCharacter) {
  std::u16string lone_high = u"a";
  lone_high += char16_t(0xD800);
  lone_high += u"b";
  std::u16string lone_low(1, char16_t(0xDC00));
  // The literal is split because a hex escape takes every hex digit that follows it: unsplit, the
  // b would become part of \xBD.
  EXPECT_EQ(Utf16ToUtf8(lone_high), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Utf16ToUtf8(lone_low), "\xEF\xBF\xBD");
}

TEST(Utf8, InvalidSequencesReadAsReplacement) {
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");               // truncated
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");     // overlong lead is invalid
  // Three bytes give one replacement here, while C0 AF above gives two: the bytes of an encoded
  // surrogate count as one invalid piece.
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD");       // encoded surrogate
}

TEST(Utf8, ExactConversionsRefuseWhatTheOthersReplace) {
  EXPECT_EQ(Utf8ToUtf16Exactly("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"), u"\u00e9t\u00e9 \U0001F600");
  EXPECT_EQ(Utf8ToUtf16Exactly(""), u"");
  // F4 90 80 80 would decode to U+110000, one past the last code point, and x\x80y has a
  // continuation byte without a lead. One bad piece refuses the whole text, even after a valid a.
  for (std::string_view invalid : {"a\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "x\x80y"}) {
    EXPECT_EQ(Utf8ToUtf16Exactly(invalid), std::nullopt) << testing::PrintToString(std::string(invalid));
  }
  EXPECT_EQ(Utf16ToUtf8Exactly(u"\u00e9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
  for (char16_t lone : {char16_t(0xD800), char16_t(0xDFFF)}) {
    EXPECT_EQ(Utf16ToUtf8Exactly(std::u16string(u"a") + lone), std::nullopt);
  }
}

TEST(Utf8, StepsCoverEachInvalidSubpart) {
  struct Case {
    std::string_view text;
    size_t length;
    bool valid;
  };
  // The length is the number of bytes to step over, also for an invalid piece: E2 82 before an x
  // gives 2, which leaves the x for the next step.
  const Case cases[] = {
      {"a", 1, true},           {"\xC3\xA9x", 2, true},   {"\xF0\x9F\x98\x80", 4, true},
      {"\xFF", 1, false},      {"\xE2\x82", 2, false},   {"\xE2\x82x", 2, false},
      {"\xED\xA0\x80", 3, false}, {"\x80\x80", 1, false},
  };
  for (const Case& c : cases) {
    keslet::posix::CodePointStep step = keslet::posix::FirstCodePoint(c.text);
    EXPECT_EQ(step.length, c.length) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(step.valid, c.valid) << testing::PrintToString(std::string(c.text));
  }
}

TEST(Utf8, WideCharToMultiByteContract) {
  // Size query with -1 counts the terminator.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, nullptr, 0, nullptr, nullptr), 3);
  char buffer[8] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, buffer, sizeof buffer, nullptr, nullptr), 3);
  EXPECT_STREQ(buffer, "\xC3\xA9");

  SetLastError(0xdeadbeef);
  // With its terminator abcdef needs 7 bytes, and only 3 are offered.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"abcdef", -1, buffer, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  std::u16string bad(1, char16_t(0xD800));
  SetLastError(0xdeadbeef);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, bad.c_str(), 1, buffer, 8, nullptr,
                                nullptr),
            0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));

  SetLastError(0xdeadbeef);
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"a", -1, buffer, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Utf8, MultiByteToWideCharContract) {
  // With -1 the terminator counts, so one unit for the letter and one for the zero make 2. With
  // the explicit length 2 below, the same bytes give 1.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9", -1, nullptr, 0), 2);
  char16_t buffer[4] = {};
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9", 2, buffer, 4), 1);
  EXPECT_EQ(buffer[0], u'\u00e9');
  SetLastError(0xdeadbeef);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xFF", 1, buffer, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

}  // namespace
