/*
 * Pins the scrambler's output to fixed bytes and checks that a byte's result depends on its
 * position in the stream, not on how the stream is cut into calls. A scrambler object carries
 * running keys from one call to the next, so InChunks pushes a whole buffer through one object,
 * and Reset has to come between two independent buffers. Both directions work in place, so the
 * tests keep an untouched copy to compare with.
 */
#include "store/byte_scrambler.h"

#include <gtest/gtest.h>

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
