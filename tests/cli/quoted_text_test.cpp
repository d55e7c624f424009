// How the program shows text that came from a file, a descriptor or a
// command line: GNU ls's default quoting, so that no control character
// reaches a terminal and each entry stays on one line.
#include <gtest/gtest.h>

#include "cli/quoted_text.h"
#include "tests/cli/quoted_text_cases.h"

namespace keslet::cli {
namespace {

TEST(QuotedText, QuotesAsGnuLsDoes) {
  for (const testing::QuotingCase& c : testing::kQuotingCases) {
    EXPECT_EQ(Quoted(c.text), c.shown) << c.what;
  }
}

TEST(QuotedText, NeverHoldsAControlCharacter) {
  for (const testing::QuotingCase& c : testing::kQuotingCases) {
    for (unsigned char byte : Quoted(c.text)) {
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << c.what << ": byte " << int(byte);
    }
  }
}

}  // namespace
}  // namespace keslet::cli
