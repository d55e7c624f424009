// The target under real Linux conditions: a volume with exactly or not
// quite the room a file needs, one that fills while it is written, a flush
// that fails (the fault seam: Linux cannot make one fail on demand), a
// restore killed half way, and a symbolic link planted at the target.
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/posix/backup_records.h"
#include "platform/posix/faults.h"
#include "tests/frame/frame_test_support.h"
#include "tests/support/linux_conditions.h"
#include "tests/support/restore_test.h"
#include "tests/support/user_process.h"

namespace keslet::testing {
namespace {

namespace faults = keslet::posix::faults;

uint64_t FreeBytes(const std::filesystem::path& directory) {
  struct statvfs volume = {};
  EXPECT_EQ(statvfs(directory.c_str(), &volume), 0);
  return uint64_t(volume.f_bfree) * volume.f_frsize;
}

class RestoreConditionsPosixTest : public RestoreTest {
 protected:
  void TearDown() override { faults::Reset(); }

  // An entry of `size` recorded bytes whose unnamed stream holds `stored`.
  QuarantinedFile EntryOf(const std::string& name, size_t stored, LONGLONG size) {
    HandmadeEntry handmade;
    handmade.dataStreams = {StreamSpec{BACKUP_DATA, u"", PatternBytes(stored, 5)}};
    handmade.records = {RecordOf(name)};
    handmade.size = size;
    return WriteEntry(name, handmade);
  }
};

// A security record among the data file's streams can take the target's
// write bits, which makes it read-only as Windows sees it; a restore that
// fails after that record still takes its target away.
TEST_F(RestoreConditionsPosixTest, ATargetThatItsStreamsMadeReadOnlyGoesWhenTheRestoreFails) {
  keslet::posix::backup_records::SecurityRecord security;
  security.owner = getuid();
  security.group = getgid();
  security.mode = 0444;
  const std::vector<uint8_t> record = keslet::posix::backup_records::BuildSecurityRecord(security);
  HandmadeEntry handmade;
  handmade.dataStreams = {StreamSpec{BACKUP_DATA, u"", PatternBytes(1000, 5)},
                          StreamSpec{BACKUP_SECURITY_DATA, u"", std::string(record.begin(), record.end())}};
  handmade.records = {RecordOf("sealed.bin")};
  const QuarantinedFile file = WriteEntry("sealed", handmade);
  std::string dataFile = ReadWholeFile(file.files.dataFile);
  dataFile += '\x02';  // a stream header cut to its first byte
  WriteWholeFile(file.files.dataFile, dataFile);
  const EntrySnapshot before = SnapshotOf(file.files);

  EXPECT_EQ(Restore(file), KESLET_ERROR_CANNOT_READ_SOURCE);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(m_dir.native("sealed.bin"))));
  EXPECT_EQ(SnapshotOf(file.files), before);
}

