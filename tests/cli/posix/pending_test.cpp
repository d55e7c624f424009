// keslet pending: the deletions the library registered for the restart,
// carried out only where the path still holds the quarantined file.
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/prefix.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/shown_path.h"

namespace keslet::testing {
namespace {

using ::testing::HasSubstr;

// Each call of QuarantinedFile adds a path to m_pending in memory only. WritePendingList then puts
// the whole list where the program finds it, so it has to be called after the last path is added
// and before the program runs.
class PendingDeletions : public CliTest {
 public:
  // A file that was quarantined and could not be deleted: its entry records
  // its size and times, and its path waits in pending-deletes.
  std::filesystem::path QuarantinedFile(const std::string& name, const std::string& id) {
    const std::filesystem::path path = m_files.native(name);
    WriteWholeFile(path, "infected contents");
    EntrySpec spec;
    spec.id = id;
    // The entry gets the very contents of the file on disk, so the recorded size, 17 bytes,
    // matches the file's.
    spec.streams = {StreamSpec{BACKUP_DATA, u"", "infected contents"}};
    spec.files = {FileSpec{name, RecordedDirectory(m_files.native()), 1700000000, ""}};
    MakeEntry(quarantine(), spec);
    // The entry's times are the file's, as the quarantine read them.
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    EXPECT_TRUE(GetFileAttributesExW(WindowsPathOf(path).c_str(), GetFileExInfoStandard, &facts));
    std::string descriptor = ReadWholeFile(quarantine(id + ".xml"));
    // Swaps the value of the first attribute of that name, which suffices as the entry has one
    // file. The search for the closing quote starts behind the name, the '=' and the opening
    // quote: for lwt that is at + 5, the first digit.
    auto replace = [&](const std::string& attribute, uint64_t value) {
      const size_t at = descriptor.find(attribute + "=\"");
      const size_t end = descriptor.find('"', at + attribute.size() + 2);
      descriptor.replace(at, end - at + 1, attribute + "=\"" + std::to_string(value) + "\"");
    };
    // A FILETIME comes in two 32-bit halves, while the descriptor holds one decimal number. The
    // access time keeps the made-up value from MakeEntry, so a file must count as the same without
    // it.
    replace("lwt", (uint64_t(facts.ftLastWriteTime.dwHighDateTime) << 32) | facts.ftLastWriteTime.dwLowDateTime);
    replace("crt", (uint64_t(facts.ftCreationTime.dwHighDateTime) << 32) | facts.ftCreationTime.dwLowDateTime);
    WriteWholeFile(quarantine(id + ".xml"), descriptor);
    // Each path in the list ends in a NUL. It is added as a character, because the literal "\0"
    // would add nothing.
    m_pending += path.string() + '\0';
    return path;
  }
  void WritePendingList() { WriteWholeFile(machine().prefix() / "pending-deletes", m_pending); }

  TempDir m_files;
  std::string m_pending;
};

TEST_F(PendingDeletions, RunDeletesOnlyWhatIsStillTheQuarantinedFile) {
  const auto same = QuarantinedFile("same.exe", "ZRQF_1_0");
  const auto replaced = QuarantinedFile("replaced.exe", "ZRQF_1_1");
  const auto linked = QuarantinedFile("linked.exe", "ZRQF_1_2");
  const auto directory = QuarantinedFile("directory.exe", "ZRQF_1_3");
  const auto gone = QuarantinedFile("gone.exe", "ZRQF_1_4");
  const auto recreated = QuarantinedFile("recreated.exe", "ZRQF_1_5");
  // This path is listed but has no entry. The file is also the target of the symbolic link made
  // below, so its survival shows both that a path without an entry is left alone and that no link
  // is followed.
  m_pending += m_files.native("never-quarantined.exe").string() + '\0';
  WriteWholeFile(m_files.native("never-quarantined.exe"), "someone else's");
  WritePendingList();

  // Since the quarantine, other files took four of the places.
  WriteWholeFile(replaced, "a new file of another size");
  // The old file has to go first, since create_symlink fails on a path that exists.
  std::filesystem::remove(linked);
  std::filesystem::create_symlink(m_files.native("never-quarantined.exe"), linked);
  std::filesystem::remove(directory);
  std::filesystem::create_directory(directory);
  std::filesystem::remove(gone);
  // Same contents and last-write time, but another file (its birth time).
  WIN32_FILE_ATTRIBUTE_DATA before{};
  ASSERT_TRUE(GetFileAttributesExW(WindowsPathOf(recreated).c_str(), GetFileExInfoStandard, &before));
  std::filesystem::remove(recreated);
  // File times move on with the kernel's timer tick, so without a pause the new file could get the
  // creation time of the old one.
  usleep(20000);
  WriteWholeFile(recreated, "infected contents");
  UniqueHandle handle(CreateFileW(WindowsPathOf(recreated).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  // Set after the contents are written, as writing would change it again. The null arguments leave
  // the creation and access times alone, so only the creation time still tells the two files
  // apart.
  ASSERT_TRUE(SetFileTime(handle.get(), nullptr, nullptr, &before.ftLastWriteTime));
  handle.reset();

  // Without --run the command only reports: the file is still there afterwards, and the list is
  // left for the next run.
  ProgramRun list = Keslet({"pending"});
  ASSERT_EQ(list.status, 0) << Describe(list);
  EXPECT_THAT(list.out, HasSubstr(ShownPath(same) + "  waiting"));
  EXPECT_THAT(list.out, HasSubstr(ShownPath(replaced) + "  will be kept: it is another file"));
  EXPECT_THAT(list.out, HasSubstr(ShownPath(gone) + "  already gone"));
  EXPECT_TRUE(std::filesystem::exists(same));

  ProgramRun run = Keslet({"pending", "--run"});
  // One kept file is enough for status 1, yet the others are still dealt with. Deleted and missing
  // files are reported on standard output, kept ones on standard error.
  EXPECT_EQ(run.status, 1) << Describe(run);
  EXPECT_THAT(run.out, HasSubstr(ShownPath(same) + "  deleted"));
  EXPECT_THAT(run.out, HasSubstr(ShownPath(gone) + "  already gone"));
  EXPECT_THAT(run.err, HasSubstr(ShownPath(replaced) + " was not deleted: it is another file"));
  EXPECT_THAT(run.err, HasSubstr(ShownPath(linked) + " was not deleted: it is a symbolic link"));
  EXPECT_THAT(run.err, HasSubstr(ShownPath(directory) + " was not deleted: it is a directory"));
  EXPECT_FALSE(std::filesystem::exists(same));
  EXPECT_EQ(ReadWholeFile(replaced), "a new file of another size");
  EXPECT_TRUE(std::filesystem::is_symlink(linked));
  EXPECT_EQ(ReadWholeFile(m_files.native("never-quarantined.exe")), "someone else's");
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  // Where no creation time is reported both halves are 0, and the re-created file, alike in size
  // and last-write time, cannot be told from the quarantined one.
  if (before.ftCreationTime.dwHighDateTime != 0 || before.ftCreationTime.dwLowDateTime != 0) {
    EXPECT_TRUE(std::filesystem::exists(recreated)) << "a re-created file was deleted";
  }
  // The list is carried out once, as a restart does.
  EXPECT_FALSE(std::filesystem::exists(machine().prefix() / "pending-deletes"));
  ProgramRun again = Keslet({"pending"});
  EXPECT_EQ(again.out, "");
}

}  // namespace
}  // namespace keslet::testing
