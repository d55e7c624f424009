// BackupRead and BackupWrite: the Win32 contract of the byte stream (the
// data stream's header, part boundaries, the empty read at the end, abort,
// a stream written in pieces), run against the stand-in and, where Wine
// implements the calls, against Wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/platform/backup_test_support.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using keslet::UniqueHandle;
using keslet::WideString;
using namespace keslet::testing;

// Checks BackupRead and BackupWrite call by call: how much each delivers or takes, and how a walk
// ends. The reading tests compare the stream of a small file with bytes built by hand; the writing
// tests feed such bytes to a new file and read it back by ordinary means. A walk's context starts
// null, goes into each of its calls, and is released by a last call with the abort flag, which
// ReadBackup and WriteBackup make themselves. Each test skips under Wine.
UniqueHandle OpenForBackup(const WideString& path) {
  return OpenFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN);
}

// CREATE_NEW fails on an existing file, so each target needs a fresh directory. With a share mode
// of 0, the handle must be closed before the file is read back.
UniqueHandle CreateForRestore(const WideString& path) {
  return OpenFile(path, GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_BACKUP_SEMANTICS);
}

// The walk over a data-only file, without security, in requests of a given
// size: which call delivers what.
struct PartCase {
  const char* name;
  size_t fileSize;
  DWORD request;
  std::vector<DWORD> delivered;
};

TEST(BackupReadContract, EachCallDeliversFromOnePartAndTheEndDeliversNothing) {
  if (UnderWine()) GTEST_SKIP() << kWineBackupStub;
  // No call crosses from the header into the contents. For 30 bytes in requests of 8, the header
  // comes as 8, 8, 4 and the contents as 8, 8, 8, 6; single bytes take 20 + 2 = 22 calls.
  const PartCase cases[] = {
      {"whole chunks", 100000, kChunk, {20, 65536, 100000 - 65536}},
      {"small requests split the header", 30, 8, {8, 8, 4, 8, 8, 8, 6}},
      {"a request of exactly the header", 5, 20, {20, 5}},
      {"one byte at a time", 2, 1, std::vector<DWORD>(22, 1)},
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string contents = PatternBytes(c.fileSize);
    MakeFile(dir.windows("source.bin"), contents);
    UniqueHandle source = OpenForBackup(dir.windows("source.bin"));
    ASSERT_TRUE(source.valid());

    const BackupWalk walk = ReadBackup(source.get(), FALSE, c.request);
    EXPECT_EQ(walk.delivered, c.delivered);
    EXPECT_EQ(walk.bytes, HeaderBytes(BACKUP_DATA, STREAM_NORMAL_ATTRIBUTE,
                                      static_cast<int64_t>(c.fileSize), 0) +
                              contents);
  }
}

TEST(BackupReadContract, TheEndStaysTheEnd) {
  if (UnderWine()) GTEST_SKIP() << kWineBackupStub;
  TempDir dir;
  MakeFile(dir.windows("source.bin"), "abc");
  UniqueHandle source = OpenForBackup(dir.windows("source.bin"));
  ASSERT_TRUE(source.valid());
  BYTE buffer[64];
  LPVOID context = nullptr;
  DWORD got = 0;
  ASSERT_TRUE(BackupRead(source.get(), buffer, sizeof buffer, &got, FALSE, FALSE, &context));
  // The buffer has room for the header and all three bytes, yet the first call stops after the
  // header.
  EXPECT_EQ(got, kHeaderBytes);
  EXPECT_NE(context, nullptr) << "the first call allocates the context";
  ASSERT_TRUE(BackupRead(source.get(), buffer, sizeof buffer, &got, FALSE, FALSE, &context));
  EXPECT_EQ(got, 3u);
  for (int i = 0; i < 3; ++i) {
    // More than the 64-byte buffer could yield, so a zero afterwards shows that the call stored
    // it.
    got = 77;
    SetLastError(0xdeadbeef);
    EXPECT_TRUE(BackupRead(source.get(), buffer, sizeof buffer, &got, FALSE, FALSE, &context));
    EXPECT_EQ(got, 0u);
  }
  EXPECT_TRUE(BackupRead(source.get(), buffer, 0, &got, TRUE, FALSE, &context));
}

TEST(BackupReadContract, AfterAnAbortANewWalkStartsAtTheBeginning) {
  if (UnderWine()) GTEST_SKIP() << kWineBackupStub;
  TempDir dir;
  MakeFile(dir.windows("source.bin"), "contents");
  UniqueHandle source = OpenForBackup(dir.windows("source.bin"));
  ASSERT_TRUE(source.valid());
  BYTE buffer[64];
  DWORD got = 0;
  LPVOID context = nullptr;
  // Stops halfway through the 20-byte header, so the abort has to discard a part that was only
  // partly delivered.
  ASSERT_TRUE(BackupRead(source.get(), buffer, 10, &got, FALSE, FALSE, &context));
  EXPECT_EQ(got, 10u);
  SetLastError(0xdeadbeef);
  EXPECT_TRUE(BackupRead(source.get(), buffer, sizeof buffer, &got, TRUE, FALSE, &context));

  // The abort released what this pointed to. ReadBackup starts with a null context of its own, on
  // the same handle.
  context = nullptr;
  const BackupWalk walk = ReadBackup(source.get(), FALSE);
  EXPECT_EQ(walk.bytes, HeaderBytes(BACKUP_DATA, 0, 8, 0) + "contents");
}

TEST(BackupWriteContract, ADataRecordInAnyPiecesBecomesTheFile) {
  if (UnderWine()) GTEST_SKIP() << kWineBackupStub;
  const std::string contents = PatternBytes(70000);
  const std::string stream = RecordBytes(BACKUP_DATA, 0, u"", contents);
  // The stream is 20 + 70000 = 70020 bytes, and WriteBackup repeats the last size. So 3 and 17 cut
  // the header in two, then 40000 and 30000 follow; 20, 65516 and 4484 separate the header from
  // the contents and add up exactly.
  const std::vector<std::vector<size_t>> splits = {
      {kChunk}, {1}, {3, 17, 40000}, {20, 65516, 4484}, {stream.size()}};
  for (const std::vector<size_t>& pieces : splits) {
    SCOPED_TRACE("first piece " + std::to_string(pieces.front()));
    TempDir dir;
    {
      // The inner block closes the handle before the file is read back, which the exclusive open
      // would otherwise prevent.
      UniqueHandle target = CreateForRestore(dir.windows("target.bin"));
      ASSERT_TRUE(target.valid());
      WriteBackup(target.get(), stream, pieces, FALSE);
    }
    EXPECT_EQ(ReadWholeFile(dir.native("target.bin")), contents);
  }
}

TEST(BackupWriteContract, NothingToWriteIsNoError) {
  if (UnderWine()) GTEST_SKIP() << kWineBackupStub;
  TempDir dir;
  UniqueHandle target = CreateForRestore(dir.windows("target.bin"));
  ASSERT_TRUE(target.valid());
  LPVOID context = nullptr;
  DWORD written = 77;
  SetLastError(0xdeadbeef);
  BYTE unused = 0;
  EXPECT_TRUE(BackupWrite(target.get(), &unused, 0, &written, FALSE, TRUE, &context));
  EXPECT_EQ(written, 0u);
  // An abort carries no data, so the buffer may be null. It ends the walk even though nothing was
  // written.
  EXPECT_TRUE(BackupWrite(target.get(), nullptr, 0, &written, TRUE, TRUE, &context));
  // Closed first, because the file was opened without sharing.
  target.reset();
  EXPECT_EQ(ReadWholeFile(dir.native("target.bin")), "");
}

}  // namespace
