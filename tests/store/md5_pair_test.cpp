/*
 * Checks that Md5Pair, fed two messages of equal length side by side, gives the digests that the
 * single Md5 engine gives for each. Each Add passes the next piece of both messages, Finish
 * returns the two digests in the order of the arguments, and Start readies the object for another
 * pair. Most expected values come from Md5 itself; the last test adds known digests.
 */
#include "store/md5_pair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/digest_text.h"
#include "store/md5.h"

namespace keslet {
namespace {

// Without the shifted term the bytes would repeat every 256. It adds one for each 512 bytes, so
// with factor 7 and offset 3 byte 0 is 3 and byte 512 is 4.
std::vector<BYTE> Pattern(size_t size, int factor, int offset) {
  std::vector<BYTE> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = BYTE(i * factor + offset + (i >> 9));
  return bytes;
}

std::string Text(const Md5Digest& digest) { return std::string(MakeDigestText(digest).view()); }

std::string SingleDigest(std::span<const BYTE> bytes) {
  Md5 md5;
  md5.Add(bytes);
  return Text(md5.Finish());
}

// Every length from 0 to 200 (the padding cases of the first three blocks)
// and the lengths around the 64 KiB of a transfer buffer (every remainder
// modulo 64 there), each fed whole and split where a block or the padding
// changes. The single engine's digests of each prefix come from a copy of
// one running Md5.
TEST(Md5PairTest, GivesTheSingleEngineDigestsOfBothMessages) {
  const size_t kLongest = 65536 + 65;
  const std::vector<BYTE> first = Pattern(kLongest, 7, 3);
  const std::vector<BYTE> second = Pattern(kLongest, 13, 91);
  Md5 runningFirst, runningSecond;
  Md5Pair pair;
  for (size_t length = 0; length <= kLongest; ++length) {
    if (length > 0) {
      // This comes before the skip below, so the running engines take in the bytes of skipped
      // lengths too and stay in step with length.
      runningFirst.Add(std::span<const BYTE>(first).subspan(length - 1, 1));
      runningSecond.Add(std::span<const BYTE>(second).subspan(length - 1, 1));
    }
    // True from 65,471 up to the longest length, 65,601, which is 131 lengths and so more than two
    // blocks' worth.
    bool aroundTheBuffer = length + 65 >= 65536;
    if (length > 200 && !aroundTheBuffer) continue;
    // Finishes a copy, because the running engine still has to take the bytes of the longer
    // prefixes.
    const std::string expectedFirst = Text(Md5(runningFirst).Finish());
    const std::string expectedSecond = Text(Md5(runningSecond).Finish());
    const std::vector<size_t> splits =
        aroundTheBuffer ? std::vector<size_t>{0, 64, length / 2}
                        : std::vector<size_t>{0, 1, 55, 63, 64, 65, length / 2, length};
    for (size_t split : splits) {
      // Drops splits beyond the message: length 10 leaves 0, 1, 5 and 10.
      if (split > length) continue;
      std::span<const BYTE> a = std::span<const BYTE>(first).first(length);
      std::span<const BYTE> b = std::span<const BYTE>(second).first(length);
      pair.Start();
      pair.Add(a.first(split), b.first(split));
      // An empty piece between the two parts must not change either digest.
      pair.Add(std::span<const BYTE>(), std::span<const BYTE>());
      pair.Add(a.subspan(split), b.subspan(split));
      std::array<Md5Digest, 2> digests = pair.Finish();
      ASSERT_EQ(Text(digests[0]), expectedFirst) << length << " split at " << split;
      ASSERT_EQ(Text(digests[1]), expectedSecond) << length << " split at " << split;
    }
  }
}

TEST(Md5PairTest, MatchesTheRfc1321SuiteInEitherPlace) {
  const std::string a = "message digest";
  const std::string b = "abcdefghijklmn";
  Md5Pair pair;
  // Both texts have 14 characters. No Start comes first, as a new pair is ready to use.
  pair.Add({reinterpret_cast<const BYTE*>(a.data()), a.size()},
           {reinterpret_cast<const BYTE*>(b.data()), b.size()});
  std::array<Md5Digest, 2> digests = pair.Finish();
  EXPECT_EQ(Text(digests[0]), "F96B697D7CB7938D525A2F31AAF161D0");
  EXPECT_EQ(Text(digests[1]), SingleDigest({reinterpret_cast<const BYTE*>(b.data()), b.size()}));

  // Start clears the finished pair, and with nothing added both digests are that of the empty
  // message.
  pair.Start();
  digests = pair.Finish();
  EXPECT_EQ(Text(digests[0]), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(Text(digests[1]), "D41D8CD98F00B204E9800998ECF8427E");
}

}  // namespace
}  // namespace keslet
