#include "store/md5_pair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/digest_text.h"
#include "store/md5.h"

namespace keslet {
namespace {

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
// and the lengths around the 64 KiB of a transfer buffer, each fed whole and
// split where a block or the padding changes.
std::vector<size_t> Lengths() {
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 200; ++length) lengths.push_back(length);
  for (size_t length = 65536 - 130; length <= 65536 + 130; ++length) lengths.push_back(length);
  return lengths;
}

TEST(Md5PairTest, GivesTheSingleEngineDigestsOfBothMessages) {
  Md5Pair pair;
  for (size_t length : Lengths()) {
    const std::vector<BYTE> first = Pattern(length, 7, 3);
    const std::vector<BYTE> second = Pattern(length, 13, 91);
    const std::string expectedFirst = SingleDigest(first);
    const std::string expectedSecond = SingleDigest(second);
    for (size_t split : {size_t(0), size_t(1), size_t(55), size_t(63), size_t(64), size_t(65),
                         length / 2, length}) {
      if (split > length) continue;
      pair.Start();
      pair.Add(std::span<const BYTE>(first).first(split), std::span<const BYTE>(second).first(split));
      pair.Add(std::span<const BYTE>(), std::span<const BYTE>());
      pair.Add(std::span<const BYTE>(first).subspan(split), std::span<const BYTE>(second).subspan(split));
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
  pair.Add({reinterpret_cast<const BYTE*>(a.data()), a.size()},
           {reinterpret_cast<const BYTE*>(b.data()), b.size()});
  std::array<Md5Digest, 2> digests = pair.Finish();
  EXPECT_EQ(Text(digests[0]), "F96B697D7CB7938D525A2F31AAF161D0");
  EXPECT_EQ(Text(digests[1]), SingleDigest({reinterpret_cast<const BYTE*>(b.data()), b.size()}));

  pair.Start();
  digests = pair.Finish();
  EXPECT_EQ(Text(digests[0]), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(Text(digests[1]), "D41D8CD98F00B204E9800998ECF8427E");
}

}  // namespace
}  // namespace keslet
