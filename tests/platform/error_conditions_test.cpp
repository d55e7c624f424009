// Conditions whose error Windows states, made for real on the stand-in and on
// Wine: the rows of the stand-in's errno table that a Windows caller meets
// beyond those the file tests already make (a missing file or folder, an
// existing file or folder, a read-only file, a folder deleted as a file, a
// folder that is not empty, a bad handle, a sharing violation).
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

constexpr DWORD kSeed = 0xdeadbeef;

WideString RunningProgram() {
#ifdef _WIN32
  WCHAR path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
#else
  return WindowsPathOf(std::filesystem::read_symlink("/proc/self/exe"));
#endif
}

// The image of a running program is in use (ETXTBSY on Linux).
TEST(ErrorConditions, ARunningProgramCannotBeOpenedForWriting) {
  SetLastError(kSeed);
  UniqueHandle file = OpenFile(RunningProgram(), GENERIC_WRITE);
  EXPECT_FALSE(file.valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

// A move to another volume needs MOVEFILE_COPY_ALLOWED (EXDEV on Linux).
// /dev/shm is a tmpfs of its own on the Linux machines that run the tests,
// under Wine too, whose Z: drive is /.
TEST(ErrorConditions, AMoveToAnotherVolumeNeedsCopying) {
  const WideString otherVolume = TEXT("Z:\\dev\\shm\\");
  if (GetFileAttributesW(otherVolume.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "this machine has no /dev/shm";
  }
  TempDir dir;
  const WideString source = dir.windows("moved.txt");
  MakeFile(source, "x");
  const WideString target = otherVolume + TEXT("keslet-moved-") +
                            FromUtf8(std::to_string(GetCurrentProcessId())) + TEXT(".txt");
  SetLastError(kSeed);
  if (MoveFileExW(source.c_str(), target.c_str(), 0)) {
    DeleteFileW(target.c_str());
    GTEST_SKIP() << "the temporary folder and /dev/shm are one file system here";
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
  EXPECT_NE(GetFileAttributesW(source.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
