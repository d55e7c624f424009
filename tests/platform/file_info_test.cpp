// File attributes and times: the Win32 contract, run against the stand-in and
// against Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using keslet::UniqueHandle;
using keslet::WideString;
using namespace keslet::testing;

// 2021-03-04 05:06:07.1234567 UTC and 1999-12-31 23:59:59.9999999 UTC: both
// with every 100-nanosecond digit set, so that a lost digit shows.
constexpr uint64_t kSomeWriteTime = 132593079671234567ULL;
// One step more would be the start of the year 2000, so rounding up would change every field of
// the date.
constexpr uint64_t kSomeAccessTime = 125911583999999999ULL;

// INVALID_FILE_ATTRIBUTES has all bits set. The file's check for clear bits therefore fails if the
// query fails, while the directory needs its own check before a set bit means something.
TEST(FileAttributesContract, FilesAndDirectoriesAreTold) {
  TempDir dir;
  MakeFile(dir.windows("plain.txt"), "x");
  SetLastError(0xdeadbeef);
  DWORD file = GetFileAttributesW(dir.windows("plain.txt").c_str());
  EXPECT_EQ(file & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY), 0u);
  EXPECT_NE(file & FILE_ATTRIBUTE_ARCHIVE, 0u);
  DWORD directory = GetFileAttributesW(dir.windows().c_str());
  EXPECT_NE(directory, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(directory & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(directory & FILE_ATTRIBUTE_ARCHIVE, 0u);
}

// The error depends on which part of the path is missing: the last name gives
// ERROR_FILE_NOT_FOUND, a folder on the way gives ERROR_PATH_NOT_FOUND. The plain query, the
// extended query and the setter must agree on it.
TEST(FileAttributesContract, AMissingFileOrDirectoryIsTold) {
  TempDir dir;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  struct {
    const char* relative;
    DWORD error;
  } const cases[] = {{"absent.txt", ERROR_FILE_NOT_FOUND},
                     {"absent\\inner.txt", ERROR_PATH_NOT_FOUND}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    const WideString path = dir.windows(c.relative);
    // Seeded again before each call, so that the code left by the call before cannot pass for this
    // one's.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), c.error);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), c.error);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(FileAttributesContract, ReadOnlyIsSetAndCleared) {
  TempDir dir;
  const WideString path = dir.windows("file.txt");
  // Declared after dir and therefore destroyed before it, whichever check ends the test.
  ReadOnlyCleanup cleanup(path);
  MakeFile(path, "x");
  SetLastError(0xdeadbeef);
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  // Zero is accepted like FILE_ATTRIBUTE_NORMAL. The file is writable already, so this shows that
  // the call succeeds and does not bring the read-only bit back.
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), 0));
  EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  // Writable again: a writer opens.
  EXPECT_TRUE(OpenFile(path, GENERIC_WRITE).valid());
}

