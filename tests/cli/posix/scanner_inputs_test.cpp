// Many files in one process, as scanners name them: a list a line or
// NUL-separated (find -print0), clamscan's and clamdscan's reports with each
// detection's name, and clamd's VirusEvent, whose command gets the file and
// the detection name in its environment and nothing else. Every named file
// is quarantined once with its detection name; nothing that was not named is
// touched, an innocent ./line.bin among them.
#include <filesystem>
#include <map>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/shown_path.h"

namespace keslet::testing {
namespace {

using ::testing::HasSubstr;

class ScannerInputs : public CliTest {
 public:
  // A file of the tree with `contents`; its path as the program shows it.
  std::string Make(const std::string& name, const std::string& contents = "sample") {
    WriteWholeFile(m_tree.native(name), contents);
    return ShownPath(m_tree.native(name));
  }
  bool Exists(const std::string& name) { return std::filesystem::exists(m_tree.native(name)); }

  // The original path and detection name of every entry.
  std::map<std::string, std::string> Entries() {
    ProgramRun list = Keslet({"list", "--json"});
    EXPECT_EQ(list.status, 0) << Describe(list);
    std::map<std::string, std::string> entries;
    for (const nlohmann::json& entry : Json(list)) {
      EXPECT_TRUE(entries.emplace(entry["path"], entry["virus"]).second) << "twice: " << entry["path"];
    }
    return entries;
  }

  TempDir m_tree;
};

TEST_F(ScannerInputs, ListsALineOrNulSeparatedFromAFileOrStandardInput) {
  const std::string a = Make("a.bin"), b = Make("b c.bin"), odd = Make("odd\nname.bin");
  Make("odd");
  Make("name.bin");
  WriteWholeFile(m_tree.native("list.txt"), a + "\n\n" + b + "\n");
  ProgramRun lines = Keslet({"quarantine", "--files-from", m_tree.native("list.txt").string(), "--virus", "Listed"});
  EXPECT_EQ(lines.status, 0) << Describe(lines);
  ProgramRun nul = RunProgramWithInput({"quarantine", "--files-from", "-", "-0", "--virus", "Found"},
                                       odd + std::string(1, '\0'));
  EXPECT_EQ(nul.status, 0) << Describe(nul);
  EXPECT_EQ(Entries(), (std::map<std::string, std::string>{{a, "Listed"}, {b, "Listed"}, {odd, "Found"}}));
  EXPECT_TRUE(Exists("odd"));
  EXPECT_TRUE(Exists("name.bin"));

  ProgramRun empty = RunProgramWithInput({"quarantine", "--files-from", "-"}, "");
  EXPECT_EQ(empty.status, 0) << Describe(empty);
  ProgramRun nulWithoutList = Keslet({"quarantine", "-0", a});
  EXPECT_EQ(nulWithoutList.status, 2) << Describe(nulWithoutList);
}

TEST_F(ScannerInputs, ClamscanReportsEachDetectionWithItsNameAndNothingElse) {
  const std::string a = Make("a.bin"), colon = Make("sp: FOUND.bin"), newline = Make("with\nline.bin");
  const std::string escape = Make("\x1b]0;x\a.bin");
  Make("line.bin");  // what the rest of the path with a newline names: innocent
  Make("clean.txt");
  const std::string report = a + ": Keslet.Test.Hash.UNOFFICIAL FOUND\n" + colon + ": Win.Test-1 FOUND\n" +
                             newline + ": Keslet.Test.Body.UNOFFICIAL FOUND\n" + escape + ": Other FOUND\n" +
                             ShownPath(m_tree.native("locked.bin")) + ": Access denied. ERROR\n";
  ProgramRun run = RunProgramWithInput({"quarantine", "--from-clamscan", "-"}, report);
  EXPECT_EQ(run.status, 0) << Describe(run);
  EXPECT_THAT(run.err, HasSubstr("keslet: warning: the scanner reported '" + ShownPath(m_tree.native("locked.bin")) +
                                 ": Access denied. ERROR'"));
  EXPECT_EQ(Entries(), (std::map<std::string, std::string>{{a, "Keslet.Test.Hash.UNOFFICIAL"},
                                                            {colon, "Win.Test-1"},
                                                            {newline, "Keslet.Test.Body.UNOFFICIAL"},
                                                            {escape, "Other"}}));
  EXPECT_TRUE(Exists("line.bin"));
  EXPECT_TRUE(Exists("clean.txt"));
}

TEST_F(ScannerInputs, ClamscanLinesThatNameMoreThanOneThingAreRefused) {
  // A name that reads as a detection and the start of another path: with
  // the file that the first line names there too, the lines cannot be read.
  const std::string planted = Make("x: Evil FOUND\nline.bin");
  const std::string first = Make("x");
  const std::string innocent = ShownPath(m_tree.native("line.bin"));
  Make("line.bin");
  const std::string report = planted + ": Sig FOUND\n";
  // The report as clamscan writes it: "…/x: Evil FOUND" and then the rest.
  ASSERT_EQ(report, first + ": Evil FOUND\n" + "line.bin: Sig FOUND\n");
  WriteWholeFile(m_tree.native("report.txt"), report);
  ProgramRun run = Keslet({"quarantine", "--from-clamscan", m_tree.native("report.txt").string()});
  EXPECT_EQ(run.status, 1) << Describe(run);
  EXPECT_THAT(run.err, HasSubstr("lines 1 to 2 can be read as more than one path, so none is taken"));
  EXPECT_EQ(Entries(), (std::map<std::string, std::string>{}));
  EXPECT_TRUE(Exists("x"));
  EXPECT_TRUE(Exists("line.bin"));
  EXPECT_TRUE(Exists("x: Evil FOUND\nline.bin"));
}

TEST_F(ScannerInputs, ClamdVirusEventWithNothingButItsTwoVariables) {
  const std::string a = Make("event.bin");
  // As clamd runs the hook: no PATH, no HOME, the two variables alone (the
  // test's registry.reg is in KESLET_PREFIX).
  auto hook = [&](const std::string& file, const std::string& virus) {
    return RunProgramAt("/usr/bin/env", {"-i", "KESLET_PREFIX=" + std::string(getenv("KESLET_PREFIX")),
                                         "CLAM_VIRUSEVENT_FILENAME=" + file, "CLAM_VIRUSEVENT_VIRUSNAME=" + virus,
                                         KESLET_PROGRAM, "quarantine", "--from-env"});
  };
  ProgramRun run = hook(a, "Keslet.Test.Event");
  EXPECT_EQ(run.status, 0) << Describe(run);
  EXPECT_EQ(Entries(), (std::map<std::string, std::string>{{a, "Keslet.Test.Event"}}));

  ProgramRun relative = hook("event.bin", "X");
  EXPECT_EQ(relative.status, 2) << Describe(relative);
  EXPECT_THAT(relative.err, HasSubstr("CLAM_VIRUSEVENT_FILENAME is not an absolute path"));
  ProgramRun unset = RunProgramAt(
      "/usr/bin/env", {"-i", "KESLET_PREFIX=" + std::string(getenv("KESLET_PREFIX")), KESLET_PROGRAM, "quarantine", "--from-env"});
  EXPECT_EQ(unset.status, 2) << Describe(unset);
  EXPECT_THAT(unset.err, HasSubstr("CLAM_VIRUSEVENT_FILENAME is not set"));
}

}  // namespace
}  // namespace keslet::testing
