// Reading clamscan's and clamdscan's reports: each detection's path and
// name, a path that holds a newline joined where the lines can be read only
// one way, and nothing taken that the text could name otherwise: never a
// file that the scanner did not name, such as an innocent ./line.bin.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "cli/clamscan_report.h"

namespace keslet::cli {
namespace {

using ::testing::HasSubstr;

// Hands report texts to ReadClamscanReport with a callback that says which paths name a file, then
// compares the detections taken and the lines refused. The callback answers from a list in the
// test, so the disk plays no part and the same text can be read against different sets of files.
// The first test checks which readings win, by table; the second checks the wording of one
// refusal.
TEST(ClamscanReport, TakesEachDetectionThatTheTextAndTheFilesNameOneWayOnly) {
  const struct {
    const char* what;
    std::string text;
    // The callback answers true for exactly these strings, so a path holding a newline is listed
    // whole, and listing its tail "line.bin" as well is what makes a text ambiguous.
    std::set<std::string> existing;  // what names a file now
    std::vector<std::pair<std::string, std::string>> taken;
    // Counts the messages in report.refused, not lines: the ambiguous pair of lines gives 1, while
    // the same two lines with their file gone give 2.
    size_t refused;
  } cases[] = {
      {"plain lines", "/s/a.bin: Eicar-Sig FOUND\n/s/b c.bin: Win.Trojan.X-1 FOUND\n", {"/s/a.bin", "/s/b c.bin"},
       {{"/s/a.bin", "Eicar-Sig"}, {"/s/b c.bin", "Win.Trojan.X-1"}}, 0},
      {"a path with ': ' and ' FOUND' in it splits at the last ': '", "/s/sp: FOUND.bin: Sig FOUND\n",
       {"/s/sp: FOUND.bin"}, {{"/s/sp: FOUND.bin", "Sig"}}, 0},
      {"no newline at the end", "/s/a.bin: Sig FOUND", {"/s/a.bin"}, {{"/s/a.bin", "Sig"}}, 0},
      {"a newline in a name: the first line ends no detection", "/s/with\nline.bin: Sig FOUND\n",
       {"/s/with\nline.bin", "line.bin"}, {{"/s/with\nline.bin", "Sig"}}, 0},
      {"a newline in a folder's name", "/s/d\n/x.bin: Sig FOUND\n", {"/s/d\n/x.bin", "/x.bin"},
       {{"/s/d\n/x.bin", "Sig"}}, 0},
      {"a name whose first line looks like a detection, its file alone there",
       "/s/x: Evil FOUND\nline.bin: Sig FOUND\n", {"/s/x: Evil FOUND\nline.bin"},
       {{"/s/x: Evil FOUND\nline.bin", "Sig"}}, 0},
      {"the same with an innocent ./line.bin and /s/x both there: refused",
       "/s/x: Evil FOUND\nline.bin: Sig FOUND\n", {"/s/x: Evil FOUND\nline.bin", "line.bin", "/s/x"}, {}, 1},
      {"the same with its file gone: neither line is taken", "/s/x: Evil FOUND\nline.bin: Sig FOUND\n",
       {"line.bin"}, {}, 2},
      {"a detection after one that names nothing is not taken, the next one is",
       "/s/gone.bin: A FOUND\n/s/b.bin: B FOUND\n/s/c.bin: C FOUND\n", {"/s/b.bin", "/s/c.bin"},
       {{"/s/c.bin", "C"}}, 2},
      {"the scanner's errors are no detections", "/s/locked.bin: Access denied. ERROR\n/s/a.bin: Sig FOUND\n",
       {"/s/a.bin", "/s/locked.bin"}, {{"/s/a.bin", "Sig"}}, 0},
      {"output cut short", "/s/a.bin: Sig FOUND\n/s/half", {"/s/a.bin"}, {{"/s/a.bin", "Sig"}}, 1},
      {"not a report at all", "----------- SCAN SUMMARY -----------\nKnown viruses: 1\n", {}, {}, 1},
  };
  for (const auto& c : cases) {
    // The expectations below do not end the loop, so each failure needs its row's name.
    SCOPED_TRACE(c.what);
    const ClamscanReport report =
        ReadClamscanReport(c.text, [&](const std::string& path) { return c.existing.count(path) > 0; });
    // Pairs in a vector keep the report's order and any duplicate, so a detection taken twice or
    // out of turn fails the comparison.
    std::vector<std::pair<std::string, std::string>> taken;
    for (const Detection& detection : report.detections) taken.emplace_back(detection.path, detection.name);
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(report.refused.size(), c.refused) << ::testing::PrintToString(report.refused);
  }
}

TEST(ClamscanReport, SaysWhichLinesItRefusesAndWhy) {
  const ClamscanReport report = ReadClamscanReport(
      "/s/ok.bin: A FOUND\n/s/x: Evil FOUND\nline.bin: Sig FOUND\n",
      [](const std::string& path) {
        return path == "/s/ok.bin" || path == "/s/x" || path == "line.bin" || path == "/s/x: Evil FOUND\nline.bin";
      });
  // Must hold before refused[0] is read; going on with an empty vector would be undefined.
  ASSERT_EQ(report.refused.size(), 1u);
  EXPECT_THAT(report.refused[0], HasSubstr("lines 2 to 3 can be read as more than one path, so none is taken: "
                                           "/s/x, $'/s/x: Evil FOUND\\nline.bin'"));
}

}  // namespace
}  // namespace keslet::cli