// Compares the query by path with the one by handle for a file of 70000 bytes, a size that does
// not fit in 16 bits. The access time is fetched but not compared.
TEST(FileAttributesContract, ExtendedQueryAgreesWithTheHandle) {
  TempDir dir;
  const WideString path = dir.windows("file.bin");
  MakeFile(path, std::string(70000, 'z'));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  SetLastError(0xdeadbeef);
  ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.dwFileAttributes, GetFileAttributesW(path.c_str()));
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.nFileSizeLow, 70000u);

  UniqueHandle file = OpenFile(path, GENERIC_READ);
  ASSERT_TRUE(file.valid());
  FILETIME creation{}, access{}, write{};
  ASSERT_TRUE(GetFileTime(file.get(), &creation, &access, &write));
  EXPECT_EQ(FileTimeValue(data.ftCreationTime), FileTimeValue(creation));
  EXPECT_EQ(FileTimeValue(data.ftLastWriteTime), FileTimeValue(write));
  EXPECT_NE(FileTimeValue(write), 0u);

  // The same structure is filled again, now for the folder, so the file's values in data are gone
  // from here on.
  ASSERT_TRUE(GetFileAttributesExW(dir.windows().c_str(), GetFileExInfoStandard, &data));
  EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(data.nFileSizeLow, 0u) << "a directory has no data";

  SetLastError(0xdeadbeef);
  // GetFileExMaxInfoLevel marks the end of the enumeration and is not a level that can be asked
  // for.
  EXPECT_FALSE(GetFileAttributesExW(path.c_str(), GetFileExMaxInfoLevel, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The size is 5 * 2^30 + 123 bytes. Taking out 2^32 once leaves 2^30 + 123, so the high part is 1
// and the low part 2^30 + 123.
TEST(FileAttributesContract, TheSizeHasItsHighPart) {
  TempDir dir;
  const WideString path = dir.windows("large.bin");
  {
    // The inner block closes the handle before the path is queried, so the query sees the finished
    // size.
    UniqueHandle file = OpenFile(path, GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_TRUE(file.valid());
    LARGE_INTEGER end{};
    end.QuadPart = (LONGLONG{5} << 30) + 123;  // 5 GiB and a little, sparse
    // Moving the pointer past the end does not change the size; SetEndOfFile then makes the
    // position the size, without 5 GiB being written.
    ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file.get())) << GetLastError();
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  SetLastError(0xdeadbeef);
  ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeHigh, 1u);
  EXPECT_EQ(data.nFileSizeLow, (1u << 30) + 123);
}

// The creation time is passed as null throughout, so the test covers the access and write times
// alone. The file stays open for the first part and is asked through the same handle.
TEST(FileTimeContract, SetTimesReadBackToTheHundredNanoseconds) {
  TempDir dir;
  const WideString path = dir.windows("file.bin");
  MakeFile(path, "x");
  UniqueHandle file = OpenFile(path, GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(file.valid());
  const FILETIME access = MakeFileTime(kSomeAccessTime);
  const FILETIME write = MakeFileTime(kSomeWriteTime);
  SetLastError(0xdeadbeef);
  ASSERT_TRUE(SetFileTime(file.get(), nullptr, &access, &write));

  FILETIME gotAccess{}, gotWrite{};
  ASSERT_TRUE(GetFileTime(file.get(), nullptr, &gotAccess, &gotWrite));
  EXPECT_EQ(FileTimeValue(gotAccess), kSomeAccessTime);
  EXPECT_EQ(FileTimeValue(gotWrite), kSomeWriteTime);

  // Null and zero leave a time as it is.
  const FILETIME zero{0, 0};
  // 10000000 steps of 100 nanoseconds are one second. The write time has to differ from the first
  // one, or a call that changed nothing would pass.
  const FILETIME later = MakeFileTime(kSomeWriteTime + 10000000);
  ASSERT_TRUE(SetFileTime(file.get(), nullptr, &zero, &later));
  ASSERT_TRUE(GetFileTime(file.get(), nullptr, &gotAccess, &gotWrite));
  EXPECT_EQ(FileTimeValue(gotAccess), kSomeAccessTime);
  EXPECT_EQ(FileTimeValue(gotWrite), kSomeWriteTime + 10000000);
  // A call with no time at all still succeeds. The next one gives the access time alone, and the
  // write time must keep its later value through both.
  ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(SetFileTime(file.get(), nullptr, &access, nullptr));
  ASSERT_TRUE(GetFileTime(file.get(), nullptr, &gotAccess, &gotWrite));
  EXPECT_EQ(FileTimeValue(gotWrite), kSomeWriteTime + 10000000);
  // Closed before the path query, so that what is read next does not depend on the open handle.
  file.reset();

  // The times belong to the file, as the path query shows.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(FileTimeValue(data.ftLastWriteTime), kSomeWriteTime + 10000000);
}

// The right to write attributes is enough to set times; no right to write data is asked for.
TEST(FileTimeContract, AWriteAttributesHandleSetsTimes) {
  TempDir dir;
  const WideString path = dir.windows("file.bin");
  MakeFile(path, "x");
  UniqueHandle file = OpenFile(path, FILE_WRITE_ATTRIBUTES);
  ASSERT_TRUE(file.valid());
  const FILETIME write = MakeFileTime(kSomeWriteTime);
  SetLastError(0xdeadbeef);
  // Creation and access are null and stay as they are; the write time is the one read back by path
  // below.
  EXPECT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &write));
  file.reset();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(FileTimeValue(data.ftLastWriteTime), kSomeWriteTime);
}

