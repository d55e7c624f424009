// A restore reads an entry only when nobody but the process's user and root
// could have written its descriptor and its data file, in a quarantine
// folder that only they can change: real files given to another user
// (root), modes that others can write, links, FIFOs that nothing may wait on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <functional>
#include <string>

#include "tests/support/case_names.h"
#include "tests/support/linux_conditions.h"
#include "tests/support/restore_test.h"
#include "tests/support/user_process.h"

namespace keslet::testing {
namespace {

namespace fs = std::filesystem;

// One way of spoiling an entry that was good until then, with the outcome that a restore must
// give. Each case changes one thing only, so a refusal can be put down to that change.
struct TrustCase {
  const char* what;
  // Spoils the entry (its files, or the folder that holds them).
  std::function<void(const EntryFiles& files, const fs::path& folder)> spoil;
  ResultCode result;
  // Must not be null: the test reads its first character to tell whether there is a trace to look
  // for.
  const char* traced;  // a piece of the trace, or "" for none
  // Last and defaulted, so that only the cases that call chown have to set it.
  bool needsRoot = false;
};
// GoogleTest finds this by argument-dependent lookup and names the case in a failure, instead of
// dumping the struct's bytes.
void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.what; }

class RestoreTrustPosixTest : public RestoreTest, public ::testing::WithParamInterface<TrustCase> {};

// Writes a sound entry, spoils it, and expects the restore to return the case's error, create no
// target and leave both files of the entry where they were.
TEST_P(RestoreTrustPosixTest, RefusesAnEntryThatSomeoneElseCouldHaveWritten) {
  const TrustCase& c = GetParam();
  if (c.needsRoot && !RunningAsRoot()) GTEST_SKIP() << "needs root to give files to another user";
  HandmadeEntry handmade;
  handmade.dataStreams = {StreamSpec{BACKUP_DATA, u"", "the quarantined bytes"}};
  handmade.records = {RecordOf("kept.txt")};
  const QuarantinedFile file = WriteEntry("ZRQF_7_0", handmade);
  // Runs after the entry is complete, since the helpers chmod, rename or replace files that must
  // already exist.
  c.spoil(file.files, QuarantineFolder());
  // From here on the log holds the restore's own lines, which the trace checks below rely on.
  m_output.Clear();
  {
    // Should a restore wait on a FIFO after all, the test fails rather than hangs.
    std::optional<FifoUnblocker> unblocker;
    for (const fs::path& path : {file.files.descriptor, file.files.dataFile}) {
      // The status is taken without following links, so a link is not mistaken for what it points
      // to. One optional is enough: no case puts a FIFO in both places.
      if (fs::is_fifo(fs::symlink_status(path))) unblocker.emplace(path);
    }
    EXPECT_EQ(Restore(file), c.result);
    if (unblocker) {
      EXPECT_FALSE(unblocker->needed()) << "the restore waited on a FIFO";
    }
  }
  // Looking at the name itself, not through it, also catches a dangling link, which plain
  // exists(path) would report as absent. In the link cases it is the link that has to remain.
  EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir.native("kept.txt")))) << "nothing restored";
  EXPECT_TRUE(fs::exists(fs::symlink_status(file.files.descriptor))) << "the entry stays";
  EXPECT_TRUE(fs::exists(fs::symlink_status(file.files.dataFile)));
  // An empty piece skips the file name check too, as for the FIFO in the data file's place.
  if (*c.traced != 0) {
    EXPECT_NE(Logged().find(c.traced), std::string::npos) << Logged();
    EXPECT_NE(Logged().find(ToUtf8(WindowsPathOf(file.files.dataFile))), std::string::npos)
        << "the trace names the file: " << Logged();
  }
}

// The old file goes first because mkfifo fails with EEXIST on a name in use. Mode 0600 gives
// nobody else write access, so the file's type is all that is left to refuse. A failed ASSERT
// returns from this helper only; the test calling it runs on.
void ReplaceByFifo(const fs::path& path) {
  fs::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
}

// The rename keeps the file's contents, owner and mode, so the link leads to a file that would
// pass by itself, and what is refused is the link.
void ReplaceByLink(const fs::path& path) {
  const fs::path real = path.string() + ".real";
  fs::rename(path, real);
  fs::create_symlink(real, path);
}


