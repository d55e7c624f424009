// What a handle changes of its own file and tells of it
// (SetFileInformationByHandle, GetFileInformationByHandleEx), its byte-range
// locks (LockFileEx, UnlockFileEx), and paths made whole (GetFullPathNameW):
// the Win32 contract, run against the stand-in and against Wine.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/under_wine.h"

namespace {

using keslet::UniqueHandle;
using keslet::WideString;
using namespace keslet::testing;

constexpr uint64_t kSomeWriteTime = 132593079671234567ULL;
constexpr uint64_t kSomeAccessTime = 125911583999999999ULL;

LARGE_INTEGER Large(uint64_t value) {
  LARGE_INTEGER large{};
  large.QuadPart = static_cast<LONGLONG>(value);
  return large;
}

BOOL SetBasic(HANDLE file, DWORD attributes, uint64_t access = 0, uint64_t write = 0) {
  FILE_BASIC_INFO info{};
  info.LastAccessTime = Large(access);
  info.LastWriteTime = Large(write);
  info.FileAttributes = attributes;
  return SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info);
}

BOOL MarkDeleted(HANDLE file, bool deleted = true) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info);
}

// FileRenameInfo ends in the name, of any length.
BOOL RenameTo(HANDLE file, const WideString& name, bool replace) {
  const size_t bytes = name.size() * sizeof(WCHAR);
  const size_t size = offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(WCHAR);
  std::vector<ULONGLONG> buffer((size + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, name.data(), bytes);
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(size));
}

FILE_STANDARD_INFO StandardInfo(HANDLE file) {
  FILE_STANDARD_INFO info{};
  EXPECT_TRUE(GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info)) << GetLastError();
  return info;
}

std::string ReadAllFrom(HANDLE file) {
  LARGE_INTEGER start{};
  EXPECT_TRUE(SetFilePointerEx(file, start, nullptr, FILE_BEGIN));
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  return bytes;
}

