/*
 * Checks a Base64 encoder and decoder against known texts, against buffers with guard bytes and in
 * a round trip over lengths 0 to 300. The table tests go through two helpers that give each call a
 * fresh buffer; the other tests call the codec directly to see which bytes it touches. Both
 * directions clear more of the output than the result needs, so buffers must be sized by that rule
 * and not by the returned length. That length leaves out the terminating NUL of encoded text.
 */
#include "store/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace keslet {
namespace {

constexpr char kUntouched = '\x55';

std::string Encoded(const std::string& input) {
  // Room for every length: 4 characters per started group of 3 bytes, CR LF and NUL stay within
  // twice the input plus 8. One byte, for instance, needs 7 of the 10.
  std::vector<char> out(2 * input.size() + 8, kUntouched);
  CBase64 codec;
  int length = codec.Encode(reinterpret_cast<const BYTE*>(input.data()), int(input.size()), out.data());
  EXPECT_EQ(out[size_t(length)], '\0');
  return std::string(out.data(), size_t(length));
}

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

struct DecodeResult {
  int result;
  // Kept apart from the result, because a refused text returns 0 and may still have left bytes in
  // the buffer. Zero bytes at the end cannot be seen this way.
  std::string written;  // the buffer's bytes up to the last nonzero one
};

DecodeResult Decoded(const std::string& text) {
  // The text length plus one is exactly what Decode zeroes.
  std::vector<BYTE> out(text.size() + 1, 0);
  CBase64 codec;
  int result = codec.Decode(text.c_str(), int(text.size()), out.data());
  std::string written(out.begin(), out.end());
  // If all bytes are zero the search returns npos, and npos + 1 wraps to 0, so the whole string is
  // erased.
  written.erase(written.find_last_not_of('\0') + 1);
  return {result, written};
}

TEST(Base64Test, EncodesStandardBase64OnOneLineEndingInCrLf) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\r\n"},
      {"f", "Zg==\r\n"},
      {"fo", "Zm8=\r\n"},
      {"foo", "Zm9v\r\n"},
      {"foob", "Zm9vYg==\r\n"},
      {"fooba", "Zm9vYmE=\r\n"},
      {"foobar", "Zm9vYmFy\r\n"},
      {std::string("\x00\xFF\xFE\x80\x7F", 5), "AP/+gH8=\r\n"},
      {std::string(60, '\xFB'), Repeat("+/v7", 20) + "\r\n"},  // 60 bytes, still one line
  };
  for (const auto& [input, text] : cases) EXPECT_EQ(Encoded(input), text) << input.size() << " bytes";
}