TEST_F(RestoreConditionsPosixTest, RoomForTheSizeAndAKilobyteIsEnough) {
  SmallTmpfs tmpfs("1m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  const uint64_t free = FreeBytes(tmpfs.dir().native());
  const LONGLONG size = LONGLONG(free) - 1024;
  const QuarantinedFile file = EntryOf("fits.bin", size_t(size), size);
  const WideString destination = tmpfs.dir().windows();

  ASSERT_EQ(Restore(file, destination.c_str()), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(std::filesystem::file_size(tmpfs.dir().native("fits.bin")), uint64_t(size));
}

TEST_F(RestoreConditionsPosixTest, OneByteLessIsRefusedBeforeTheDataFileIsOpened) {
  SmallTmpfs tmpfs("1m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  const LONGLONG size = LONGLONG(FreeBytes(tmpfs.dir().native())) - 1023;
  const QuarantinedFile file = EntryOf("toobig.bin", 10, size);
  // Opened first, a missing data file would give KESLET_ERROR_CANNOT_READ_SOURCE.
  std::filesystem::remove(file.files.dataFile);
  const WideString destination = tmpfs.dir().windows();

  EXPECT_EQ(Restore(file, destination.c_str()), KESLET_ERROR_NOT_ENOUGH_SPACE);
  EXPECT_EQ(Logged(), RestoreLines(destination, {"[KESLET] KESLET_ERROR_NOT_ENOUGH_SPACE"}));
  EXPECT_TRUE(std::filesystem::is_empty(tmpfs.dir().native()));
}

TEST_F(RestoreConditionsPosixTest, AVolumeThatFillsDuringTheWriteLosesTheTarget) {
  SmallTmpfs tmpfs("64k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  // The entry understates its size, so the check lets it through.
  const QuarantinedFile file = EntryOf("fills.bin", 300000, 0);
  const EntrySnapshot before = SnapshotOf(file.files);
  const WideString destination = tmpfs.dir().windows();

  EXPECT_EQ(Restore(file, destination.c_str()), KESLET_ERROR_NOT_ENOUGH_SPACE);
  EXPECT_EQ(Logged(), RestoreLines(destination, {"[KESLET] Eroare Belea la backupWrite: GetlastError = 112",
                                                 "[KESLET] KESLET_ERROR_NOT_ENOUGH_SPACE"}));
  EXPECT_TRUE(std::filesystem::is_empty(tmpfs.dir().native()));
  EXPECT_EQ(SnapshotOf(file.files), before);
}

struct FlushCase {
  const char* what;
  DWORD error;
  ResultCode result;
  const char* message;
};
void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.what; }

class RestoreFlushTest : public RestoreConditionsPosixTest, public ::testing::WithParamInterface<FlushCase> {};

// The entry goes only once the restored file is on stable storage.
TEST_P(RestoreFlushTest, ATargetThatCannotBeMadeDurableKeepsTheEntry) {
  const QuarantinedFile file = Quarantine("durable.bin", PatternBytes(100000));
  const EntrySnapshot before = SnapshotOf(file.files);
  faults::FailCall("FlushFileBuffers", GetParam().error);

  EXPECT_EQ(Restore(file), GetParam().result);
  EXPECT_EQ(Logged(), RestoreLines(file.path, {GetParam().message}));
  EXPECT_FALSE(std::filesystem::exists(m_dir.native("durable.bin")));
  EXPECT_EQ(SnapshotOf(file.files), before);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, RestoreFlushTest,
    ::testing::Values(FlushCase{"DeviceFault", ERROR_WRITE_FAULT, KESLET_ERROR_CANNOT_WRITE_DESTINATION,
                                "[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION"},
                      FlushCase{"DiskFull", ERROR_DISK_FULL, KESLET_ERROR_NOT_ENOUGH_SPACE,
                                "[KESLET] KESLET_ERROR_NOT_ENOUGH_SPACE"}),
    [](const auto& info) { return std::string(info.param.what); });

// The file is written under a temporary name beside its target and renamed
// into place only when whole: a restore killed half-way leaves nothing
// under the file's name, the entry as it was, and its temporary file, which
// verify names; a second restore succeeds.
TEST_F(RestoreConditionsPosixTest, ARestoreKilledHalfWayLeavesTheEntryToBeRestoredAgain) {
  const std::string contents = PatternBytes(size_t(128) << 20, 11);
  const QuarantinedFile file = Quarantine("killed.bin", contents);
  const EntrySnapshot before = SnapshotOf(file.files);
  const std::filesystem::path target = m_dir.native("killed.bin");
  const auto temporaryFile = [&]() -> std::optional<std::filesystem::path> {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.native(), error)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 15 && name.compare(name.size() - 15, 15, ".keslet-restore") == 0) return entry.path();
    }
    return std::nullopt;
  };

  fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(Restore(file));
  // Killed once the first mebibyte is written.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::error_code error;
    const std::optional<std::filesystem::path> partial = temporaryFile();
    const uintmax_t written = partial ? std::filesystem::file_size(*partial, error) : 0;
    if ((!error && written >= (uintmax_t(1) << 20)) || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "the restore ended before it could be killed";

  EXPECT_EQ(SnapshotOf(file.files), before);
  EXPECT_FALSE(std::filesystem::exists(target)) << "a partial file under the file's own name";
  const std::optional<std::filesystem::path> left = temporaryFile();
  ASSERT_TRUE(left.has_value());
  ASSERT_EQ(Restore(file, nullptr, false, true), KESLET_ERROR_SUCCESS);
  EXPECT_TRUE(ReadWholeFile(target) == contents);
  std::filesystem::remove(*left);
}

struct LinkCase {
  const char* what;
  bool overwrite;
  ResultCode result;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.what; }

class RestoreLinkTest : public RestoreConditionsPosixTest, public ::testing::WithParamInterface<LinkCase> {};

// Users may plant a link where a file of theirs is restored, pointing at a
// file of root's: the restore never writes through it.
TEST_P(RestoreLinkTest, ALinkAtTheTargetIsNeverFollowed) {
  const QuarantinedFile file = Quarantine("planted.txt", "restored contents");
  const std::filesystem::path victim = m_dir.native("victim.txt");
  WriteWholeFile(victim, "root's own file");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  std::filesystem::create_symlink(victim, m_dir.native("planted.txt"));

  EXPECT_EQ(Restore(file, nullptr, false, GetParam().overwrite), GetParam().result);
  EXPECT_EQ(ReadWholeFile(victim), "root's own file");
  struct stat status = {};
  ASSERT_EQ(stat(victim.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, mode_t(0600));
  if (GetParam().result == KESLET_ERROR_SUCCESS) {
    EXPECT_FALSE(std::filesystem::is_symlink(m_dir.native("planted.txt")));
    EXPECT_EQ(ReadWholeFile(m_dir.native("planted.txt")), "restored contents");
  } else {
    EXPECT_TRUE(std::filesystem::is_symlink(m_dir.native("planted.txt")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Overwrite, RestoreLinkTest,
    ::testing::Values(LinkCase{"Kept", false, KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS},
                      LinkCase{"Replaced", true, KESLET_ERROR_SUCCESS}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace keslet::testing
