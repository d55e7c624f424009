// Drive types and network paths: the Win32 contract, run against the stand-in
// and against Wine. Drives configured through TestMachine::AddDrive exist on
// Linux only; those cases are below, for the stand-in alone.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace {

using keslet::testing::TempDir;
using keslet::testing::TestMachine;

TEST(DriveContract, TypesOfDriveRoots) {
  TestMachine machine;
  // Z: is the root of the file system on both (Wine's default dosdevices).
  EXPECT_EQ(GetDriveTypeW(TEXT("Z:\\")), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(GetDriveTypeW(TEXT("z:\\")), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(GetDriveTypeW(TEXT("Z:")), static_cast<UINT>(DRIVE_FIXED));
  // The working directory's drive; the tests run on Z:.
  EXPECT_EQ(GetDriveTypeW(nullptr), static_cast<UINT>(DRIVE_FIXED));
  for (const WCHAR* unknown : {TEXT("Q:\\"), TEXT("1:\\"), TEXT("\\\\server\\share\\")}) {
    EXPECT_EQ(GetDriveTypeW(unknown), static_cast<UINT>(DRIVE_NO_ROOT_DIR)) << keslet::testing::ToUtf8(unknown);
  }
}

TEST(DriveContract, NetworkPaths) {
  TestMachine machine;
  EXPECT_TRUE(PathIsNetworkPathW(TEXT("\\\\server\\share\\file.txt")));
  EXPECT_TRUE(PathIsNetworkPathW(TEXT("\\\\server")));
  EXPECT_FALSE(PathIsNetworkPathW(TEXT("//server/share")));
  EXPECT_FALSE(PathIsNetworkPathW(TEXT("Z:\\tmp\\file.txt")));
  EXPECT_FALSE(PathIsNetworkPathW(TEXT("relative\\file.txt")));
  EXPECT_FALSE(PathIsNetworkPathW(TEXT("")));
  EXPECT_FALSE(PathIsNetworkPathW(nullptr));
}

#ifndef _WIN32

TEST(DriveContract, ConfiguredDrivesHaveTheirTypes) {
  TestMachine machine;
  TempDir dir;
  machine.AddDrive('C', dir.native());
  machine.AddDrive('D', dir.native(), "cdrom");
  machine.AddDrive('E', dir.native(), "removable");
  machine.AddDrive('N', dir.native(), "remote");
  machine.AddDrive('R', dir.native(), "ramdisk");
  machine.AddDrive('F', dir.native(), "FIXED");
  machine.AddDrive('U', dir.native(), "floppy");
  // A drive needs no directory to have a type, as a CD drive has one without a disc.
  machine.AddDrive('M', dir.native() / "missing", "cdrom");
  struct Case {
    const WCHAR* root;
    UINT type;
  };
  const Case cases[] = {
      {TEXT("C:\\"), DRIVE_FIXED},     {TEXT("d:\\"), DRIVE_CDROM},   {TEXT("E:/"), DRIVE_REMOVABLE},
      {TEXT("N:"), DRIVE_REMOTE},      {TEXT("R:\\"), DRIVE_RAMDISK}, {TEXT("F:\\"), DRIVE_FIXED},
      {TEXT("U:\\"), DRIVE_UNKNOWN},   {TEXT("M:\\"), DRIVE_CDROM},   {TEXT("Z:\\"), DRIVE_FIXED},
      {TEXT("G:\\"), DRIVE_NO_ROOT_DIR}, {TEXT("C:\\dir"), DRIVE_NO_ROOT_DIR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetDriveTypeW(c.root), c.type) << keslet::testing::ToUtf8(c.root);
  }
}

TEST(DriveContract, PathsOnRemoteDrivesAreNetworkPaths) {
  TestMachine machine;
  TempDir dir;
  machine.AddDrive('N', dir.native(), "remote");
  machine.AddDrive('C', dir.native());
  EXPECT_TRUE(PathIsNetworkPathW(TEXT("N:\\share\\file.txt")));
  EXPECT_TRUE(PathIsNetworkPathW(TEXT("n:")));
  EXPECT_FALSE(PathIsNetworkPathW(TEXT("C:\\file.txt")));
  EXPECT_FALSE(PathIsNetworkPathW(TEXT("Q:\\file.txt")));
}

#endif

}  // namespace
