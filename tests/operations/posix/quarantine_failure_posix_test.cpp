// Failures that need a real Linux condition (a small tmpfs, a process
// without capabilities, a symbolic link) or the stand-in's fault seam where
// Linux has none. Each leaves the source as it was and no file of the entry.
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "frame/module_state.h"
#include "platform/posix/faults.h"
#include "tests/frame/frame_test_support.h"
#include "tests/support/linux_conditions.h"
#include "tests/support/operation_test.h"
#include "tests/support/user_process.h"

namespace keslet::testing {
namespace {

namespace faults = keslet::posix::faults;
constexpr int kDeleteSource = 0x1;

class QuarantinePosixFailureTest : public OperationTest {
 protected:
  void ExpectRefused(const WideString& source, ResultCode result, const std::string& message) {
    const std::filesystem::path native = m_dir.native("source.bin");
    const std::string before = ReadWholeFile(native);
    m_output.Clear();
    EXPECT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Refused"), kDeleteSource), result);
    EXPECT_EQ(Logged(), QuarantineLines(source, {message}));
    EXPECT_EQ(QuarantineContents(), std::vector<std::string>{});
    EXPECT_EQ(ReadWholeFile(native), before);
  }
  // The quarantine folder on a tmpfs of `size`.
  bool QuarantineOnTmpfs(SmallTmpfs& tmpfs) {
    if (!tmpfs.mounted()) return false;
    UseQuarantineFolder(tmpfs.dir().windows());
    m_tmpfs = tmpfs.dir().native();
    return true;
  }
  std::vector<std::string> TmpfsContents() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_tmpfs)) names.push_back(entry.path().filename());
    return names;
  }
  uint64_t TmpfsFreeBytes() const {
    struct statvfs volume = {};
    statvfs(m_tmpfs.c_str(), &volume);
    return uint64_t(volume.f_bfree) * volume.f_frsize;
  }
  std::filesystem::path m_tmpfs;
};

