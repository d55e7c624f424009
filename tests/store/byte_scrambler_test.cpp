#include "store/byte_scrambler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace keslet {
namespace {

std::vector<BYTE> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<BYTE> RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<BYTE> bytes(size);
  for (BYTE& b : bytes) b = BYTE(random());
  return bytes;
}

// Applies one direction to `bytes` in chunks of the given sizes (the last one
// repeated), as a reader or writer with that chunking would.
template <class Direction>
void InChunks(std::vector<BYTE>& bytes, const std::vector<size_t>& chunks, Direction direction) {
  ByteScrambler scrambler;
  size_t offset = 0;
  for (size_t i = 0; offset < bytes.size(); ++i) {
    // The index stops at the last entry and the size at what is left: {100000, 99999} over 200000
    // bytes gives 100000, 99999 and 1. The list must not be empty, and a last entry of 0 would
    // never end the loop.
    size_t size = std::min(chunks[std::min(i, chunks.size() - 1)], bytes.size() - offset);
    direction(scrambler, std::span<BYTE>(bytes.data() + offset, size));
    offset += size;
  }
}

void Forward(ByteScrambler& s, std::span<BYTE> b) { s.Forward(b); }
void Inverse(ByteScrambler& s, std::span<BYTE> b) { s.Inverse(b); }

// Computed independently from the format's four constants; if this changes,
// every data file already written becomes unreadable.
TEST(ByteScramblerTest, ForwardMatchesTheStoredFormat) {
  std::vector<BYTE> zeros(16, 0);
  ByteScrambler scrambler;
  scrambler.Forward(zeros);
  // A zero byte comes out as the sum of the two keys, so neighbours differ by a constant 0x70
  // modulo 256: 0xF2 + 0x70 = 0x162, stored as 0x62.
  EXPECT_EQ(zeros, (std::vector<BYTE>{0x12, 0x82, 0xF2, 0x62, 0xD2, 0x42, 0xB2, 0x22, 0x92, 0x02,
                                      0x72, 0xE2, 0x52, 0xC2, 0x32, 0xA2}));

  std::vector<BYTE> text = Bytes("report.doc contents");
  // The 16 zeros have moved the keys on; without the reset this text would start at position 16.
  scrambler.Reset();
  scrambler.Forward(text);
  EXPECT_EQ(text, (std::vector<BYTE>{0xC0, 0xE7, 0x22, 0x4D, 0xA0, 0xCE, 0xD0, 0x3E, 0x7B, 0xA5,
                                     0x92, 0x01, 0x33, 0x68, 0xA6, 0xFF, 0x2C, 0x56, 0x83}));
}

TEST(ByteScramblerTest, EveryChunkingGivesTheSameBytesAndInverseRestoresThem) {
  const std::vector<BYTE> original = RandomBytes(200000, 7);
  std::vector<BYTE> whole = original;
  InChunks(whole, {whole.size()}, Forward);
  EXPECT_NE(whole, original);

  const std::vector<std::vector<size_t>> chunkings = {
      {1}, {3, 5, 7}, {255, 256, 257}, {65536}, {65535, 1, 65536}, {100000, 99999}};
  for (const auto& chunks : chunkings) {
    std::vector<BYTE> scrambled = original;
    InChunks(scrambled, chunks, Forward);
    EXPECT_EQ(scrambled, whole) << "forward chunks starting " << chunks[0];
    InChunks(scrambled, chunks, Inverse);
    EXPECT_EQ(scrambled, original) << "inverse chunks starting " << chunks[0];
  }
  // The reader's chunking need not be the writer's.
  std::vector<BYTE> restored = whole;
  InChunks(restored, {4093}, Inverse);
  EXPECT_EQ(restored, original);
}

