// What the program shows of a hostile text is also what a person can paste
// back into a shell: bash reads every quoted form as the original bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/quoted_text.h"
#include "tests/cli/quoted_text_cases.h"

namespace keslet::cli {
namespace {

// What bash prints for the word `word` given to printf %s.
std::string BashReads(const std::string& word) {
  char name[] = "/tmp/keslet-quoted-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return "(no script)";
  const std::string script = "printf %s " + word + "\n";
  const bool written = write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
  close(fd);
  std::string read;
  if (FILE* shell = written ? popen(("bash " + std::string(name)).c_str(), "r") : nullptr) {
    char buffer[256];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, shell)) > 0) read.append(buffer, got);
    pclose(shell);
  }
  unlink(name);
  return read;
}

TEST(QuotedText, BashReadsEachFormBackAsTheOriginalBytes) {
  for (const testing::QuotingCase& c : testing::kQuotingCases) {
    // A shell word cannot hold a NUL.
    if (c.text.find('\0') != std::string_view::npos) continue;
    EXPECT_EQ(BashReads(Quoted(c.text)), c.text) << c.what;
  }
}

}  // namespace
}  // namespace keslet::cli