TEST_F(QuarantinePosixFailureTest, ASymbolicLinkIsNotTakenForTheFileItNames) {
  const WideString target = MakeSource("target.bin", "the file itself");
  std::filesystem::create_symlink(m_dir.native("target.bin"), m_dir.native("source.bin"));
  ASSERT_NE(GetFileAttributesW(m_dir.windows("source.bin").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  ExpectRefused(m_dir.windows("source.bin"), KESLET_ERROR_SOURCE_NOT_FOUND,
                "[KESLET] KESLET_ERROR_SOURCE_NOT_FOUND");
  EXPECT_TRUE(std::filesystem::is_symlink(m_dir.native("source.bin")));
  EXPECT_EQ(ReadWholeFile(m_dir.native("target.bin")), "the file itself");
  EXPECT_EQ(EntryCounter, 0u);
}

TEST_F(QuarantinePosixFailureTest, AnEncryptedSourceIsRefusedBeforeANumberIsTaken) {
  EncryptedFolder encrypted;
  if (!encrypted.ready()) GTEST_SKIP() << encrypted.reason();
  WriteWholeFile(encrypted.folder() / "secret.bin", "encrypted contents");
  const WideString source = WindowsPathOf(encrypted.folder() / "secret.bin");
  ASSERT_NE(GetFileAttributesW(source.c_str()) & FILE_ATTRIBUTE_ENCRYPTED, 0u);
  m_output.Clear();
  EXPECT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Encrypted"), kDeleteSource), KESLET_ERROR_SOURCE_NOT_FOUND);
  EXPECT_EQ(Logged(), QuarantineLines(source, {"[KESLET] KESLET_ERROR_SOURCE_NOT_FOUND: encrypted"}));
  EXPECT_EQ(QuarantineContents(), std::vector<std::string>{});
  EXPECT_EQ(ReadWholeFile(encrypted.folder() / "secret.bin"), "encrypted contents");
  EXPECT_EQ(EntryCounter, 0u);
}

TEST_F(QuarantinePosixFailureTest, ASourceTheProcessMayNotReadCannotBeRead) {
  const WideString source = MakeSource("source.bin", "private");
  std::filesystem::permissions(m_dir.native("source.bin"), std::filesystem::perms::none);
  RunInChildProcess([&] {
    ASSERT_TRUE(DropAllCapabilities());
    ExpectRefused(source, KESLET_ERROR_CANNOT_READ_SOURCE, "[KESLET] KESLET_ERROR_CANNOT_READ_SOURCE");
    EXPECT_EQ(EntryCounter, 1u);
  });
}

// The boundary of the space check, on a tmpfs whose free space is known to
// the byte: exactly size + 1,024 passes it (and the descriptor then finds the
// volume full), one byte less is refused at once.
TEST_F(QuarantinePosixFailureTest, TheFreeSpaceMustHoldTheSourceAndAKibibyteMore) {
  SmallTmpfs tmpfs("64k");
  if (!QuarantineOnTmpfs(tmpfs)) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  const uint64_t free = TmpfsFreeBytes();
  ASSERT_GT(free, 8192u);
  const WideString source = MakeSource("source.bin", PatternBytes(size_t(free - 1024) + 1));
  ExpectRefused(source, KESLET_ERROR_NOT_ENOUGH_SPACE, "[KESLET] KESLET_ERROR_NOT_ENOUGH_SPACE");

  MakeSource("source.bin", PatternBytes(size_t(free - 1024)));
  ExpectRefused(source, KESLET_ERROR_CANNOT_SAVE_XML, "[KESLET] KESLET_ERROR_CANNOT_SAVE_XML");
  EXPECT_EQ(TmpfsContents(), std::vector<std::string>{});
}

// With no answer from the volume there is no space check; the disk then
// fills while the data file is written (as on btrfs, whose free blocks are
// the whole volume's): that is lack of space, as it is for a restore, not a
// destination that cannot be written.
TEST_F(QuarantinePosixFailureTest, ADiskThatFillsWhileWritingIsLackOfSpace) {
  SmallTmpfs tmpfs("64k");
  if (!QuarantineOnTmpfs(tmpfs)) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  const WideString source = MakeSource("source.bin", PatternBytes(1024 * 1024));
  faults::ScopedFaults scoped;
  faults::FailCall("GetDiskFreeSpaceExW", ERROR_NOT_READY);
  ExpectRefused(source, KESLET_ERROR_NOT_ENOUGH_SPACE, "[KESLET] KESLET_ERROR_NOT_ENOUGH_SPACE");
  EXPECT_EQ(TmpfsContents(), std::vector<std::string>{});
}

// ramfs keeps no size: a file system that reports none is not full, and its
// quarantines and restores go ahead.
TEST_F(QuarantinePosixFailureTest, AVolumeWithoutASizeIsNotFull) {
  faults::ScopedFaults scoped;
  faults::SetAnswer("GetDiskFreeSpaceExW.TotalNumberOfBytes", 0);
  faults::SetAnswer("GetDiskFreeSpaceExW.TotalNumberOfFreeBytes", 0);
  faults::SetAnswer("GetDiskFreeSpaceExW.FreeBytesAvailable", 0);
  const WideString source = MakeSource("source.bin", PatternBytes(5000));
  ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Ramfs"), kDeleteSource), KESLET_ERROR_SUCCESS);
  const EntryFiles files = OnlyEntry();
  const WideString descriptor = WindowsPathOf(files.descriptor);
  const WideString directory = m_dir.windows() + TEXT("\\");
  EXPECT_EQ(KesletDecryptAndRestore(descriptor.c_str(), TEXT("source.bin"), directory.c_str(), nullptr,
                                    FALSE, FALSE),
            KESLET_ERROR_SUCCESS);
  EXPECT_EQ(ReadWholeFile(m_dir.native("source.bin")), PatternBytes(5000));
}

TEST_F(QuarantinePosixFailureTest, AWriteWithoutMemoryIsLackOfSpace) {
  const WideString source = MakeSource("source.bin", PatternBytes(100000));
  faults::ScopedFaults scoped;
  faults::FailCall("WriteFile", ERROR_NOT_ENOUGH_MEMORY);
  ExpectRefused(source, KESLET_ERROR_NOT_ENOUGH_SPACE, "[KESLET] KESLET_ERROR_NOT_ENOUGH_SPACE");
}

// Far into a large source, its digests are taken on a thread of their own
// while the next chunk is read and written; a read or a write failing there
// ends the quarantine as one failing in the first chunk does.
TEST_F(QuarantinePosixFailureTest, AFailureFarIntoALargeSourceLeavesNothing) {
  const struct {
    const char* call;
    DWORD error;
    ResultCode result;
    const char* message;
  } cases[] = {
      {"BackupRead", ERROR_READ_FAULT, KESLET_ERROR_CANNOT_READ_SOURCE, "[KESLET] KESLET_ERROR_CANNOT_READ_SOURCE"},
      {"WriteFile", ERROR_WRITE_FAULT, KESLET_ERROR_CANNOT_WRITE_DESTINATION,
       "[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION"},
  };
  const WideString source = MakeSource("source.bin", PatternBytes(3 * 1024 * 1024 + 17));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    faults::ScopedFaults scoped;
    faults::FailCall(c.call, c.error, 30);
    ExpectRefused(source, c.result, c.message);
  }
}

TEST_F(QuarantinePosixFailureTest, ADataFileThatCannotBeFlushedIsNotKept) {
  const WideString source = MakeSource("source.bin", PatternBytes(1000));
  faults::ScopedFaults scoped;
  faults::FailCall("FlushFileBuffers", ERROR_WRITE_FAULT);
  ExpectRefused(source, KESLET_ERROR_CANNOT_WRITE_DESTINATION,
                "[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION");
}

TEST_F(QuarantinePosixFailureTest, AReadOnlyQuarantineVolumeCannotBeWritten) {
  SmallTmpfs tmpfs("64k", MS_RDONLY);
  if (!QuarantineOnTmpfs(tmpfs)) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  const WideString source = MakeSource("source.bin", "kept");
  ExpectRefused(source, KESLET_ERROR_CANNOT_WRITE_DESTINATION,
                "[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION");
}

}  // namespace
}  // namespace keslet::testing