TEST(Base64Test, EncodeOfNullLeavesTheBufferAndEncodeZeroesTwiceTheLength) {
  CBase64 codec;
  std::vector<char> out(40, kUntouched);
  EXPECT_EQ(codec.Encode(nullptr, 10, out.data()), 0);
  EXPECT_EQ(out, std::vector<char>(40, kUntouched));

  // 10 bytes: 16 characters, CR LF and the NUL fill 19 bytes; the 20th is
  // zeroed as part of 2 * length, and nothing after it is touched.
  const BYTE input[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(codec.Encode(input, 10, out.data()), 18);
  EXPECT_EQ(out[19], '\0');
  EXPECT_EQ(out[20], kUntouched);

  EXPECT_EQ(codec.Encode(input, -1, out.data()), 0);
  // Still the first character of the previous encoding: the top six bits of byte 1 are zero, which
  // is 'A'. A negative length wrote nothing here.
  EXPECT_EQ(out[0], 'A');
}

TEST(Base64Test, DecodesAsTheStoredFormatRequires) {
  struct Case {
    const char* what;
    std::string text;
    int result;
    std::string written;
  };
  // "Zm9vYm" gives 3 bytes from the first four characters; the last two carry 12 bits, of which 8
  // make one byte and 4 are dropped. 0xDA without bit 7 is 0x5A, 'Z', but CR with bit 7 is
  // refused. A refused character makes the result 0, while the groups before it stay written.
  const Case cases[] = {
      {"with CR LF", "Zm9vYmFy\r\n", 6, "foobar"},
      {"CR and LF anywhere", "\nZm\r9v\r\nYm\nFy", 6, "foobar"},
      {"= in the middle", "Zm=9vY==mFy", 6, "foobar"},
      {"padding", "Zm9vYmE=", 5, "fooba"},
      {"pending bits dropped", "Zm9vYm", 4, "foob"},
      {"bit 7 ignored", "\xDAm9\xF6", 3, "foo"},
      {"= with bit 7", "Zm\xBD" "9v", 3, "foo"},
      {"space", "Zm9v YmFy", 0, "foo"},
      {"tab", "\tZm9v", 0, ""},
      {"other character", "Zm9v-", 0, "foo"},
      {"CR with bit 7", "Zm9v\x8D", 0, "foo"},
      {"only line ends", "\r\n", 0, ""},
      {"only padding", "====", 0, ""},
      {"empty", "", 0, ""},
  };
  for (const Case& c : cases) {
    DecodeResult decoded = Decoded(c.text);
    EXPECT_EQ(decoded.result, c.result) << c.what;
    EXPECT_EQ(decoded.written, c.written) << c.what;
  }
}

TEST(Base64Test, DecodeStopsAtTheLengthOrTheNulAndZeroesTheTextLengthPlusOne) {
  CBase64 codec;
  std::vector<BYTE> out(16, BYTE(kUntouched));
  EXPECT_EQ(codec.Decode("Zm9vYmFy", 4, out.data()), 3);
  // Four characters give 3 bytes, and 4 + 1 = 5 bytes are zeroed first, so two zeros follow "foo"
  // and the sixth byte keeps its fill.
  EXPECT_EQ(std::string(out.begin(), out.begin() + 5), std::string("foo\0\0", 5));
  EXPECT_EQ(out[5], BYTE(kUntouched));

  // The NUL ends the text before the stated 9 characters, so only "Zg==" is decoded.
  EXPECT_EQ(codec.Decode("Zg==\0Zm9v", 9, out.data()), 1);
  EXPECT_EQ(out[0], BYTE('f'));

  EXPECT_EQ(codec.Decode(nullptr, 4, out.data()), 0);
  EXPECT_EQ(codec.Decode("Zm9v", 4, nullptr), 0);
  EXPECT_EQ(codec.Decode("Zm9v", 0, out.data()), 0);
}

TEST(Base64Test, DecodeOfEncodeGivesBackEveryLength) {
  // A fixed seed gives the same bytes in every run, so a failing length can be repeated.
  std::mt19937 random(11);
  CBase64 codec;  // one object for every call
  for (int length = 0; length <= 300; ++length) {
    std::vector<BYTE> input(static_cast<size_t>(length));
    for (BYTE& b : input) b = BYTE(random());
    // Exactly the buffer the contract asks for, with a guard after it.
    size_t bound = std::max<size_t>(2 * size_t(length), 4 * ((size_t(length) + 2) / 3) + 3);
    // The larger need decides: 1 byte takes max(2, 7) = 7 characters, 300 bytes take max(600, 403)
    // = 600.
    std::vector<char> text(bound + 16, kUntouched);
    const BYTE none = 0;  // an empty vector's data() may be null, which Encode refuses
    int textLength = codec.Encode(length == 0 ? &none : input.data(), length, text.data());
    // The returned length includes CR LF but not the NUL.
    ASSERT_EQ(textLength, 4 * ((length + 2) / 3) + 2) << length;
    EXPECT_EQ(std::string(text.begin() + long(bound), text.end()), std::string(16, kUntouched));

    std::vector<BYTE> output(size_t(textLength) + 1);
    ASSERT_EQ(codec.Decode(text.data(), textLength, output.data()), length) << length;
    output.resize(size_t(length));
    EXPECT_EQ(output, input) << length;
  }
}

TEST(Base64Test, ServesThroughItsInterface) {
  CBase64 codec;
  CDecEnc& codecInterface = codec;
  // 57 bytes would make a line of 76 characters, yet Encode does not break lines, as the 60-byte
  // row above shows.
  EXPECT_EQ(codecInterface.GetBytesPerLine(), 57);
  char text[8];
  EXPECT_EQ(codecInterface.Encode(reinterpret_cast<const BYTE*>("foo"), 3, text), 6);
  BYTE bytes[8];
  EXPECT_EQ(codecInterface.Decode(text, 6, bytes), 3);
}

}  // namespace
}  // namespace keslet