bool Exists(const WideString& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(FileBasicInfoContract, SetsTheTimesAndTheReadOnlyAttributeOfItsFile) {
  TempDir dir;
  const WideString path = dir.windows("file.txt");
  ReadOnlyCleanup cleanup(path);
  MakeFile(path, "x");
  UniqueHandle file = OpenFile(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  ASSERT_TRUE(file.valid());
  SetLastError(0xdeadbeef);
  EXPECT_TRUE(SetBasic(file.get(), 0, kSomeAccessTime, kSomeWriteTime));
  FILETIME access{}, write{};
  ASSERT_TRUE(GetFileTime(file.get(), nullptr, &access, &write));
  EXPECT_EQ(FileTimeValue(access), kSomeAccessTime);
  EXPECT_EQ(FileTimeValue(write), kSomeWriteTime);

  // Zero times stay as they are; the attributes change.
  SetLastError(0xdeadbeef);
  EXPECT_TRUE(SetBasic(file.get(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(GetFileTime(file.get(), nullptr, &access, &write));
  EXPECT_EQ(FileTimeValue(write), kSomeWriteTime);
  EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  // Zero attributes stay as they are too; FILE_ATTRIBUTE_NORMAL clears them.
  EXPECT_TRUE(SetBasic(file.get(), 0));
  EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(SetBasic(file.get(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(FileBasicInfoContract, NeedsTheRightToWriteAttributes) {
  if (UnderWine()) GTEST_SKIP() << "Wine does not check a handle's access for FileBasicInfo";
  TempDir dir;
  const WideString path = dir.windows("file.txt");
  MakeFile(path, "x");
  UniqueHandle reader = OpenFile(path, GENERIC_READ);
  ASSERT_TRUE(reader.valid());
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(SetBasic(reader.get(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  FILE_BASIC_INFO info{};
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(SetFileInformationByHandle(INVALID_HANDLE_VALUE, FileBasicInfo, &info, sizeof info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(FileBasicInfoContract, AShortStructureIsABadLength) {
  if (UnderWine()) GTEST_SKIP() << "Wine answers a short FileBasicInfo with ERROR_INVALID_PARAMETER";
  TempDir dir;
  const WideString path = dir.windows("file.txt");
  MakeFile(path, "x");
  UniqueHandle writer = OpenFile(path, FILE_WRITE_ATTRIBUTES);
  ASSERT_TRUE(writer.valid());
  FILE_BASIC_INFO info{};
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(SetFileInformationByHandle(writer.get(), FileBasicInfo, &info, sizeof info - 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
}

TEST(FileDispositionContract, TheNameGoesAndTheHandleKeepsWorking) {
  TempDir dir;
  const WideString path = dir.windows("doomed.txt");
  MakeFile(path, "contents");
  UniqueHandle file = OpenFile(path, GENERIC_READ | GENERIC_WRITE | DELETE);
  ASSERT_TRUE(file.valid());
  SetLastError(0xdeadbeef);
  EXPECT_TRUE(MarkDeleted(file.get()));
  EXPECT_EQ(ReadAllFrom(file.get()), "contents");
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file.get(), "+", 1, &written, nullptr));
  EXPECT_EQ(ReadAllFrom(file.get()), "contents+");
  // Windows tells the deletion pending, and with POSIX semantics (as the
  // stand-in) the name is gone at once; Wine does neither before the handle
  // closes.
  if (!UnderWine()) {
    EXPECT_TRUE(StandardInfo(file.get()).DeletePending);
    EXPECT_FALSE(Exists(path));
  }
  file.reset();
  EXPECT_FALSE(Exists(path));
}

TEST(FileDispositionContract, AReadOnlyFileAndAHandleWithoutDeleteAreRefused) {
  TempDir dir;
  const WideString path = dir.windows("kept.txt");
  ReadOnlyCleanup cleanup(path);
  MakeFile(path, "kept");
  {
    UniqueHandle file = OpenFile(path, GENERIC_READ);
    ASSERT_TRUE(file.valid());
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(MarkDeleted(file.get()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  {
    UniqueHandle file = OpenFile(path, GENERIC_READ | DELETE);
    ASSERT_TRUE(file.valid());
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(MarkDeleted(file.get()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(StandardInfo(file.get()).DeletePending);
    EXPECT_EQ(ReadAllFrom(file.get()), "kept");
    // Not asking for the deletion changes nothing.
    SetLastError(0xdeadbeef);
    EXPECT_TRUE(MarkDeleted(file.get(), false));
  }
  EXPECT_TRUE(Exists(path));
}

TEST(FileRenameContract, AFullPathMovesTheFileAndReplacesOnlyWhenAsked) {
  TempDir dir;
  ASSERT_TRUE(CreateDirectoryW(dir.windows("sub").c_str(), nullptr));
  MakeFile(dir.windows("a.txt"), "first");
  MakeFile(dir.windows("sub\\taken.txt"), "second");
  UniqueHandle file = OpenFile(dir.windows("a.txt"), GENERIC_READ | DELETE);
  ASSERT_TRUE(file.valid());

  SetLastError(0xdeadbeef);
  EXPECT_FALSE(RenameTo(file.get(), dir.windows("sub\\taken.txt"), false));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(ReadWholeFile(dir.native("sub/taken.txt")), "second");
  EXPECT_TRUE(Exists(dir.windows("a.txt")));

  SetLastError(0xdeadbeef);
  EXPECT_FALSE(RenameTo(file.get(), dir.windows("absent\\b.txt"), false));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  SetLastError(0xdeadbeef);
  EXPECT_TRUE(RenameTo(file.get(), dir.windows("sub\\taken.txt"), true));
  EXPECT_FALSE(Exists(dir.windows("a.txt")));
  EXPECT_EQ(ReadAllFrom(file.get()), "first");
  file.reset();
  EXPECT_EQ(ReadWholeFile(dir.native("sub/taken.txt")), "first");
}

TEST(FileRenameContract, NeedsTheRightToDelete) {
  if (UnderWine()) GTEST_SKIP() << "Wine does not check a handle's access for FileRenameInfo";
  TempDir dir;
  MakeFile(dir.windows("a.txt"), "first");
  UniqueHandle reader = OpenFile(dir.windows("a.txt"), GENERIC_READ);
  ASSERT_TRUE(reader.valid());
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(RenameTo(reader.get(), dir.windows("c.txt"), false));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(Exists(dir.windows("a.txt")));
}

TEST(FileRenameContract, ASimpleNameStaysInTheFilesDirectory) {
  if (UnderWine()) GTEST_SKIP() << "Wine resolves a name without a separator against the working directory";
  TempDir dir;
  ASSERT_TRUE(CreateDirectoryW(dir.windows("sub").c_str(), nullptr));
  MakeFile(dir.windows("sub\\a.txt"), "first");
  UniqueHandle file = OpenFile(dir.windows("sub\\a.txt"), GENERIC_READ | DELETE);
  ASSERT_TRUE(file.valid());
  SetLastError(0xdeadbeef);
  EXPECT_TRUE(RenameTo(file.get(), TEXT("b.txt"), false));
  file.reset();
  EXPECT_EQ(ReadWholeFile(dir.native("sub/b.txt")), "first");
  EXPECT_FALSE(Exists(dir.windows("sub\\a.txt")));
}

TEST(FileStandardInfoContract, TellsSizeLinksAndDirectory) {
  TempDir dir;
  const WideString path = dir.windows("file.bin");
  MakeFile(path, std::string(70000, 'z'));
  // The standard information needs no right of the handle.
  UniqueHandle file = OpenFile(path, 0);
  ASSERT_TRUE(file.valid());
  SetLastError(0xdeadbeef);
  FILE_STANDARD_INFO info = StandardInfo(file.get());
  EXPECT_EQ(info.EndOfFile.QuadPart, 70000);
  EXPECT_GE(info.AllocationSize.QuadPart, 0);
  EXPECT_EQ(info.NumberOfLinks, 1u);
  EXPECT_FALSE(info.DeletePending);
  EXPECT_FALSE(info.Directory);
  std::filesystem::create_hard_link(dir.native("file.bin"), dir.native("other.bin"));
  EXPECT_EQ(StandardInfo(file.get()).NumberOfLinks, 2u);

  UniqueHandle folder = OpenFile(dir.windows(), GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_TRUE(folder.valid());
  EXPECT_TRUE(StandardInfo(folder.get()).Directory);

  SetLastError(0xdeadbeef);
  EXPECT_FALSE(GetFileInformationByHandleEx(file.get(), FileStandardInfo, &info, sizeof info - 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(GetFileInformationByHandleEx(INVALID_HANDLE_VALUE, FileStandardInfo, &info, sizeof info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

BOOL Lock(HANDLE file, DWORD flags, DWORD offset, DWORD length) {
  OVERLAPPED at{};
  at.Offset = offset;
  return LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0, &at);
}

BOOL Unlock(HANDLE file, DWORD offset, DWORD length) {
  OVERLAPPED at{};
  at.Offset = offset;
  return UnlockFileEx(file, 0, length, 0, &at);
}

TEST(FileLockContract, ARangeLockedByOneHandleIsRefusedToAnother) {
  TempDir dir;
  const WideString path = dir.windows("locked.bin");
  MakeFile(path, "0123456789");
  UniqueHandle first = OpenFile(path, GENERIC_READ | GENERIC_WRITE);
  UniqueHandle second = OpenFile(path, GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(first.valid() && second.valid());

  SetLastError(0xdeadbeef);
  EXPECT_TRUE(Lock(first.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 10));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(Lock(second.get(), LOCKFILE_EXCLUSIVE_LOCK, 5, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(Lock(second.get(), 0, 0, 10));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  // Beside the range, and beyond the end of the file.
  EXPECT_TRUE(Lock(second.get(), LOCKFILE_EXCLUSIVE_LOCK, 10, 1000));
  SetLastError(0xdeadbeef);
  EXPECT_TRUE(Unlock(first.get(), 0, 10));
  EXPECT_TRUE(Lock(second.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 10));
  // Closing a handle gives up its locks.
  second.reset();
  EXPECT_TRUE(Lock(first.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 2000));
}

TEST(FileLockContract, AnUnlockMustNameARangeItsHandleLocked) {
  if (UnderWine()) GTEST_SKIP() << "Wine answers an unlock of a range not locked with ERROR_LOCK_VIOLATION";
  TempDir dir;
  const WideString path = dir.windows("locked.bin");
  MakeFile(path, "0123456789");
  UniqueHandle first = OpenFile(path, GENERIC_READ | GENERIC_WRITE);
  UniqueHandle second = OpenFile(path, GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(first.valid() && second.valid());
  ASSERT_TRUE(Lock(first.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 10));
  const struct {
    HANDLE file;
    DWORD offset, length;
  } cases[] = {{first.get(), 0, 5}, {first.get(), 20, 5}, {second.get(), 0, 10}};
  for (const auto& c : cases) {
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Unlock(c.file, c.offset, c.length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
  }
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(Lock(second.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 10)) << "the lock is still held";
}

TEST(FileLockContract, SharedLocksAdmitEachOtherOnly) {
  TempDir dir;
  const WideString path = dir.windows("shared.bin");
  MakeFile(path, "0123456789");
  UniqueHandle first = OpenFile(path, GENERIC_READ | GENERIC_WRITE);
  UniqueHandle second = OpenFile(path, GENERIC_READ | GENERIC_WRITE);
  UniqueHandle third = OpenFile(path, GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(first.valid() && second.valid() && third.valid());
  EXPECT_TRUE(Lock(first.get(), 0, 0, 10));
  EXPECT_TRUE(Lock(second.get(), 0, 0, 10));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(Lock(third.get(), LOCKFILE_EXCLUSIVE_LOCK, 2, 2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  EXPECT_TRUE(Lock(third.get(), 0, 2, 2));
}

// "@" stands for the working directory in its Windows form.
struct FullPathCase {
  const char* given;
  const char* expected;
};

WideString Expand(const char* text, const WideString& working) {
  WideString out;
  for (const char* c = text; *c != 0; ++c) {
    if (*c == '@') {
      out += working;
    } else {
      out += WCHAR(*c);
    }
  }
  return out;
}

TEST(FullPathNameContract, PathsAreMadeWholeAsWindowsMakesThem) {
  TempDir dir;
  ASSERT_TRUE(CreateDirectoryW(dir.windows("sub").c_str(), nullptr));
  ScopedWorkingDirectory here(dir.native());
  const WideString working = dir.windows();
  const WideString drive = working.substr(0, 2);
  const FullPathCase cases[] = {
      {"name.txt", "@\\name.txt"},
      {"sub\\name.txt", "@\\sub\\name.txt"},
      {"sub/deeper/name.txt", "@\\sub\\deeper\\name.txt"},
      {".\\sub\\.\\name.txt", "@\\sub\\name.txt"},
      {"sub\\..\\name.txt", "@\\name.txt"},
      {"sub\\", "@\\sub\\"},
      {"name.txt. . .", "@\\name.txt"},
      {"name.txt  ", "@\\name.txt"},
      {"@/sub/../name.txt", "@\\name.txt"},
  };
  for (const FullPathCase& c : cases) {
    SCOPED_TRACE(c.given);
    const WideString given = Expand(c.given, working);
    const WideString expected = Expand(c.expected, working);
    WCHAR buffer[1024];
    LPWSTR part = nullptr;
    const DWORD length = GetFullPathNameW(given.c_str(), 1024, buffer, &part);
    EXPECT_EQ(WideString(buffer, length), expected);
    EXPECT_EQ(length, expected.size());
  }

  WCHAR buffer[1024];
  // Rooted: the working directory's drive.
  DWORD length = GetFullPathNameW(TEXT("\\top\\name.txt"), 1024, buffer, nullptr);
  EXPECT_EQ(WideString(buffer, length), drive + TEXT("\\top\\name.txt"));
  // ".." never goes above the root.
  const WideString above = drive + TEXT("\\..\\..\\x");
  length = GetFullPathNameW(above.c_str(), 1024, buffer, nullptr);
  EXPECT_EQ(WideString(buffer, length), drive + TEXT("\\x"));

  // The file part points at the last name.
  LPWSTR part = nullptr;
  length = GetFullPathNameW(TEXT("sub\\name.txt"), 1024, buffer, &part);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(WideString(part), TEXT("name.txt"));

  // Too small a buffer: the size it needs, the terminating NUL counted.
  const WideString whole = working + TEXT("\\name.txt");
  WCHAR small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(GetFullPathNameW(TEXT("name.txt"), 4, small, nullptr), whole.size() + 1);
  EXPECT_EQ(GetFullPathNameW(TEXT("name.txt"), static_cast<DWORD>(whole.size()), buffer, nullptr),
            whole.size() + 1);
  EXPECT_EQ(GetFullPathNameW(TEXT("name.txt"), static_cast<DWORD>(whole.size() + 1), buffer, nullptr),
            whole.size());
}

TEST(FullPathNameContract, ALiteralPathIsGivenBackAsItIs) {
  if (UnderWine()) GTEST_SKIP() << "Wine normalises a path that starts with \\\\?\\, which Windows takes literally";
  TempDir dir;
  const WideString literal = TEXT("\\\\?\\") + dir.windows() + TEXT("\\sub\\..\\name. ");
  WCHAR buffer[1024];
  const DWORD length = GetFullPathNameW(literal.c_str(), 1024, buffer, nullptr);
  EXPECT_EQ(WideString(buffer, length), literal);
}

}  // namespace
