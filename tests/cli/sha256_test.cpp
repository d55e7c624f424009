// SHA-256 against the FIPS 180-4 examples, fed whole and a byte at a time.
#include <gtest/gtest.h>

#include <string>

#include "cli/sha256.h"

namespace keslet::cli {
namespace {

// The 56-byte example needs a second block: with one padding byte and eight length bytes it comes
// to 65, one more than the 64 of a block.
TEST(Sha256, MatchesTheStandardsExamples) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    Sha256 whole;
    whole.Update({reinterpret_cast<const unsigned char*>(c.input.data()), c.input.size()});
    EXPECT_EQ(whole.HexDigest(), c.digest);
    // The million-byte input is fed whole only; the others also go in byte by byte, which for the
    // empty input means no Update call at all.
    if (c.input.size() > 1000) continue;
    Sha256 bytes;
    for (char byte : c.input) bytes.Update({reinterpret_cast<const unsigned char*>(&byte), 1});
    EXPECT_EQ(bytes.HexDigest(), c.digest);
  }
}

}  // namespace
}  // namespace keslet::cli
