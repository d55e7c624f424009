/*
 * Checks the text form of MD5 digests and the list that keeps such texts sorted. The tests fill a
 * DigestList through Insert and read it through Join, which strings the texts together in
 * ascending order with no separator. Duplicates are kept, and count and capacity show how the
 * storage grows and is given up.
 */
#include "store/digest_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace keslet {
namespace {

// Expects exactly 32 characters, as the copy does not check the length.
DigestText TextOf(const std::string& hex) {
  DigestText text;
  std::copy(hex.begin(), hex.end(), text.chars.begin());
  return text;
}

TEST(DigestTextTest, IsUppercaseHexHighNibbleFirstWithANul) {
  Md5Digest digest = {0x00, 0x1F, 0xA0, 0x01, 0x23, 0x45, 0x67, 0x89,
                      0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x10};
  DigestText text = MakeDigestText(digest);
  EXPECT_EQ(std::string(text.c_str()), "001FA00123456789ABCDEFFEDCBA9810");
  EXPECT_EQ(text.chars[32], '\0');
}

TEST(DigestListTest, KeepsAscendingOrderWithEqualTextsInInsertionOrder) {
  const std::string a = "A" + std::string(31, '0');
  const std::string b = "B" + std::string(31, '1');
  DigestList list;
  list.Insert(TextOf(b));
  list.Insert(TextOf(a));
  list.Insert(TextOf(b));
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(list.Join(), a + b + b);
  // Three texts of 32 characters each; their closing NULs are not joined in.
  EXPECT_EQ(list.Join().size(), 96u);
}

TEST(DigestListTest, OrdersByUnsignedBytesLikeAStableSort) {
  // The fixed seed gives the same digests on each run, so a failure can be repeated.
  std::mt19937 random(3);
  std::vector<std::string> texts;
  DigestList list;
  for (int i = 0; i < 200; ++i) {
    Md5Digest digest{};
    digest[0] = BYTE(random() % 4);  // many ties on the first characters
    for (size_t j = 1; j < digest.size(); ++j) digest[j] = BYTE(random() % 3);
    DigestText text = MakeDigestText(digest);
    texts.emplace_back(text.view());
    list.Insert(text);
  }
  // std::string compares characters as unsigned bytes, which makes this sort a fair reference for
  // the list's order.
  std::stable_sort(texts.begin(), texts.end());
  std::string expected;
  for (const std::string& text : texts) expected += text;
  EXPECT_EQ(list.Join(), expected);
}

TEST(DigestListTest, GrowsByDoublingFromTwoAndClearReleasesEverything) {
  DigestList list;
  EXPECT_EQ(list.Join(), "");
  // The first insert allocates two places, and a full list doubles: the fifth text finds 4 of 4
  // used and makes 8, the ninth makes 16.
  const std::pair<int, int> countAndCapacity[] = {{1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {9, 16}};
  int inserted = 0;
  for (const auto& [count, capacity] : countAndCapacity) {
    while (inserted < count) {
      list.Insert(MakeDigestText(Md5Digest{BYTE(inserted)}));
      ++inserted;
    }
    EXPECT_EQ(list.count(), count);
    EXPECT_EQ(list.capacity(), capacity) << "after " << count;
  }
  list.Clear();
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.capacity(), 0);
  EXPECT_EQ(list.Join(), "");
  // The list must still take texts after Clear has dropped its storage.
  list.Insert(MakeDigestText(Md5Digest{}));
  EXPECT_EQ(list.Join(), std::string(32, '0'));
}

}  // namespace
}  // namespace keslet
