// keslet restore as a person runs it, on files with data streams only (what
// the tests' backup calls serve under Wine): the target shown before it is
// written, an existing file kept unless --overwrite, another folder with
// --to, the entry kept with --keep-entry, and one file of several chosen.
#include <filesystem>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/shown_path.h"

namespace keslet::testing {
namespace {

using ::testing::HasSubstr;

// Gives each test two fresh folders: the one files are quarantined from, and a second to restore
// into. QuarantineKept leaves the source in place, so a test can restore over it.
class RestoreCommand : public CliTest {
 public:
  // Quarantines `name` of the originals folder, keeping it; the entry's id.
  std::string QuarantineKept(const std::string& name, const std::string& contents) {
    WriteWholeFile(m_originals.native(name), contents);
    ProgramRun run = KesletWithOperations({"quarantine", "--keep-source", Original(name)});
    EXPECT_EQ(run.status, 0) << Describe(run);
    // The id ends at the first space of the output line. With no output, find gives npos and the
    // id is empty, which the caller has to check, since a failed expectation here does not end the
    // test.
    return run.out.substr(0, run.out.find(' '));
  }
  std::string Original(const std::string& name) { return ShownPath(m_originals.native(name)); }

  TempDir m_originals;
  TempDir m_elsewhere;
};

TEST_F(RestoreCommand, ShowsTheTargetAndKeepsAnExistingFileUnlessToldOtherwise) {
  const std::string contents = PatternBytes(200000);
  const std::string id = QuarantineKept("report.doc", contents);
  ASSERT_FALSE(id.empty());
  // The file now differs from the quarantined contents, so the test can tell an untouched file
  // from a restored one.
  WriteWholeFile(m_originals.native("report.doc"), "changed since");

  ProgramRun refused = KesletWithOperations({"restore", id});
  EXPECT_EQ(refused.status, 1) << Describe(refused);
  // The target is announced on standard output even though the restore is then refused.
  EXPECT_THAT(refused.out, HasSubstr("restoring " + id + " to " + Printed(Original("report.doc"))));
  EXPECT_THAT(refused.err, HasSubstr(Printed(Original("report.doc")) + ": a file of that name exists already "
                                     "(KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS, 13)"));
  EXPECT_EQ(ReadWholeFile(m_originals.native("report.doc")), "changed since");

  ProgramRun elsewhere =
      KesletWithOperations({"restore", id, "--to", ShownPath(m_elsewhere.native()), "--keep-entry"});
  ASSERT_EQ(elsewhere.status, 0) << Describe(elsewhere);
  const std::string target = Printed(ShownPath(m_elsewhere.native("report.doc")));
  EXPECT_THAT(elsewhere.out, HasSubstr("restoring " + id + " to " + target));
  EXPECT_THAT(elsewhere.out, HasSubstr("restored " + target));
  // Compared as a truth value, so a mismatch does not print two strings of 200000 bytes.
  EXPECT_TRUE(ReadWholeFile(m_elsewhere.native("report.doc")) == contents);
  // One entry takes two files in the quarantine; both are still there after --keep-entry, and the
  // next restore needs them.
  EXPECT_EQ(QuarantineFiles().size(), 2u);

  ProgramRun replaced = KesletWithOperations({"restore", id, "--overwrite"});
  ASSERT_EQ(replaced.status, 0) << Describe(replaced);
  EXPECT_TRUE(ReadWholeFile(m_originals.native("report.doc")) == contents);
  // Without --keep-entry a successful restore removes the entry with its files.
  EXPECT_EQ(QuarantineFiles(), std::vector<std::string>{});
}

TEST_F(RestoreCommand, MakesTheMissingFoldersWithParentsAndSaysSoWithout) {
  std::filesystem::create_directories(m_originals.native("gone/deeper"));
  WriteWholeFile(m_originals.native("gone/deeper/notes.txt"), "notes");
  ProgramRun quarantined = KesletWithOperations({"quarantine", Original("gone/deeper/notes.txt")});
  ASSERT_EQ(quarantined.status, 0) << Describe(quarantined);
  const std::string id = quarantined.out.substr(0, quarantined.out.find(' '));
  // Quarantining took only the file and left its folders, so they are removed here to make the
  // recorded target unreachable.
  std::filesystem::remove_all(m_originals.native("gone"));

  ProgramRun refused = KesletWithOperations({"restore", id});
  EXPECT_EQ(refused.status, 1) << Describe(refused);
  EXPECT_THAT(refused.err, HasSubstr("keslet: error: " + id + ": the folder " +
                                     Printed(ShownPath(m_originals.native("gone/deeper"))) +
                                     " does not exist (--parents makes it, --to chooses another)"));
  // The refusal must not leave even the outer folder behind; otherwise the run with --parents
  // would not start from nothing.
  EXPECT_FALSE(std::filesystem::exists(m_originals.native("gone")));

  ProgramRun restored = KesletWithOperations({"restore", id, "--parents"});
  ASSERT_EQ(restored.status, 0) << Describe(restored);
  EXPECT_EQ(ReadWholeFile(m_originals.native("gone/deeper/notes.txt")), "notes");
  EXPECT_EQ(QuarantineFiles(), std::vector<std::string>{});
}

TEST_F(RestoreCommand, OneFileOfSeveralIsChosenByNameOrPath) {
  // Built directly instead of through the program, to get one entry whose single data stream
  // belongs to two files. Neither file exists on disk, so whatever appears in the folder was
  // written by a restore.
  EntrySpec spec;
  spec.id = "ZRQF_8_0";
  spec.streams = {StreamSpec{BACKUP_DATA, u"", "shared contents"}};
  spec.files = {FileSpec{"a.txt", RecordedDirectory(m_originals.native()), 1700000000, ""},
                FileSpec{"b.txt", RecordedDirectory(m_originals.native()), 1700000000, ""}};
  MakeEntry(quarantine(), spec);

  // The commands leave off the last part of the id: ZRQF_8 finds the entry ZRQF_8_0.
  ProgramRun unnamed = KesletWithOperations({"restore", "ZRQF_8"});
  EXPECT_EQ(unnamed.status, 1) << Describe(unnamed);
  EXPECT_THAT(unnamed.err, HasSubstr("the entry holds 2 files; name one of: " + Printed(Original("a.txt")) +
                                     " " + Printed(Original("b.txt"))));
  // With two candidates and no name given, nothing may be written, not even the first file.
  EXPECT_TRUE(std::filesystem::is_empty(m_originals.native()));

  ProgramRun missing = KesletWithOperations({"restore", "ZRQF_8", "c.txt"});
  EXPECT_EQ(missing.status, 1) << Describe(missing);
  EXPECT_THAT(missing.err, HasSubstr("the entry holds no file c.txt"));

  // Here the full path picks the file; further down the bare name does.
  ProgramRun chosen = KesletWithOperations({"restore", "ZRQF_8", Original("b.txt")});
  ASSERT_EQ(chosen.status, 0) << Describe(chosen);
  EXPECT_EQ(ReadWholeFile(m_originals.native("b.txt")), "shared contents");
  EXPECT_FALSE(std::filesystem::exists(m_originals.native("a.txt")));

  // The entry keeps the other file, and restores it by its name alone.
  ProgramRun list = Keslet({"list", "--json"});
  ASSERT_EQ(list.status, 0) << Describe(list);
  ASSERT_EQ(Json(list).size(), 1u) << list.out;
  // Restoring b.txt dropped it from the entry, so a.txt is the only path still listed.
  EXPECT_EQ(Json(list)[0]["path"], Original("a.txt"));
  ProgramRun rest = KesletWithOperations({"restore", "ZRQF_8", "a.txt"});
  ASSERT_EQ(rest.status, 0) << Describe(rest);
  EXPECT_EQ(ReadWholeFile(m_originals.native("a.txt")), "shared contents");
  // The entry goes only with its last file: after b.txt it was still listed, after a.txt nothing
  // remains.
  EXPECT_EQ(QuarantineFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace keslet::testing