// Spoiling the descriptor or the folder gives CANNOT_LOAD_XML; spoiling the data file gives
// CANNOT_READ_SOURCE, which shows that the descriptor had been accepted by then. The modes differ
// in who may write: of the bits 022, 0664 sets 020 (group), 0606 sets 002 (others) and 0666 both.
// In the traces S-1-1-0 is Everyone, and S-1-22-1-65534 ends in the owner's uid.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreTrustPosixTest,
    ::testing::Values(
        TrustCase{"a descriptor that others can write",
                  [](const EntryFiles& f, const fs::path&) { chmod(f.descriptor.c_str(), 0666); },
                  KESLET_ERROR_CANNOT_LOAD_XML, ""},
        TrustCase{"a descriptor that its group can write",
                  [](const EntryFiles& f, const fs::path&) { chmod(f.descriptor.c_str(), 0664); },
                  KESLET_ERROR_CANNOT_LOAD_XML, ""},
        TrustCase{"a descriptor that another user owns",
                  [](const EntryFiles& f, const fs::path&) {
                    // The mode stays as it was, so ownership alone decides.
                    chown(f.descriptor.c_str(), kNobodyUid, kNobodyGid);
                  },
                  KESLET_ERROR_CANNOT_LOAD_XML, "", true},
        TrustCase{"a link in the descriptor's place",
                  [](const EntryFiles& f, const fs::path&) { ReplaceByLink(f.descriptor); },
                  KESLET_ERROR_CANNOT_LOAD_XML, ""},
        TrustCase{"a FIFO in the descriptor's place",
                  [](const EntryFiles& f, const fs::path&) { ReplaceByFifo(f.descriptor); },
                  KESLET_ERROR_CANNOT_LOAD_XML, ""},
        TrustCase{"a data file that others can write",
                  [](const EntryFiles& f, const fs::path&) { chmod(f.dataFile.c_str(), 0606); },
                  KESLET_ERROR_CANNOT_READ_SOURCE, " can be changed by S-1-1-0"},
        TrustCase{"a data file that another user owns",
                  [](const EntryFiles& f, const fs::path&) { chown(f.dataFile.c_str(), kNobodyUid, kNobodyGid); },
                  KESLET_ERROR_CANNOT_READ_SOURCE, " is owned by S-1-22-1-65534", true},
        TrustCase{"a link in the data file's place",
                  [](const EntryFiles& f, const fs::path&) { ReplaceByLink(f.dataFile); },
                  KESLET_ERROR_CANNOT_READ_SOURCE, "symbolic link"},
        TrustCase{"a FIFO in the data file's place",
                  [](const EntryFiles& f, const fs::path&) { ReplaceByFifo(f.dataFile); },
                  KESLET_ERROR_CANNOT_READ_SOURCE, ""},
        TrustCase{"a quarantine folder that others can write",
                  [](const EntryFiles&, const fs::path& folder) { chmod(folder.c_str(), 0777); },
                  KESLET_ERROR_CANNOT_LOAD_XML, ""},
        TrustCase{"a quarantine folder that another user owns",
                  [](const EntryFiles&, const fs::path& folder) {
                    // The files inside keep their owner and mode; the folder's owner could still
                    // rename them away and put others in their place.
                    chown(folder.c_str(), kNobodyUid, kNobodyGid);
                  },
                  KESLET_ERROR_CANNOT_LOAD_XML, "", true}),
    [](const auto& info) { return CaseName(info.param.what); });

// The counterpart of the 0777 folder above: 01777 adds only the sticky bit (01000), with which a
// name can be removed or renamed only by the file's owner, the folder's owner or root. It needs no
// other user, so it runs without root.
TEST_F(RestoreTest, AStickyFolderThatOthersCanWriteStillHoldsTheProcesssOwnEntries) {
  // As /tmp: others may add names there, but not take the entry's away.
  ASSERT_EQ(chmod(QuarantineFolder().c_str(), 01777), 0);
  HandmadeEntry handmade;
  handmade.dataStreams = {StreamSpec{BACKUP_DATA, u"", "sticky"}};
  handmade.records = {RecordOf("sticky.txt")};
  const QuarantinedFile file = WriteEntry("ZRQF_7_1", handmade);
  EXPECT_EQ(Restore(file), KESLET_ERROR_SUCCESS);
  // Reading the target back proves that the entry was really restored, not merely accepted.
  EXPECT_EQ(ReadWholeFile(m_dir.native("sticky.txt")), "sticky");
}

}  // namespace
}  // namespace keslet::testing
