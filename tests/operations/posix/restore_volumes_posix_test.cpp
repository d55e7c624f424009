// Restores onto the volumes people restore onto: FAT, exFAT and NTFS through
// their FUSE drivers, which keep no owner, access list or (FAT, exFAT) no
// attributes, and a read-only mount. A restore that wants the whole file
// fails naming what could not be kept and leaves the entry as it was; one
// that wants the data first brings the data and times back, reports each
// record it left out, still checks every digest, and keeps the entry unless
// told otherwise. A file that asks for nothing such a volume cannot have
// comes back whole.
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "operations/restore.h"
#include "tests/support/restore_test.h"
#include "tests/support/test_volumes.h"
#include "tests/support/user_process.h"

namespace keslet::testing {
namespace {

constexpr uid_t kOtherUid = 65534;

struct Seen {
  DWORD streamId;
  std::u16string name;
  DWORD error;
  bool leftOut;
  bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.streamId << " " << ToUtf8(WideString(s.name.begin(), s.name.end())) << " " << s.error << " "
      << s.leftOut << "}";
}

class Observer final : public RestoreObserver {
 public:
  void MetadataNotKept(const MetadataLoss& loss) noexcept override {
    losses.push_back({loss.streamId, std::u16string(loss.streamName.begin(), loss.streamName.end()), loss.error,
                      loss.leftOut});
  }
  void TargetFailed(DWORD error) noexcept override { errors.push_back(error); }

  std::vector<Seen> losses;
  std::vector<DWORD> errors;
};

class RestoreVolumesPosixTest : public RestoreTest, public ::testing::WithParamInterface<VolumeKind> {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << "mounting needs root";
    m_volume.emplace(GetParam());
    if (!m_volume->ready()) GTEST_SKIP() << m_volume->reason();
    RestoreTest::SetUp();
  }

  // A file of another user's, with an attribute of its owner's, one of
  // root's and a named entry in its access list.
  QuarantinedFile QuarantineRichFile(const std::string& name, const std::string& contents) {
    const std::filesystem::path path = m_dir.native(name);
    WriteWholeFile(path, contents);
    EXPECT_EQ(setxattr(path.c_str(), "user.alpha", "first value", 11, 0), 0);
    EXPECT_EQ(setxattr(path.c_str(), "trusted.keslet", "kept by root", 12, 0), 0);
    EXPECT_EQ(chown(path.c_str(), kOtherUid, kOtherUid), 0);
    acl_t acl = acl_from_text("u::rw-,u:1234:r--,g::r--,m::r--,o::---");
    EXPECT_EQ(acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);
    return Quarantine(name, contents);
  }

  ResultCode RestoreOnto(const QuarantinedFile& file, const RestoreChoices& choices) {
    const WideString destination = m_volume->windows();
    return RestoreFile(file.descriptor.c_str(), file.name.c_str(), file.path.c_str(), destination.c_str(),
                       choices);
  }