TEST(FileTimeContract, TimeCallsNeedTheAttributeRights) {
  if (UnderWine()) GTEST_SKIP() << "Wine does not check a handle's access for file times";
  TempDir dir;
  const WideString path = dir.windows("file.bin");
  MakeFile(path, "x");
  UniqueHandle reader = OpenFile(path, GENERIC_READ);
  UniqueHandle writer = OpenFile(path, FILE_WRITE_DATA);
  ASSERT_TRUE(reader.valid());
  ASSERT_TRUE(writer.valid());
  const FILETIME write = MakeFileTime(kSomeWriteTime);
  SetLastError(0xdeadbeef);
  // GENERIC_READ holds the right to read attributes but not the right to write them, which setting
  // a time needs.
  EXPECT_FALSE(SetFileTime(reader.get(), nullptr, nullptr, &write));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  FILETIME got{};
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(GetFileTime(writer.get(), nullptr, nullptr, &got));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// What a handle tells of its file: the same attributes, times and size as
// the path query, and the hard links, which a second name adds and its
// removal takes away again, both names showing one file on one volume.
TEST(FileInformationContract, TheHandleTellsTheFileAndItsHardLinks) {
  TempDir dir;
  const WideString path = dir.windows("file.bin");
  MakeFile(path, std::string(70000, 'z'));
  UniqueHandle file = OpenFile(path, GENERIC_READ);
  ASSERT_TRUE(file.valid());
  BY_HANDLE_FILE_INFORMATION info{};
  SetLastError(0xdeadbeef);
  ASSERT_TRUE(GetFileInformationByHandle(file.get(), &info));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(info.dwFileAttributes, data.dwFileAttributes);
  EXPECT_EQ(FileTimeValue(info.ftCreationTime), FileTimeValue(data.ftCreationTime));
  EXPECT_EQ(FileTimeValue(info.ftLastWriteTime), FileTimeValue(data.ftLastWriteTime));
  EXPECT_EQ(info.nFileSizeHigh, 0u);
  EXPECT_EQ(info.nFileSizeLow, 70000u);
  EXPECT_EQ(info.nNumberOfLinks, 1u);

  // The second name is made through the native path, and the file is then opened under it to
  // compare the two handles.
  std::filesystem::create_hard_link(dir.native("file.bin"), dir.native("other.bin"));
  UniqueHandle other = OpenFile(dir.windows("other.bin"), GENERIC_READ);
  ASSERT_TRUE(other.valid());
  BY_HANDLE_FILE_INFORMATION linked{};
  ASSERT_TRUE(GetFileInformationByHandle(other.get(), &linked));
  // Asked again because info still holds the answer from before the link was made, with one link.
  ASSERT_TRUE(GetFileInformationByHandle(file.get(), &info));
  EXPECT_EQ(info.nNumberOfLinks, 2u);
  EXPECT_EQ(linked.nNumberOfLinks, 2u);
  // The two halves of the file index with the volume's serial number identify a file, so equal
  // values show that both names lead to the same one.
  EXPECT_EQ(linked.nFileIndexHigh, info.nFileIndexHigh);
  EXPECT_EQ(linked.nFileIndexLow, info.nFileIndexLow);
  EXPECT_EQ(linked.dwVolumeSerialNumber, info.dwVolumeSerialNumber);
  // Closed first: Wine unlinks a name only once no handle is open on its file.
  other.reset();
  file.reset();
  ASSERT_TRUE(DeleteFileW(dir.windows("other.bin").c_str()));
  // A new handle is needed, as the earlier one was closed for the deletion. One name is left, and
  // the count must have gone back from 2 to 1.
  file = OpenFile(path, GENERIC_READ);
  ASSERT_TRUE(GetFileInformationByHandle(file.get(), &info));
  EXPECT_EQ(info.nNumberOfLinks, 1u);

  // A folder is opened with FILE_FLAG_BACKUP_SEMANTICS; without the flag CreateFileW refuses it.
  UniqueHandle folder = OpenFile(dir.windows(), GENERIC_READ, kShareAll, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_TRUE(folder.valid());
  ASSERT_TRUE(GetFileInformationByHandle(folder.get(), &info));
  EXPECT_NE(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(info.nFileSizeLow, 0u) << "a directory has no data";

  SetLastError(0xdeadbeef);
  EXPECT_FALSE(GetFileInformationByHandle(INVALID_HANDLE_VALUE, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
