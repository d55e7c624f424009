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

TEST(QuotedText, MessagesKeepTheirLinesAndLoseTheirControls) {
  EXPECT_EQ(WithoutControls("not expected: a\x1b]0;x\a\xff 'b'\nRun with --help\n"),
            "not expected: a\\033]0;x\\a\\377 'b'\nRun with --help\n");
  EXPECT_EQ(WithoutControls("r\xc3\xa9sum\xc3\xa9\ttab\\"), "r\xc3\xa9sum\xc3\xa9\\ttab\\");
}

}  // namespace
}  // namespace keslet::cli
