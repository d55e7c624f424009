// Deleting, moving and making directories: the Win32 contract, run against
// the stand-in and against Wine.
#include <gtest/gtest.h>

#include <string>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace {

using keslet::UniqueHandle;
using keslet::WideString;
using namespace keslet::testing;

// True for folders as well as files. Every failure of the query counts as absence, and a failure
// also replaces the last error, so GetLastError has to be read before this is called.
bool Exists(const WideString& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The first row of the table names the file deleted just above, so the order matters: a second
// deletion must find nothing. The folder row shows that DeleteFileW refuses a directory and leaves
// it there.
TEST(DeleteFileContract, DeletesAFileAndTellsWhyNot) {
  TempDir dir;
  MakeFile(dir.windows("doomed.txt"), "x");
  SetLastError(0xdeadbeef);
  EXPECT_TRUE(DeleteFileW(dir.windows("doomed.txt").c_str()));
  EXPECT_FALSE(Exists(dir.windows("doomed.txt")));

  ASSERT_TRUE(CreateDirectoryW(dir.windows("sub").c_str(), nullptr));
  struct {
    const char* relative;
    DWORD error;
  } const cases[] = {
      {"doomed.txt", ERROR_FILE_NOT_FOUND},
      {"absent\\inner.txt", ERROR_PATH_NOT_FOUND},
      {"sub", ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(DeleteFileW(dir.windows(c.relative).c_str()));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_TRUE(Exists(dir.windows("sub")));
}

// The same call fails and then succeeds with the attribute alone changed in between, which ties
// the refusal to the read-only bit.
TEST(DeleteFileContract, AReadOnlyFileStays) {
  TempDir dir;
  const WideString path = dir.windows("locked.txt");
  ReadOnlyCleanup cleanup(path);
  MakeFile(path, "x");
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(path.c_str()));
}

// Deleting and renaming both need delete access to the file, so every handle that takes part in
// sharing must have allowed FILE_SHARE_DELETE. The three handles here refuse it, allow it, and
// take no part.
TEST(DeleteFileContract, AnOpenHandleMustShareDelete) {
  TempDir dir;
  const WideString path = dir.windows("busy.txt");
  MakeFile(path, "x");
  {
    // Shares reading and writing but not deletion, so both the deletion and the move are refused
    // while the block lasts.
    UniqueHandle reader = OpenFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(reader.valid());
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(MoveFileExW(path.c_str(), dir.windows("moved.txt").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  {
    // The file is moved and then deleted under its new name while the handle is open. Both names
    // are free again after the block, and the file can be made anew.
    UniqueHandle sharing = OpenFile(path, GENERIC_READ, kShareAll);
    ASSERT_TRUE(sharing.valid());
    EXPECT_TRUE(MoveFileExW(path.c_str(), dir.windows("moved.txt").c_str(), 0)) << GetLastError();
    EXPECT_TRUE(DeleteFileW(dir.windows("moved.txt").c_str())) << GetLastError();
  }
  // A handle for attributes alone takes no part in sharing.
  MakeFile(path, "x");
  // A share mode of 0 would keep others out if this handle counted, yet the deletion goes through.
  UniqueHandle attributes = OpenFile(path, FILE_READ_ATTRIBUTES, 0);
  ASSERT_TRUE(attributes.valid());
  EXPECT_TRUE(DeleteFileW(path.c_str())) << GetLastError();
}

// The steps build on each other: the file inside makes the folder non-empty for the refusals, its
// deletion leaves the open handle as the one obstacle, and closing that lets the removal succeed.
TEST(DirectoryContract, CreateAndRemove) {
  TempDir dir;
  const WideString sub = dir.windows("sub");
  SetLastError(0xdeadbeef);
  ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
  EXPECT_NE(GetFileAttributesW(sub.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  MakeFile(dir.windows("sub\\file.txt"), "x");

  struct {
    const char* relative;
    DWORD error;
  } const createCases[] = {
      {"sub", ERROR_ALREADY_EXISTS},
      {"sub\\file.txt", ERROR_ALREADY_EXISTS},
      {"absent\\inner", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : createCases) {
    SCOPED_TRACE(c.relative);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CreateDirectoryW(dir.windows(c.relative).c_str(), nullptr));
    EXPECT_EQ(GetLastError(), c.error);
  }

  const struct {
    const char* relative;
    DWORD error;
  } removeCases[] = {
      {"sub", ERROR_DIR_NOT_EMPTY},
      {"sub\\file.txt", ERROR_DIRECTORY},
      {"absent", ERROR_FILE_NOT_FOUND},
      {"absent\\inner", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : removeCases) {
    SCOPED_TRACE(c.relative);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(RemoveDirectoryW(dir.windows(c.relative).c_str()));
    EXPECT_EQ(GetLastError(), c.error);
  }

  ASSERT_TRUE(DeleteFileW(dir.windows("sub\\file.txt").c_str()));
  {
    // The handle shares reading but not deletion, and removing a folder needs delete access just
    // as deleting a file does.
    UniqueHandle held =
        OpenFile(sub, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_TRUE(held.valid());
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(RemoveDirectoryW(sub.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  EXPECT_TRUE(RemoveDirectoryW(sub.c_str()));
  EXPECT_FALSE(Exists(sub));
}

// The contents show which file survived: "second" stays in b.txt after the refused move, "first"
// replaces it when replacement is asked for, and the plain rename carries "first" on to c.txt.
TEST(MoveFileContract, RenamesAndReplacesOnlyWhenAsked) {
  TempDir dir;
  MakeFile(dir.windows("a.txt"), "first");
  MakeFile(dir.windows("b.txt"), "second");

  SetLastError(0xdeadbeef);
  EXPECT_FALSE(MoveFileExW(dir.windows("a.txt").c_str(), dir.windows("b.txt").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(ReadWholeFile(dir.native("b.txt")), "second");

  SetLastError(0xdeadbeef);
  // MOVEFILE_WRITE_THROUGH asks the call to return only once the move has reached the disk; the
  // replacement comes from the other flag.
  EXPECT_TRUE(MoveFileExW(dir.windows("a.txt").c_str(), dir.windows("b.txt").c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_FALSE(Exists(dir.windows("a.txt")));
  EXPECT_EQ(ReadWholeFile(dir.native("b.txt")), "first");

  EXPECT_TRUE(MoveFileExW(dir.windows("b.txt").c_str(), dir.windows("c.txt").c_str(), 0));
  EXPECT_EQ(ReadWholeFile(dir.native("c.txt")), "first");

  ASSERT_TRUE(CreateDirectoryW(dir.windows("sub").c_str(), nullptr));
  // Three rows move c.txt, so each refusal must leave it in place for the next. The flag changes
  // the error for a folder as target from ERROR_ALREADY_EXISTS to ERROR_ACCESS_DENIED, but never
  // lets a file take its place.
  struct {
    const char* name;
    const char* source;
    const char* target;
    DWORD flags;
    DWORD error;
  } const cases[] = {
      {"missing source", "absent.txt", "d.txt", 0, ERROR_FILE_NOT_FOUND},
      {"missing target directory", "c.txt", "absent\\d.txt", 0, ERROR_PATH_NOT_FOUND},
      {"onto a directory", "c.txt", "sub", 0, ERROR_ALREADY_EXISTS},
      {"replacing a directory", "c.txt", "sub", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(
        MoveFileExW(dir.windows(c.source).c_str(), dir.windows(c.target).c_str(), c.flags));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(ReadWholeFile(dir.native("c.txt")), "first");
}

// MOVEFILE_REPLACE_EXISTING does not override the target's read-only attribute, and the old
// content must survive the attempt.
TEST(MoveFileContract, AReadOnlyTargetIsNotReplaced) {
  if (UnderWine()) GTEST_SKIP() << "Wine replaces a read-only target";
  TempDir dir;
  const WideString target = dir.windows("locked.txt");
  ReadOnlyCleanup cleanup(target);
  MakeFile(dir.windows("a.txt"), "new");
  MakeFile(target, "old");
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(
      MoveFileExW(dir.windows("a.txt").c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadWholeFile(dir.native("locked.txt")), "old");
}

TEST(MoveFileContract, DelayedDeletionLeavesTheFileForNow) {
  TestMachine machine;
  TempDir dir;
  const WideString path = dir.windows("later.txt");
  MakeFile(path, "x");
  SetLastError(0xdeadbeef);
  // A null target together with this flag asks for deletion at the next restart, so success means
  // that the request was taken, not that the file is gone.
  EXPECT_TRUE(MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_TRUE(Exists(path));
}

}  // namespace
