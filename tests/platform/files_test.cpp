// CreateFileW, ReadFile, WriteFile, the file pointer, the size and share modes:
// the Win32 contract, run against the stand-in and against Wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using keslet::UniqueHandle;
using keslet::WideString;
using namespace keslet::testing;

// Reads from the current file pointer, not from the start, and leaves the pointer at the end. A
// read that succeeds with 0 bytes marks the end; a failing read stops the loop too, so an error
// shows as missing bytes in the caller's comparison.
std::string ReadAll(HANDLE file) {
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  return bytes;
}

// A failed query is recorded against the running test and 0 comes back, as EXPECT does not stop
// the caller.
LONGLONG SizeOf(HANDLE file) {
  LARGE_INTEGER size{};
  EXPECT_TRUE(GetFileSizeEx(file, &size));
  return size.QuadPart;
}

// Returns the new position counted from the start of the file, whatever the method. A distance of
// 0 with FILE_CURRENT therefore asks for the position without moving it.
LONGLONG Seek(HANDLE file, LONGLONG distance, DWORD method) {
  LARGE_INTEGER move{};
  move.QuadPart = distance;
  LARGE_INTEGER now{};
  EXPECT_TRUE(SetFilePointerEx(file, move, &now, method));
  return now.QuadPart;
}

// One row for CreateFileW: whether the file is there before, what the open must give, and what
// must be on the disk once the handle is closed.
struct DispositionCase {
  const char* name;
  DWORD disposition;
  bool exists;
  bool succeeds;
  DWORD error;               // last error, success or not
  const char* contentAfter;  // nullptr: no file afterwards
};

