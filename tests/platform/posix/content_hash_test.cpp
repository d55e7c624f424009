// The content hash that tells whether a file still holds the bytes read before.
#include "platform/posix/content_hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using keslet::posix::ContentHash;

uint64_t HashInPieces(std::string_view bytes, size_t piece) {
  ContentHash hash;
  for (size_t at = 0; at < bytes.size(); at += piece) hash.Add(bytes.substr(at, piece));
  return hash.Value();
}

TEST(ContentHash, TheSameHoweverTheBytesArrive) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 37);
  const uint64_t whole = HashInPieces(bytes, bytes.size());
  for (size_t piece : {1, 3, 7, 8, 9, 64, 999}) {
    EXPECT_EQ(HashInPieces(bytes, piece), whole) << piece;
  }
  ContentHash empty;
  empty.Add("");
  EXPECT_EQ(empty.Value(), ContentHash().Value());
}

TEST(ContentHash, ApartForTextsThatDifferLittle) {
  // Edits a registry file may see: one byte changed, one more NUL, one less.
  const std::string base = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keslet\\Drives\\D:]\n\"Path\"=\"/srv/d\"\n";
  std::set<uint64_t> seen;
  std::set<std::string> texts = {"", std::string(1, '\0'), std::string(2, '\0'), std::string(8, '\0'),
                                 std::string(9, '\0'), base, base + '\0', base.substr(0, base.size() - 1)};
  for (size_t i = 0; i < base.size(); ++i) {
    std::string edited = base;
    edited[i] ^= 1;
    texts.insert(edited);
  }
  for (const std::string& text : texts) seen.insert(HashInPieces(text, 5));
  EXPECT_EQ(seen.size(), texts.size());
}

}  // namespace
