// keslet pending: the deletions the library registered for the restart,
// carried out only where the path still holds the quarantined file, as its
// record identifies it (file system, inode, change time).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/link_safe_open.h"
#include "platform/posix/pending_deletes.h"
#include "platform/posix/prefix.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/shown_path.h"

namespace keslet::testing {
namespace {

using ::testing::HasSubstr;

class PendingDeletions : public CliTest {
 public:
  // A file that was quarantined and could not be deleted: its record waits
  // in pending-deletes, with the file as it was then.
  std::filesystem::path QuarantinedFile(const std::string& name) {
    const std::filesystem::path path = m_files.native(name);
    WriteWholeFile(path, "infected contents");
    posix::PendingDelete record{path.string(), posix::FileFingerprint{}};
    posix::PinnedName place;
    EXPECT_EQ(posix::PinLastComponent(path.string(), &place), 0);
    EXPECT_EQ(posix::FingerprintOf(place.directory.get(), place.name, &*record.file), 0);
    m_pending += posix::EncodePendingDelete(record);
    return path;
  }
  void WritePendingList() {
    const std::filesystem::path list = machine().prefix() / "pending-deletes";
    WriteWholeFile(list, m_pending);
    chmod(list.c_str(), 0600);
  }

  TempDir m_files;
  std::string m_pending;
};

TEST_F(PendingDeletions, RunDeletesOnlyWhatIsStillTheQuarantinedFile) {
  const auto same = QuarantinedFile("same.exe");
  const auto rewritten = QuarantinedFile("rewritten.exe");
  const auto chmodded = QuarantinedFile("chmodded.exe");
  const auto linked = QuarantinedFile("linked.exe");
  const auto directory = QuarantinedFile("directory.exe");
  const auto gone = QuarantinedFile("gone.exe");
  const auto recreated = QuarantinedFile("recreated.exe");
  // A record of an older keslet: a path, and nothing to tell its file by.
  m_pending += m_files.native("path-only.exe").string() + '\0';
  WriteWholeFile(m_files.native("path-only.exe"), "someone else's");
  WritePendingList();

  // Since the quarantine, the places changed: a file written again, its mode
  // changed, a link, a directory, nothing, and the same bytes in a new file.
  usleep(20000);
  WriteWholeFile(rewritten, "a new file of another size");
  chmod(chmodded.c_str(), 0600);
  std::filesystem::remove(linked);
  std::filesystem::create_symlink(m_files.native("path-only.exe"), linked);
  std::filesystem::remove(directory);
  std::filesystem::create_directory(directory);
  std::filesystem::remove(gone);
  std::filesystem::remove(recreated);
  WriteWholeFile(recreated, "infected contents");

  ProgramRun list = Keslet({"pending"});
  ASSERT_EQ(list.status, 0) << Describe(list);
  EXPECT_THAT(list.out, HasSubstr(ShownPath(same) + "  waiting"));
  EXPECT_THAT(list.out, HasSubstr(ShownPath(rewritten) + "  will be kept: it is not the quarantined file"));
  EXPECT_THAT(list.out, HasSubstr(ShownPath(gone) + "  already gone"));
  EXPECT_TRUE(std::filesystem::exists(same));

  TempDir sink;
  ProgramRun run = Keslet({"pending", "--run"}, {{"KESLET_JOURNAL_SINK", sink.native("events.json").string()}});
  EXPECT_EQ(run.status, 1) << Describe(run);
  EXPECT_THAT(run.out, HasSubstr(ShownPath(same) + "  deleted"));
  // Each deletion carried out, or kept, is an event for the journal.
  const std::string events = ReadWholeFile(sink.native("events.json"));
  EXPECT_THAT(events, HasSubstr("\"KESLET_EVENT\":\"pending-deletion\",\"KESLET_ORIGINAL_PATH\":\"" +
                                ShownPath(same) + "\",\"KESLET_RESULT\":\"done\""));
  EXPECT_THAT(events, HasSubstr("\"KESLET_ORIGINAL_PATH\":\"" + ShownPath(rewritten) + "\",\"KESLET_RESULT\":\"kept\""));
  EXPECT_THAT(events, HasSubstr("\"MESSAGE_ID\":\"58e1c4a7b3d94f60a2e5c8b1d7f6e935\""));
  EXPECT_THAT(run.out, HasSubstr(ShownPath(gone) + "  already gone"));
  for (const auto& kept : {rewritten, chmodded, linked, recreated}) {
    EXPECT_THAT(run.err, HasSubstr(ShownPath(kept) + " was not deleted: it is not the quarantined file"));
  }
  EXPECT_THAT(run.err, HasSubstr(ShownPath(directory) + " was not deleted: it is not a regular file"));
  EXPECT_THAT(run.err, HasSubstr(ShownPath(m_files.native("path-only.exe")) +
                                 " was not deleted: the record names a path but not the file"));
  EXPECT_FALSE(std::filesystem::exists(same));
  EXPECT_EQ(ReadWholeFile(rewritten), "a new file of another size");
  EXPECT_TRUE(std::filesystem::exists(chmodded));
  EXPECT_TRUE(std::filesystem::is_symlink(linked));
  EXPECT_EQ(ReadWholeFile(m_files.native("path-only.exe")), "someone else's");
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  EXPECT_TRUE(std::filesystem::exists(recreated)) << "a re-created file was deleted";
  // The list is carried out once, as a restart does.
  EXPECT_FALSE(std::filesystem::exists(machine().prefix() / "pending-deletes"));
  ProgramRun again = Keslet({"pending"});
  EXPECT_EQ(again.out, "");
}

// A directory on the recorded path swapped for a link (another user's
// folder turned into a way to a root-owned one) is not followed: the file
// at the link's end stays.
TEST_F(PendingDeletions, ALinkPlantedOnThePathIsNotFollowed) {
  std::filesystem::create_directory(m_files.native("user"));
  chmod(m_files.native("user").c_str(), 0777);  // another user can change it
  std::filesystem::create_directory(m_files.native("user/d"));
  const std::filesystem::path path = m_files.native("user/d/doomed.exe");
  WriteWholeFile(path, "infected");
  posix::PendingDelete record{path.string(), posix::FileFingerprint{}};
  posix::PinnedName place;
  ASSERT_EQ(posix::PinLastComponent(path.string(), &place), 0);
  ASSERT_EQ(posix::FingerprintOf(place.directory.get(), place.name, &*record.file), 0);
  m_pending = posix::EncodePendingDelete(record);
  WritePendingList();
  // The victim holds the very file that was recorded (a hard link of it).
  std::filesystem::create_directory(m_files.native("victim"));
  std::filesystem::create_hard_link(path, m_files.native("victim/doomed.exe"));
  std::filesystem::remove(path);
  std::filesystem::rename(m_files.native("user/d"), m_files.native("user/d.old"));
  std::filesystem::create_directory_symlink(m_files.native("victim"), m_files.native("user/d"));

  ProgramRun run = Keslet({"pending", "--run"});
  EXPECT_EQ(run.status, 1) << Describe(run);
  EXPECT_TRUE(std::filesystem::exists(m_files.native("victim/doomed.exe")));
}

}  // namespace
}  // namespace keslet::testing
