// Deletions that only Linux can refuse on demand: an immutable source, and
// sources on drives the registry declares as optical or remote.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/pending_deletes.h"
#include "tests/frame/frame_test_support.h"
#include "tests/support/operation_test.h"

namespace keslet::testing {
namespace {

// Passed as the last argument of KesletCopyAndCrypt, so that a deletion of the source is tried at
// all.
constexpr int kDeleteSource = 0x1;

// chattr +i for the life of the object. Needs CAP_LINUX_IMMUTABLE and a file
// system with the flag (ext4, xfs, btrfs; not tmpfs).
class ScopedImmutable {
 public:
  // A failed Change is kept in m_set instead of being raised, so a test asks set() and skips where
  // the flag cannot be had.
  explicit ScopedImmutable(std::filesystem::path path) : m_path(std::move(path)) { m_set = Change(true); }
  // A copy would clear the flag in its own destructor while the first object still counts on it.
  ScopedImmutable(const ScopedImmutable&) = delete;
  ScopedImmutable& operator=(const ScopedImmutable&) = delete;
  ~ScopedImmutable() {
    // Not even root can unlink an immutable file, so the flag has to go before the directory is
    // cleaned up. As a local of the test body, the object dies before the fixture's TearDown runs.
    if (m_set) Change(false);
  }
  bool set() const { return m_set; }

 private:
  bool Change(bool immutable) {
    // Read access is enough for both requests, and clearing depends on it: an immutable file
    // cannot be opened for writing.
    int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // The one bit is changed in the flags just read, so the file's other flags survive. If the
    // read failed, `ok` is false and the zero in `flags` is not written back.
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
  }
  std::filesystem::path m_path;
  bool m_set = false;
};

// Error 5 is ERROR_ACCESS_DENIED. The network test comes first in both drive cases and on the
// plain folder, so its line belongs here; callers add what follows it.
std::string DeletionFailureLines(const WideString& source) {
  return Lines({"[KESLET] EROARE: Nu am putut sterge fisierul original '" + ToUtf8(source) +
                    "' GetLastError = 5",
                "[KESLET] Testam daca fisierul este pe retea"});
}

TEST_F(OperationTest, AnImmutableSourceStaysForTheRestartAndKeepsItsEntry) {
  const WideString source = MakeSource("immutable.bin", "cannot go");
  ScopedImmutable immutable(m_dir.native("immutable.bin"));
  if (!immutable.set()) GTEST_SKIP() << "chattr +i needs CAP_LINUX_IMMUTABLE and ext4 or the like";
  ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Immutable"), kDeleteSource), KESLET_ERROR_NEED_REBOOT);
  EXPECT_EQ(Logged(), QuarantineLines(source, {}) + DeletionFailureLines(source) +
                          Lines({"[KESLET] Testam daca fisierul este pe un cd/dvd",
                                 "[KESLET] KESLET_ERROR_NEED_REBOOT"}));
  EXPECT_EQ(ReadWholeFile(m_dir.native("immutable.bin")), "cannot go");
  const EntryFiles files = OnlyEntry();
  EXPECT_EQ(ReadDataFile(files.dataFile).records.size(), 1u);
  const std::vector<keslet::posix::PendingDelete> pending =
      keslet::posix::DecodePendingDeletes(ReadWholeFile(m_machine.prefix() / "pending-deletes"));
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].path, m_dir.native("immutable.bin").string());
  EXPECT_TRUE(pending[0].file.has_value()) << "the record says which file it meant";
}

struct DriveCase {
  const char* what;
  const char* type;
  bool remoteTestOnly;  // the network test finds it; the optical one is not made
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.what; }

class UndeletableDriveTest : public OperationTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(UndeletableDriveTest, TakesTheEntryBackWhenTheSourceCannotGo) {
  std::filesystem::create_directory(m_dir.native("drive"));
  // Only the declared type differs between cases: R: is a local directory, so the immutable flag
  // still works there. The file is written before the flag is set, since afterwards writes are
  // refused.
  m_machine.AddDrive('R', m_dir.native("drive"), GetParam().type);
  WriteWholeFile(m_dir.native("drive/infected.bin"), "on the drive");
  ScopedImmutable immutable(m_dir.native("drive/infected.bin"));
  if (!immutable.set()) GTEST_SKIP() << "chattr +i needs CAP_LINUX_IMMUTABLE and ext4 or the like";
  const WideString source = TEXT("R:\\infected.bin");

  ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Drive"), kDeleteSource),
            KESLET_ERROR_CANNOT_DELETE_SOURCE);
  std::string lines = QuarantineLines(source, {}) + DeletionFailureLines(source);
  if (!GetParam().remoteTestOnly) lines += Lines({"[KESLET] Testam daca fisierul este pe un cd/dvd"});
  EXPECT_EQ(Logged(), lines + Lines({"[KESLET] KESLET_ERROR_CANNOT_DELETE_SOURCE"}));
  EXPECT_EQ(QuarantineContents(), std::vector<std::string>{});
  EXPECT_EQ(ReadWholeFile(m_dir.native("drive/infected.bin")), "on the drive");
  // With the entry taken back, a deletion left for the restart would destroy the only copy.
  EXPECT_FALSE(std::filesystem::exists(m_machine.prefix() / "pending-deletes"));
}

INSTANTIATE_TEST_SUITE_P(Drives, UndeletableDriveTest,
                         ::testing::Values(DriveCase{"Remote", "remote", true},
                                           DriveCase{"CdRom", "cdrom", false}),
                         [](const auto& info) { return std::string(info.param.what); });


// A quarantine that keeps its source, or fails, leaves no trace on it: its
// reads do not move the access time (which the kernel would, the file's
// access time being older than its write time).
TEST_F(OperationTest, ASourceThatStaysKeepsItsAccessTime) {
  const WideString source = MakeSource("stays.bin", "read, not moved");
  const std::filesystem::path path = m_dir.native("stays.bin");
  const struct timespec old[2] = {{1600000000, 0}, {UTIME_OMIT, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Kept"), 0), KESLET_ERROR_SUCCESS);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_atim.tv_sec, 1600000000) << "the quarantine's reads moved the access time";
}

// Two names of one read-only file: quarantining one of them takes that name
// only, and the other keeps the file as it was, read-only.
TEST_F(OperationTest, AnotherNameOfTheSourceKeepsItsAttributes) {
  const WideString source = MakeSource("one.bin", "two names");
  std::filesystem::create_hard_link(m_dir.native("one.bin"), m_dir.native("other.bin"));
  ASSERT_EQ(chmod(m_dir.native("one.bin").c_str(), 0444), 0);
  ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Linked"), kDeleteSource), KESLET_ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(m_dir.native("one.bin")));
  struct stat other {};
  ASSERT_EQ(stat(m_dir.native("other.bin").c_str(), &other), 0);
  EXPECT_EQ(other.st_mode & 07777, 0444u);
  EXPECT_EQ(ReadWholeFile(m_dir.native("other.bin")), "two names");
}

}  // namespace
}  // namespace keslet::testing
