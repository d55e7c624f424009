// keslet quarantine as a person runs it: each file's entry named on its own
// line, or the reason it failed in words and with the library's result
// name; a file with other hard links warned about; the sources gone or kept.
#include <filesystem>
#include <set>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/shown_path.h"

namespace keslet::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The entry id at the start of the line that ends in `path`; empty when
// there is no such line.
std::string EntryOfLine(const std::string& out, const std::string& path) {
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t gap = line.find("  ");
    if (gap != std::string::npos && line.substr(gap + 2) == path) return line.substr(0, gap);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

TEST_F(CliTest, QuarantineNamesEachEntryOrWhyAFileFailed) {
  TempDir originals;
  WriteWholeFile(originals.native("a.txt"), "first");
  WriteWholeFile(originals.native("b.txt"), "second");
  std::filesystem::create_hard_link(originals.native("b.txt"), originals.native("b-link.txt"));
  const std::string a = ShownPath(originals.native("a.txt"));
  const std::string b = ShownPath(originals.native("b.txt"));
  const std::string missing = ShownPath(originals.native("missing.txt"));

  // a.txt named twice is quarantined once.
  ProgramRun run = KesletWithOperations({"quarantine", a, b, missing, a, "--virus", "EICAR-Test-File", "--jobs", "2"});
  EXPECT_EQ(run.status, 1) << Describe(run);
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
  EXPECT_THAT(run.err, HasSubstr(Printed(b) + " has 1 other hard link(s): its contents stay reachable through them"));
  EXPECT_THAT(run.err, Not(HasSubstr(Printed(a) + " has")));
  EXPECT_THAT(run.err, HasSubstr(Printed(missing) + ": the file does not exist, is a directory or is encrypted "
                                           "(KESLET_ERROR_SOURCE_NOT_FOUND, 2)"));
  EXPECT_FALSE(std::filesystem::exists(originals.native("a.txt")));
  EXPECT_FALSE(std::filesystem::exists(originals.native("b.txt")));
  EXPECT_EQ(ReadWholeFile(originals.native("b-link.txt")), "second");

  // Each line names the entry that holds its file.
  ProgramRun list = Keslet({"list", "--json"});
  ASSERT_EQ(list.status, 0) << Describe(list);
  const nlohmann::json entries = Json(list);
  ASSERT_EQ(entries.size(), 2u) << list.out;
  for (const nlohmann::json& entry : entries) {
    EXPECT_EQ(EntryOfLine(run.out, Printed(entry["path"])), entry["id"]) << run.out;
    EXPECT_EQ(entry["virus"], "EICAR-Test-File");
  }
}

TEST_F(CliTest, QuarantineKeepsTheSourceWhenAskedAndCutsALongName) {
  TempDir originals;
  WriteWholeFile(originals.native("kept.txt"), "kept");
  const std::string kept = ShownPath(originals.native("kept.txt"));
  ProgramRun run = KesletWithOperations({"quarantine", "--keep-source", kept});
  ASSERT_EQ(run.status, 0) << Describe(run);
  EXPECT_FALSE(EntryOfLine(run.out, Printed(kept)).empty()) << run.out;
  EXPECT_EQ(ReadWholeFile(originals.native("kept.txt")), "kept");
  EXPECT_EQ(QuarantineFiles().size(), 2u);

  // A name longer than an entry holds is cut where a character ends, and
  // the file is quarantined all the same: the malware never stays for it.
  // U+1F600 takes two UTF-16 units, and would end past the 49th.
  const std::string longName = std::string(48, 'v') + "\xF0\x9F\x98\x80" + "tail";
  run = KesletWithOperations({"quarantine", kept, "--virus", longName});
  EXPECT_EQ(run.status, 0) << Describe(run);
  EXPECT_THAT(run.err, HasSubstr("longer than the 49 characters an entry holds; recorded as " + std::string(48, 'v')));
  EXPECT_FALSE(std::filesystem::exists(originals.native("kept.txt")));
  ProgramRun list = Keslet({"list", "--json"});
  ASSERT_EQ(list.status, 0) << Describe(list);
  std::set<std::string> viruses;
  for (const nlohmann::json& entry : Json(list)) viruses.insert(entry["virus"]);
  EXPECT_EQ(viruses, (std::set<std::string>{"", std::string(48, 'v')}));
}

}  // namespace
}  // namespace keslet::testing