// Each disposition appears twice, with and without the file. CREATE_ALWAYS and OPEN_ALWAYS both
// report ERROR_ALREADY_EXISTS on a successful open of an existing file, but the first empties it
// and the second keeps "old".
TEST(CreateFileContract, EveryDispositionOnAMissingAndAnExistingFile) {
  const DispositionCase cases[] = {
      {"CREATE_NEW, missing", CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {"CREATE_NEW, existing", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {"CREATE_ALWAYS, missing", CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {"CREATE_ALWAYS, existing", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {"OPEN_EXISTING, missing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"OPEN_EXISTING, existing", OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {"OPEN_ALWAYS, missing", OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {"OPEN_ALWAYS, existing", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {"TRUNCATE_EXISTING, missing", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND,
       nullptr},
      {"TRUNCATE_EXISTING, existing", TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  for (const DispositionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so that a file made by one disposition cannot be the existing
    // file of the next.
    TempDir dir;
    const WideString path = dir.windows("file.bin");
    if (c.exists) WriteWholeFile(dir.native("file.bin"), "old");

    SetLastError(0xdeadbeef);
    // The share mode is 0, which is why the handle is closed before the content is read back
    // below.
    UniqueHandle file = OpenFile(path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(file.valid(), c.succeeds);
    // Windows documents the last error of a success for the two dispositions
    // that may find a file; Wine and the stand-in clear it for every success.
    if (!c.succeeds || c.disposition == CREATE_ALWAYS || c.disposition == OPEN_ALWAYS) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    file.reset();
    // A refused open of a missing file must not leave an empty one behind.
    if (c.contentAfter == nullptr) {
      EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    } else {
      EXPECT_EQ(ReadWholeFile(dir.native("file.bin")), c.contentAfter);
    }
  }
}

// The last row goes through plain.txt as if it were a folder, which counts as a missing path, not
// a missing file. Dispositions that create a file do not create the folders above it, so they fail
// in the same way.
TEST(CreateFileContract, MissingFileAndMissingDirectoryAreTold) {
  TempDir dir;
  MakeFile(dir.windows("plain.txt"), "x");
  struct {
    const char* relative;
    DWORD disposition;
    DWORD error;
  } const cases[] = {
      {"absent.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"absent\\inner.txt", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"absent\\inner.txt", CREATE_NEW, ERROR_PATH_NOT_FOUND},
      {"absent\\inner.txt", OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
      {"plain.txt\\inner.txt", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    SetLastError(0xdeadbeef);
    UniqueHandle file = OpenFile(dir.windows(c.relative), GENERIC_READ, kShareAll, c.disposition);
    EXPECT_FALSE(file.valid());
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(CreateFileContract, BadArgumentsAreRefused) {
  TempDir dir;
  const WideString path = dir.windows("file.bin");
  // The dispositions run from CREATE_NEW, 1, to TRUNCATE_EXISTING, 5; the two values tried lie
  // just outside at either end.
  for (DWORD disposition : {0u, 6u}) {
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, disposition, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  const WCHAR empty[] = {0};
  // A null name and an empty one give the same error, and it is ERROR_PATH_NOT_FOUND, not the code
  // for a missing file.
  for (LPCWSTR name : {static_cast<LPCWSTR>(nullptr), static_cast<LPCWSTR>(empty)}) {
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  }
}

// Writes, seeks back and reads through one handle. ReadAll leaves the pointer at the end, and the
// one-byte read after it relies on that.
TEST(FileDataContract, WrittenBytesReadBackAndTheEndReadsNothing) {
  TempDir dir;
  UniqueHandle file =
      OpenFile(dir.windows("data.bin"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_TRUE(file.valid());
  // More than one 64 KiB chunk, with every byte value.
  std::string bytes(200000, '\0');
  // As 7 is odd, each run of 256 positions holds every byte value once, and i / 256 shifts each
  // run against the one before: position 0 holds 0 and position 256 holds 1. Data moved by a run
  // would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
  DWORD written = 0;
  SetLastError(0xdeadbeef);
  ASSERT_TRUE(
      WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  EXPECT_EQ(written, bytes.size());
  EXPECT_EQ(SizeOf(file.get()), static_cast<LONGLONG>(bytes.size()));

  // Writing left the pointer at the end, where a read would give nothing.
  EXPECT_EQ(Seek(file.get(), 0, FILE_BEGIN), 0);
  EXPECT_EQ(ReadAll(file.get()), bytes);

  char one = 0;
  // A value that the call must overwrite; a count left alone would still be 77.
  DWORD got = 77;
  SetLastError(0xdeadbeef);
  EXPECT_TRUE(ReadFile(file.get(), &one, 1, &got, nullptr)) << "the end of a file is no error";
  EXPECT_EQ(got, 0u);
  got = 77;
  // Transfers of 0 bytes succeed in both directions and must set the count, while the size stays
  // as it was.
  EXPECT_TRUE(ReadFile(file.get(), &one, 0, &got, nullptr));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(WriteFile(file.get(), &one, 0, &written, nullptr));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(SizeOf(file.get()), static_cast<LONGLONG>(bytes.size()));
}

// Follows one pointer through a file of 10 bytes: 4 from the start, 2 further to 6, then 3 before
// the end at 7. Reading "789" brings it to 10, where the refused moves must leave it.
TEST(FileDataContract, FilePointerMovesAsWindowsMovesIt) {
  TempDir dir;
  MakeFile(dir.windows("data.bin"), "0123456789");
  UniqueHandle file = OpenFile(dir.windows("data.bin"), GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(file.valid());

  EXPECT_EQ(Seek(file.get(), 4, FILE_BEGIN), 4);
  EXPECT_EQ(Seek(file.get(), 2, FILE_CURRENT), 6);
  EXPECT_EQ(Seek(file.get(), -3, FILE_END), 7);
  char three[3] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(file.get(), three, 3, &got, nullptr));
  EXPECT_EQ(std::string(three, got), "789");

  // Before the start is refused and leaves the pointer where it was.
  LARGE_INTEGER move{};
  // From position 10 this would lead to -10.
  move.QuadPart = -20;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(SetFilePointerEx(file.get(), move, nullptr, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  // A move of 0 reads the position back, which is still the 10 reached by the read.
  EXPECT_EQ(Seek(file.get(), 0, FILE_CURRENT), 10);
  SetLastError(0xdeadbeef);
  // 7 is none of the three methods FILE_BEGIN, FILE_CURRENT and FILE_END, so the method is refused
  // before the distance matters.
  EXPECT_FALSE(SetFilePointerEx(file.get(), move, nullptr, 7));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Past the end is allowed; a read there gives nothing; SetEndOfFile makes
  // the position the size, growing or shrinking the file.
  EXPECT_EQ(Seek(file.get(), 100, FILE_END), 110);
  ASSERT_TRUE(ReadFile(file.get(), three, 3, &got, nullptr));
  EXPECT_EQ(got, 0u);
  // The position is 110, so the file grows from 10 to 110 bytes; the same call at position 5 below
  // cuts it to 5.
  EXPECT_TRUE(SetEndOfFile(file.get()));
  EXPECT_EQ(SizeOf(file.get()), 110);
  EXPECT_EQ(Seek(file.get(), 5, FILE_BEGIN), 5);
  EXPECT_TRUE(SetEndOfFile(file.get()));
  EXPECT_EQ(SizeOf(file.get()), 5);
  // The pointer to the new position may be null when the caller does not need it.
  EXPECT_TRUE(SetFilePointerEx(file.get(), LARGE_INTEGER{}, nullptr, FILE_END));
  EXPECT_TRUE(FlushFileBuffers(file.get()));
  file.reset();
  EXPECT_EQ(ReadWholeFile(dir.native("data.bin")), "01234");
}

// The OVERLAPPED structure serves here to give the offset; the calls finish before they return.
// Each transfer starts at Offset whatever the file pointer says, and then leaves the pointer
// behind the last byte moved.
TEST(FileDataContract, AnOverlappedOffsetPlacesTheTransfer) {
  TempDir dir;
  MakeFile(dir.windows("data.bin"), "0123456789");
  UniqueHandle file = OpenFile(dir.windows("data.bin"), GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(file.valid());
  OVERLAPPED at{};
  at.Offset = 3;
  char three[3] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(file.get(), three, 3, &got, &at));
  EXPECT_EQ(std::string(three, got), "345");
  EXPECT_EQ(Seek(file.get(), 0, FILE_CURRENT), 6) << "the pointer follows the transfer";
  // The pointer stands at 6, but the write goes to 8: it replaces the last two of the 10 bytes and
  // adds one, so the file ends at 11.
  at.Offset = 8;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.get(), "XYZ", 3, &written, &at));
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(Seek(file.get(), 0, FILE_CURRENT), 11);
  // Beyond the 11 bytes. With an OVERLAPPED offset the end of the file is an error,
  // ERROR_HANDLE_EOF, whereas a plain read there succeeds with 0 bytes.
  at.Offset = 20;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(ReadFile(file.get(), three, 3, &got, &at));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
  EXPECT_EQ(got, 0u);
  file.reset();
  EXPECT_EQ(ReadWholeFile(dir.native("data.bin")), "01234567XYZ");
}

// FILE_APPEND_DATA without FILE_WRITE_DATA sends every write to the end. The handle is never moved
// there first, so an ordinary write at the start would have given "XYllo".
TEST(FileDataContract, AppendOnlyHandleWritesAtTheEnd) {
  TempDir dir;
  MakeFile(dir.windows("log.txt"), "hello");
  UniqueHandle file = OpenFile(dir.windows("log.txt"), FILE_APPEND_DATA);
  ASSERT_TRUE(file.valid());
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.get(), "XY", 2, &written, nullptr));
  file.reset();
  EXPECT_EQ(ReadWholeFile(dir.native("log.txt")), "helloXY");
}

// Two handles on one file, each with half of the rights, are tried with the calls of the other
// half. The content is compared at the end to show that no refused call changed it.
TEST(FileDataContract, EachCallNeedsTheRightsItUses) {
  TempDir dir;
  MakeFile(dir.windows("data.bin"), "abc");
  UniqueHandle reader = OpenFile(dir.windows("data.bin"), GENERIC_READ);
  UniqueHandle writer = OpenFile(dir.windows("data.bin"), GENERIC_WRITE);
  ASSERT_TRUE(reader.valid());
  ASSERT_TRUE(writer.valid());
  char buffer[4];
  DWORD count = 77;

  SetLastError(0xdeadbeef);
  EXPECT_FALSE(ReadFile(writer.get(), buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The count is set to 0 on a refusal as well, replacing the 77.
  EXPECT_EQ(count, 0u);
  // Even a write of 0 bytes is refused, so the right is checked whatever the size.
  for (DWORD size : {3u, 0u}) {
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WriteFile(reader.get(), "xyz", size, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  SetLastError(0xdeadbeef);
  // Flushing counts as writing and needs write access, though it brings no new data.
  EXPECT_FALSE(FlushFileBuffers(reader.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadWholeFile(dir.native("data.bin")), "abc");

  // Placed behind the checks that Wine can meet, as the skip ends the test here.
  if (UnderWine())
    GTEST_SKIP() << "Wine lets SetEndOfFile through on a handle without write access";
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(SetEndOfFile(reader.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadWholeFile(dir.native("data.bin")), "abc");
}

TEST(FileDataContract, HandlesThatAreNotOpenFilesAreInvalid) {
  TempDir dir;
  // A plain HANDLE, because its value is needed after it has been closed and an owner would not
  // keep it. The loop below opens nothing, so the value cannot be given to a new object meanwhile.
  HANDLE closed = CreateFileW(dir.windows("data.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(closed, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(closed));
  char buffer[4];
  DWORD count = 0;
  LARGE_INTEGER where{};
  FILETIME time{};
  for (HANDLE bad : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr), closed}) {
    // The call is an argument and so has run before the body starts, which lets GetLastError read
    // its code. The seed set at the end serves the next call in the list.
    const auto check = [](BOOL result, const char* what) {
      EXPECT_FALSE(result) << what;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << what;
      SetLastError(0xdeadbeef);
    };
    SetLastError(0xdeadbeef);
    check(ReadFile(bad, buffer, sizeof buffer, &count, nullptr), "ReadFile");
    check(WriteFile(bad, "x", 1, &count, nullptr), "WriteFile");
    check(SetFilePointerEx(bad, where, nullptr, FILE_BEGIN), "SetFilePointerEx");
    check(SetEndOfFile(bad), "SetEndOfFile");
    check(FlushFileBuffers(bad), "FlushFileBuffers");
    check(GetFileSizeEx(bad, &where), "GetFileSizeEx");
    check(GetFileTime(bad, &time, &time, &time), "GetFileTime");
    check(SetFileTime(bad, nullptr, &time, nullptr), "SetFileTime");
  }
}

// The first handle stays open while the second open is tried. Sharing is checked both ways: each
// side's access must be allowed by the other side's share mode.
struct ShareCase {
  const char* name;
  DWORD firstAccess, firstShare;
  DWORD secondAccess, secondShare;
  bool secondOpens;
};

// In the row where the second denies the first's reading, the first handle shares everything, but
// the newcomer shares only writing while a reader is open, and so it is refused. Attribute access
// alone neither blocks another open nor is blocked by one.
TEST(ShareModeContract, AnOpenMustSuitEveryHandleAlreadyOpen) {
  const ShareCase cases[] = {
      {"readers sharing read", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {"writer against read sharing", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kShareAll,
       false},
      {"reader not sharing", GENERIC_READ, 0, GENERIC_READ, kShareAll, false},
      {"second denies the first's reading", GENERIC_READ, kShareAll, GENERIC_READ, FILE_SHARE_WRITE,
       false},
      {"writer sharing read, reader sharing write", GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"attributes only take no part", FILE_READ_ATTRIBUTES, 0, GENERIC_READ, 0, true},
      {"nor against an exclusive handle", GENERIC_READ, 0, FILE_READ_ATTRIBUTES, 0, true},
      {"delete against read sharing", GENERIC_READ, FILE_SHARE_READ, DELETE, kShareAll, false},
      {"delete against delete sharing", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, DELETE,
       kShareAll, true},
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const WideString path = dir.windows("shared.bin");
    MakeFile(path, "data");
    UniqueHandle first = OpenFile(path, c.firstAccess, c.firstShare);
    ASSERT_TRUE(first.valid()) << GetLastError();
    SetLastError(0xdeadbeef);
    UniqueHandle second = OpenFile(path, c.secondAccess, c.secondShare);
    EXPECT_EQ(second.valid(), c.secondOpens);
    if (!c.secondOpens) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      // Closing the first handle gives its share entry back.
      first.reset();
      // The same request now succeeds, so the refusal came from the first handle and not from the
      // file or the arguments.
      UniqueHandle retry = OpenFile(path, c.secondAccess, c.secondShare);
      EXPECT_TRUE(retry.valid()) << GetLastError();
    }
  }
}

// Both dispositions empty an existing file. The sharing check has to come before that, or a
// refused open would already have destroyed the content.
TEST(ShareModeContract, ReplacingAFileThatOthersMayNotWriteIsRefused) {
  TempDir dir;
  const WideString path = dir.windows("shared.bin");
  MakeFile(path, "keep");
  UniqueHandle reader = OpenFile(path, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(reader.valid());
  for (DWORD disposition :
       {static_cast<DWORD>(CREATE_ALWAYS), static_cast<DWORD>(TRUNCATE_EXISTING)}) {
    SetLastError(0xdeadbeef);
    UniqueHandle writer = OpenFile(path, GENERIC_WRITE, kShareAll, disposition);
    EXPECT_FALSE(writer.valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  // Closed before the file is read back, so that the comparison sees it with no handle of this
  // test open.
  reader.reset();
  EXPECT_EQ(ReadWholeFile(dir.native("shared.bin")), "keep");
}

// Without FILE_FLAG_BACKUP_SEMANTICS a folder is refused as access denied. With the flag the
// dispositions treat it like an existing file: CREATE_NEW fails and OPEN_ALWAYS opens it,
// reporting ERROR_ALREADY_EXISTS.
TEST(DirectoryHandleContract, ADirectoryOpensOnlyWithBackupSemantics) {
  TempDir dir;
  const WideString path = dir.windows();
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(OpenFile(path, GENERIC_READ).valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  SetLastError(0xdeadbeef);
  EXPECT_FALSE(
      OpenFile(path, GENERIC_READ, kShareAll, CREATE_NEW, FILE_FLAG_BACKUP_SEMANTICS).valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

  SetLastError(0xdeadbeef);
  UniqueHandle opened =
      OpenFile(path, GENERIC_READ, kShareAll, OPEN_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_TRUE(opened.valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(SizeOf(opened.get()), 0) << "a directory has no data";
  char buffer[4];
  DWORD got = 77;
  SetLastError(0xdeadbeef);
  // The handle has the right to read, so the error is not access denied: reading bytes is an
  // operation that a folder does not offer.
  EXPECT_FALSE(ReadFile(opened.get(), buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  FILETIME written{};
  EXPECT_TRUE(GetFileTime(opened.get(), nullptr, nullptr, &written));
  EXPECT_NE(FileTimeValue(written), 0u);

  // Opened while the first handle is still open, which works because both share everything.
  UniqueHandle forWriting =
      OpenFile(path, GENERIC_WRITE, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_TRUE(forWriting.valid()) << GetLastError();
}

TEST(ReadOnlyContract, TheAttributeGivenAtCreationKeepsLaterWritersOut) {
  TempDir dir;
  const WideString path = dir.windows("locked.txt");
  ReadOnlyCleanup cleanup(path);
  // The attribute governs later opens, so the handle that creates the file keeps the write access
  // it asked for.
  UniqueHandle creator = OpenFile(path, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(creator.valid());
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(creator.get(), "abc", 3, &written, nullptr))
      << "the creating handle may write";
  // This handle shares nothing, so while it was open the opens below would fail with a sharing
  // violation instead of showing the attribute's effect.
  creator.reset();
  EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(OpenFile(path, GENERIC_READ).valid());

  if (UnderWine()) GTEST_SKIP() << "Wine running as root opens a read-only file for writing";
  // Two of these dispositions would empty the file. The refusal must come first, and "abc" is
  // still expected after the loop.
  for (DWORD disposition : {static_cast<DWORD>(OPEN_EXISTING), static_cast<DWORD>(CREATE_ALWAYS),
                            static_cast<DWORD>(TRUNCATE_EXISTING)}) {
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(OpenFile(path, GENERIC_WRITE, kShareAll, disposition).valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(ReadWholeFile(dir.native("locked.txt")), "abc");
}

}  // namespace
