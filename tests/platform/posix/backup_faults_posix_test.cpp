// What the fault seam does to the calls that move bytes: a shortened call
// transfers what it was allowed and says so, and a POSIX step inside a
// backup call fails the call with the Win32 error that errno means there,
// before the step changes anything.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/faults.h"
#include "tests/platform/posix/backup_posix_test_support.h"

namespace {

using namespace keslet::testing;
namespace faults = keslet::posix::faults;

class BackupFaultsPosixTest : public ::testing::Test {
 protected:
  // Declared before m_faults, so the folder is still there when the fault scope ends: members are
  // destroyed in reverse order.
  TempDir m_dir;
  faults::ScopedFaults m_faults;
};

TEST_F(BackupFaultsPosixTest, AShortenedReadOrWriteTransfersWhatItWasAllowedAndSucceeds) {
  const keslet::WideString path = m_dir.windows("short.bin");
  keslet::UniqueHandle file = OpenFile(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_TRUE(file.valid());
  // Of the 10 bytes asked for, 3 may pass: the call still returns TRUE, and only the count in
  // written tells the caller that 7 are left.
  faults::ShortenCall("WriteFile", 3);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.get(), "0123456789", 10, &written, nullptr));
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(ReadWholeFile(m_dir.native("short.bin")), "012");

  // Carries on at file position 3, where the short write stopped, as a caller that honours the
  // count would.
  ASSERT_TRUE(WriteFile(file.get(), "3456789", 7, &written, nullptr));
  // Reading and writing share the handle's one file position, so it goes back to 0 before the
  // read; 4 of the 10 bytes asked for then give "0123".
  LARGE_INTEGER start = {};
  ASSERT_TRUE(SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN));
  faults::ShortenCall("ReadFile", 4);
  char buffer[10] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "0123");
}

TEST_F(BackupFaultsPosixTest, AShortenedBackupReadDeliversPartOfTheHeader) {
  WriteWholeFile(m_dir.native("data.bin"), "contents");
  keslet::UniqueHandle file = OpenBackupSource(m_dir.windows("data.bin"));
  ASSERT_TRUE(file.valid());
  LPVOID context = nullptr;
  BYTE buffer[64];
  DWORD got = 0;
  faults::ShortenCall("BackupRead", 5);
  ASSERT_TRUE(BackupRead(file.get(), buffer, kHeaderBytes, &got, FALSE, FALSE, &context));
  EXPECT_EQ(got, 5u);
  // The context remembers that 5 bytes of the header are out, so the second call, writing at
  // buffer + 5, gets the remaining kHeaderBytes - 5 and not a new header.
  ASSERT_TRUE(BackupRead(file.get(), buffer + 5, kHeaderBytes - 5, &got, FALSE, FALSE, &context));
  EXPECT_EQ(got, kHeaderBytes - 5) << "the rest of the header follows";
  // The abort call releases what the context holds and has to come while the file is still open.
  EXPECT_TRUE(BackupRead(file.get(), nullptr, 0, &got, TRUE, FALSE, &context));
}

// One POSIX step to fail: its name at the fault seam, the errno it gives, and the Win32 error the
// backup call must report for it.
struct StepCase {
  const char* step;
  int error;
  DWORD expected;
};

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.step; }

class BackupWriteStepTest : public BackupFaultsPosixTest, public ::testing::WithParamInterface<StepCase> {};