// The format's definition, a byte at a time: what every faster form of the
// scrambler must give. `advance` bytes have passed through the keys before.
std::vector<BYTE> ScrambledByTheDefinition(std::span<const BYTE> plain, size_t advance) {
  BYTE key1 = BYTE(scrambler_format::kInitialKey1 + advance * scrambler_format::kKey1Increment);
  BYTE key2 = BYTE(scrambler_format::kInitialKey2 + advance * scrambler_format::kKey2Increment);
  std::vector<BYTE> stored;
  for (BYTE byte : plain) {
    stored.push_back(BYTE((byte ^ key1) + key2));
    key1 = BYTE(key1 + scrambler_format::kKey1Increment);
    key2 = BYTE(key2 + scrambler_format::kKey2Increment);
  }
  return stored;
}

// Lengths on both sides of every size the scrambler works in (16 and 64
// bytes, the keys' period of 256, the 4 KiB piece and the 64 KiB buffer),
// from every key state within the first rounds and at buffer addresses of
// every alignment, into another buffer and in place, in both directions; the
// keys after each call are checked through the bytes of the next one.
TEST(ByteScramblerTest, EveryLengthKeyStateAndAlignmentGivesTheDefinitionsBytes) {
  std::vector<size_t> lengths;
  for (size_t block : {size_t(16), size_t(64), size_t(256), size_t(4096), size_t(65536)}) {
    for (size_t length = block - 17; length <= block + 17; ++length) lengths.push_back(length);
  }
  for (size_t length = 0; length < 16; ++length) lengths.push_back(length);
  const std::vector<BYTE> plain = RandomBytes(65536 + 17 + 64 + 16, 11);
  const std::vector<size_t> advances = {0, 1, 15, 16, 17, 63, 64, 65, 127, 200, 255, 256, 257};
  for (size_t advance : advances) {
    for (size_t alignment : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(15)}) {
      for (size_t length : lengths) {
        SCOPED_TRACE("advance " + std::to_string(advance) + ", alignment " + std::to_string(alignment) +
                     ", length " + std::to_string(length));
        const std::span<const BYTE> in = std::span<const BYTE>(plain).subspan(alignment, length);
        const std::span<const BYTE> next = std::span<const BYTE>(plain).subspan(alignment + length, 5);
        const std::vector<BYTE> expected = ScrambledByTheDefinition(in, advance);
        const std::vector<BYTE> expectedNext = ScrambledByTheDefinition(next, advance + length);
        std::vector<BYTE> lead(advance);
        ByteScrambler keys;
        keys.Forward(lead);

        ByteScrambler copying = keys;
        std::vector<BYTE> out(alignment + length + 5);
        copying.Forward(in, std::span<BYTE>(out).subspan(alignment, length));
        copying.Forward(next, std::span<BYTE>(out).subspan(alignment + length, 5));
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + alignment));
        ASSERT_TRUE(std::equal(expectedNext.begin(), expectedNext.end(), out.begin() + alignment + length));

        ByteScrambler inPlace = keys;
        std::vector<BYTE> buffer(plain.begin(), plain.begin() + alignment + length + 5);
        inPlace.Forward(std::span<BYTE>(buffer).subspan(alignment, length));
        inPlace.Forward(std::span<BYTE>(buffer).subspan(alignment + length, 5));
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin() + alignment));
        ASSERT_TRUE(std::equal(expectedNext.begin(), expectedNext.end(), buffer.begin() + alignment + length));

        ByteScrambler reading = keys;
        std::vector<BYTE> restored(alignment + length);
        reading.Inverse(std::span<const BYTE>(buffer).subspan(alignment, length),
                        std::span<BYTE>(restored).subspan(alignment));
        reading.Inverse(std::span<BYTE>(buffer).subspan(alignment + length, 5));
        ASSERT_TRUE(std::equal(in.begin(), in.end(), restored.begin() + alignment));
        ASSERT_TRUE(std::equal(next.begin(), next.end(), buffer.begin() + alignment + length));
      }
    }
  }
}

TEST(ByteScramblerTest, ResetRestartsTheKeysAndEmptySpansChangeNothing) {
  std::vector<BYTE> first = Bytes("same contents"), second = first;
  ByteScrambler scrambler;
  scrambler.Forward(first);
  scrambler.Forward(std::span<BYTE>());
  scrambler.Reset();
  scrambler.Forward(second);
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace keslet
