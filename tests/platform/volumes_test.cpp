// GetDiskFreeSpaceExW: the Win32 contract, run against the stand-in and
// against Wine.
#include <gtest/gtest.h>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using keslet::WideString;
using namespace keslet::testing;

TEST(DiskFreeSpaceContract, TheThreeFiguresOfAVolumeAgree) {
  TempDir dir;
  ULARGE_INTEGER available{}, total{}, free{};
  SetLastError(0xdeadbeef);
  ASSERT_TRUE(GetDiskFreeSpaceExW(dir.windows().c_str(), &available, &total, &free));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  // A quota can leave the user less than the volume has free, but not more.
  EXPECT_LE(available.QuadPart, free.QuadPart);

  // With a trailing backslash, as the library asks.
  ULARGE_INTEGER again{};
  ASSERT_TRUE(
      GetDiskFreeSpaceExW((dir.windows() + WideString(1, '\\')).c_str(), nullptr, &again, nullptr));
  // Only the total is compared; free space may change between the two calls when other programs
  // write.
  EXPECT_EQ(again.QuadPart, total.QuadPart);
}

TEST(DiskFreeSpaceContract, EveryFigureIsOptional) {
  TempDir dir;
  SetLastError(0xdeadbeef);
  // With no figure asked for, the call still has to find the volume and report success.
  EXPECT_TRUE(GetDiskFreeSpaceExW(dir.windows().c_str(), nullptr, nullptr, nullptr));
  ULARGE_INTEGER free{};
  EXPECT_TRUE(GetDiskFreeSpaceExW(nullptr, nullptr, nullptr, &free))
      << "the current directory's volume";
  EXPECT_GT(free.QuadPart, 0u);
}

TEST(DiskFreeSpaceContract, OnlyAnExistingDirectoryIsAsked) {
  TempDir dir;
  MakeFile(dir.windows("file.txt"), "x");
  // A file is there but is no directory. For "absent" the last part of the path is missing; for
  // "absent\inner" its parent is, which gives a different error.
  struct {
    const char* relative;
    DWORD error;
  } const cases[] = {
      {"file.txt", ERROR_DIRECTORY},
      {"absent", ERROR_FILE_NOT_FOUND},
      {"absent\\inner", ERROR_PATH_NOT_FOUND},
  };
  ULARGE_INTEGER free{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    // Seeded for each row, so that the code from the row before cannot satisfy this one.
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(GetDiskFreeSpaceExW(dir.windows(c.relative).c_str(), nullptr, nullptr, &free));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

}  // namespace