  std::optional<TestVolume> m_volume;
};

// What each volume refuses of the rich file, in the order the records come.
std::vector<Seen> RefusedOn(VolumeKind kind, bool leftOut) {
  const Seen owner{BACKUP_SECURITY_DATA, u"", ERROR_INVALID_OWNER, leftOut};
  const Seen attributes{BACKUP_EA_DATA, u"", ERROR_NOT_SUPPORTED, leftOut};
  const Seen stream{BACKUP_ALTERNATE_DATA, u":alpha:$DATA", ERROR_NOT_SUPPORTED, leftOut};
  if (!leftOut) return {owner};  // the first ends the restore
  // ntfs-3g keeps every attribute, as alternate streams of its own.
  if (kind == VolumeKind::kNtfs) return {owner};
  return {owner, attributes, stream};
}

TEST_P(RestoreVolumesPosixTest, AWholeRestoreFailsNamingWhatCannotBeKept) {
  const QuarantinedFile file = QuarantineRichFile("rich.bin", PatternBytes(70000, 3));
  const EntrySnapshot before = SnapshotOf(file.files);
  m_output.Clear();
  Observer observer;
  RestoreChoices choices;
  choices.observer = &observer;

  EXPECT_EQ(RestoreOnto(file, choices), KESLET_ERROR_CANNOT_WRITE_DESTINATION);
  EXPECT_EQ(Logged(), RestoreLines(m_volume->windows(),
                                   {"[KESLET] not kept: the owner (the security record, error 1307)",
                                    "[KESLET] Eroare Belea la backupWrite: GetlastError = 1307",
                                    "[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION 3"}));
  EXPECT_EQ(observer.losses, RefusedOn(GetParam(), false));
  EXPECT_TRUE(std::filesystem::is_empty(m_volume->root()));
  EXPECT_EQ(SnapshotOf(file.files), before);
}

TEST_P(RestoreVolumesPosixTest, ADataFirstRestoreBringsTheDataBackAndKeepsTheEntry) {
  const std::string contents = PatternBytes(70000, 4);
  const QuarantinedFile file = QuarantineRichFile("rich.bin", contents);
  const EntrySnapshot before = SnapshotOf(file.files);
  const std::filesystem::path restored = m_volume->root() / "rich.bin";
  Observer observer;
  RestoreChoices choices;
  choices.dataOnly = true;
  choices.observer = &observer;

  ASSERT_EQ(RestoreOnto(file, choices), KESLET_ERROR_SUCCESS);
  EXPECT_TRUE(ReadWholeFile(restored) == contents);
  EXPECT_EQ(observer.losses, RefusedOn(GetParam(), true));
  EXPECT_TRUE(observer.errors.empty());
  EXPECT_EQ(SnapshotOf(file.files), before) << "the entry keeps what the file lost";

  // Asked to, the entry goes all the same.
  std::filesystem::remove(restored);
  choices.removeEntryDespiteLosses = true;
  ASSERT_EQ(RestoreOnto(file, choices), KESLET_ERROR_SUCCESS);
  EXPECT_TRUE(ReadWholeFile(restored) == contents);
  EXPECT_FALSE(std::filesystem::exists(file.files.descriptor));
}

// A record left out is read and digested all the same.
TEST_P(RestoreVolumesPosixTest, ARecordLeftOutIsStillChecked) {
  HandmadeEntry handmade;
  handmade.dataStreams = {StreamSpec{BACKUP_DATA, u"", PatternBytes(5000, 1)},
                          StreamSpec{BACKUP_ALTERNATE_DATA, u":alpha:$DATA", "its value"}};
  handmade.records = {RecordOf("damaged.bin")};
  const QuarantinedFile file = WriteEntry("damaged", handmade);
  std::string stored = ReadWholeFile(file.files.dataFile);
  stored.back() = char(stored.back() ^ 0x20);  // the alternate stream is the last record
  WriteWholeFile(file.files.dataFile, stored);
  RestoreChoices choices;
  choices.dataOnly = true;

  // NTFS keeps the stream; the others leave it out. Either way it is checked.
  EXPECT_EQ(RestoreOnto(file, choices), KESLET_ERROR_ORIGINAL_MD5_MISMATCH);
  EXPECT_TRUE(std::filesystem::is_empty(m_volume->root()));
}

// Nothing that the volume cannot have: root's own file, permissions only.
TEST_P(RestoreVolumesPosixTest, AFileThatAsksForNothingTheVolumeLacksComesBackWhole) {
  const std::string contents = PatternBytes(3000, 5);
  WriteWholeFile(m_dir.native("plain.bin"), contents);
  ASSERT_EQ(chmod(m_dir.native("plain.bin").c_str(), 0640), 0);
  const QuarantinedFile file = Quarantine("plain.bin", contents);

  ASSERT_EQ(Restore(file, m_volume->windows().c_str()), KESLET_ERROR_SUCCESS) << Logged();
  EXPECT_TRUE(ReadWholeFile(m_volume->root() / "plain.bin") == contents);
  EXPECT_FALSE(std::filesystem::exists(file.files.descriptor));
}

INSTANTIATE_TEST_SUITE_P(Volumes, RestoreVolumesPosixTest,
                         ::testing::Values(VolumeKind::kFat, VolumeKind::kExfat, VolumeKind::kNtfs),
                         [](const ::testing::TestParamInfo<VolumeKind>& info) {
                           return std::string(VolumeKindName(info.param));
                         });

// ramfs keeps owners and modes but no access lists: the security record is
// left out at its access list, and the file, made for its security to be
// set, stays its owner's alone rather than readable by everyone.
TEST_F(RestoreTest, ASecurityRecordLeftOutLeavesTheFileToItsOwnerAlone) {
  if (!RunningAsRoot()) GTEST_SKIP() << "mounting needs root";
  TestVolume volume(VolumeKind::kRamfs);
  if (!volume.ready()) GTEST_SKIP() << volume.reason();
  const std::filesystem::path source = m_dir.native("private.bin");
  WriteWholeFile(source, PatternBytes(2000, 7));
  acl_t acl = acl_from_text("u::rw-,u:1234:r--,g::---,m::r--,o::---");
  ASSERT_EQ(acl_set_file(source.c_str(), ACL_TYPE_ACCESS, acl), 0);
  acl_free(acl);
  const QuarantinedFile file = Quarantine("private.bin", PatternBytes(2000, 7));
  Observer observer;
  RestoreChoices choices;
  choices.dataOnly = true;
  choices.observer = &observer;

  ASSERT_EQ(RestoreFile(file.descriptor.c_str(), file.name.c_str(), file.path.c_str(), volume.windows().c_str(),
                        choices),
            KESLET_ERROR_SUCCESS);
  EXPECT_EQ(observer.losses, (std::vector<Seen>{{BACKUP_SECURITY_DATA, u"", ERROR_INVALID_ACL, true}}));
  struct stat status {};
  ASSERT_EQ(stat((volume.root() / "private.bin").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 077, 0u) << std::oct << status.st_mode;
}

TEST_F(RestoreTest, ARestoreOntoAReadOnlyFileSystemSaysSo) {
  if (!RunningAsRoot()) GTEST_SKIP() << "mounting needs root";
  TestVolume volume(VolumeKind::kReadOnly);
  if (!volume.ready()) GTEST_SKIP() << volume.reason();
  const QuarantinedFile file = Quarantine("kept.bin", PatternBytes(100, 6));
  const EntrySnapshot before = SnapshotOf(file.files);
  m_output.Clear();
  Observer observer;
  RestoreChoices choices;
  choices.observer = &observer;

  EXPECT_EQ(RestoreFile(file.descriptor.c_str(), file.name.c_str(), file.path.c_str(), volume.windows().c_str(),
                        choices),
            KESLET_ERROR_CANNOT_WRITE_DESTINATION);
  EXPECT_NE(Logged().find("[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION: the file system is read-only\n"),
            std::string::npos)
      << Logged();
  EXPECT_EQ(observer.errors, std::vector<DWORD>{ERROR_WRITE_PROTECT});
  EXPECT_EQ(SnapshotOf(file.files), before);
}

}  // namespace
}  // namespace keslet::testing
