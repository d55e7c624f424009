// UTF-8 conversion: exact for valid text, U+FFFD for what has no UTF-8 form.
#include "platform/posix/utf8.h"

#include <gtest/gtest.h>

#include "platform/posix/errors.h"

namespace {

using keslet::posix::Utf16ToUtf8;
using keslet::posix::Utf8ToUtf16;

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
  EXPECT_EQ(Utf16ToUtf8(lone_high), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Utf16ToUtf8(lone_low), "\xEF\xBF\xBD");
}

TEST(Utf8, InvalidSequencesReadAsReplacement) {
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");               // truncated
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");     // overlong lead is invalid
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD");       // encoded surrogate
}

TEST(Utf8, WideCharToMultiByteContract) {
  // Size query with -1 counts the terminator.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, nullptr, 0, nullptr, nullptr), 3);
  char buffer[8] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, buffer, sizeof buffer, nullptr, nullptr), 3);
  EXPECT_STREQ(buffer, "\xC3\xA9");

  SetLastError(0xdeadbeef);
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
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9", -1, nullptr, 0), 2);
  char16_t buffer[4] = {};
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9", 2, buffer, 4), 1);
  EXPECT_EQ(buffer[0], u'\u00e9');
  SetLastError(0xdeadbeef);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xFF", 1, buffer, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

}  // namespace