// A restore's stream: data, then an alternate stream; every step of
// applying it is one of the cases.
TEST_P(BackupWriteStepTest, AFailingStepFailsTheWriteWithItsError) {
  if (geteuid() != 0) GTEST_SKIP() << "the security record needs the restore privilege (root)";
  const StepCase& c = GetParam();
  // These 39 bytes are longer than the 4 bytes of the data record, so applying that record has to
  // cut the file and reaches the ftruncate step.
  WriteWholeFile(m_dir.native("target.bin"), "a longer file that the data record cuts");
  keslet::UniqueHandle file = OpenRestoreTarget(m_dir.windows("target.bin"), kRestoreAccess, OPEN_EXISTING);
  ASSERT_TRUE(file.valid());
  struct stat status = StatOf(m_dir.native("target.bin"));
  // The security record is built by hand: a 4-byte tag, two 2-byte fields and five 4-byte ones, 28
  // bytes in all. Owner and group are the file's own, so the record asks for no change of
  // ownership, yet the fchown step is still met.
  std::string security = "KSEC";
  PutLittleEndian(security, 1, 2);
  PutLittleEndian(security, 0, 2);
  PutLittleEndian(security, status.st_uid, 4);
  PutLittleEndian(security, status.st_gid, 4);
  PutLittleEndian(security, 0640, 4);
  PutLittleEndian(security, 0, 4);
  PutLittleEndian(security, 0, 4);
  // The alternate stream comes last, so that its absence after the failure shows that the walk
  // stopped at the failed step.
  std::string stream = RecordBytes(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, u"", security) +
                       RecordBytes(BACKUP_DATA, 0, u"", "data") +
                       RecordBytes(BACKUP_ALTERNATE_DATA, 0, u":extra:$DATA", "alternate");
  faults::FailCall(c.step, static_cast<DWORD>(c.error));
  LPVOID context = nullptr;
  DWORD written = 0;
  SetLastError(0xdeadbeef);
  // The whole stream goes in one call, so whichever record holds the failing step, this call must
  // report it. The TRUE before the context asks for the security record to be processed, which the
  // fchown and fchmod cases depend on.
  EXPECT_FALSE(BackupWrite(file.get(), reinterpret_cast<LPBYTE>(stream.data()),
                           static_cast<DWORD>(stream.size()), &written, FALSE, TRUE, &context));
  EXPECT_EQ(GetLastError(), c.expected);
  EXPECT_LE(written, stream.size()) << "a record refused when complete counts as taken";
  // Ends the restore and frees its context. It reuses written and may change the last error, so
  // both are checked before it.
  EXPECT_TRUE(BackupWrite(file.get(), nullptr, 0, &written, TRUE, TRUE, &context));
  EXPECT_FALSE(GetXattr(m_dir.native("target.bin"), "user.extra").has_value())
      << "no record after the failed step is applied";
}

// Different errno values may share one Win32 error: EACCES and EPERM both give
// ERROR_ACCESS_DENIED, ENOSPC and EDQUOT both ERROR_DISK_FULL. EIO gives ERROR_WRITE_FAULT here
// but ERROR_READ_FAULT in the read cases.
INSTANTIATE_TEST_SUITE_P(
    Steps, BackupWriteStepTest,
    ::testing::Values(StepCase{"BackupWrite.fchown", EIO, ERROR_WRITE_FAULT},
                      StepCase{"BackupWrite.fremovexattr", EACCES, ERROR_ACCESS_DENIED},
                      StepCase{"BackupWrite.fchmod", EPERM, ERROR_ACCESS_DENIED},
                      StepCase{"BackupWrite.pwrite", ENOSPC, ERROR_DISK_FULL},
                      StepCase{"BackupWrite.ftruncate", EIO, ERROR_WRITE_FAULT},
                      StepCase{"BackupWrite.fsetxattr", EDQUOT, ERROR_DISK_FULL}),
    [](const ::testing::TestParamInfo<StepCase>& info) {
      // Cuts the prefix, so "BackupWrite.fchown" becomes "fchown"; GoogleTest does not accept a
      // dot in a test name.
      std::string name = std::string(info.param.step).substr(std::string("BackupWrite.").size());
      return name;
    });

class BackupReadStepTest : public BackupFaultsPosixTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(BackupReadStepTest, AFailingStepFailsTheReadWithItsError) {
  const StepCase& c = GetParam();
  WriteWholeFile(m_dir.native("source.bin"), "contents");
  // Gives the walk an attribute to list and fetch, without which the fgetxattr case might never
  // meet its step.
  ASSERT_TRUE(SetXattr(m_dir.native("source.bin"), "user.extra", "alternate"));
  keslet::UniqueHandle file = OpenBackupSource(m_dir.windows("source.bin"));
  ASSERT_TRUE(file.valid());
  faults::FailCall(c.step, static_cast<DWORD>(c.error));
  std::vector<BYTE> buffer(kChunk);
  LPVOID context = nullptr;
  DWORD got = 0;
  BOOL ok = TRUE;
  // Reads until a call fails or the stream ends. The end is a success with 0 bytes, which leaves
  // ok TRUE, so a walk that never meets the step fails the check below.
  while (ok) {
    // Seeded anew on each pass, so the error checked after the loop comes from the call that
    // failed and not from an earlier one.
    SetLastError(0xdeadbeef);
    ok = BackupRead(file.get(), buffer.data(), kChunk, &got, FALSE, FALSE, &context);
    if (ok && got == 0) break;
  }
  EXPECT_FALSE(ok) << "the walk met the failing step";
  EXPECT_EQ(GetLastError(), c.expected);
  EXPECT_TRUE(BackupRead(file.get(), nullptr, 0, &got, TRUE, FALSE, &context));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BackupReadStepTest,
    ::testing::Values(StepCase{"BackupRead.flistxattr", EIO, ERROR_READ_FAULT},
                      StepCase{"BackupRead.fgetxattr", ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
                      StepCase{"BackupRead.pread", EIO, ERROR_READ_FAULT}),
    [](const ::testing::TestParamInfo<StepCase>& info) {
      return std::string(info.param.step).substr(std::string("BackupRead.").size());
    });

}  // namespace
