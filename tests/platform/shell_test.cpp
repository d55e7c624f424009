// The common application-data folder and the Windows version, as the
// default log folder asks for them: the stand-in against Wine.
#include <gtest/gtest.h>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/under_wine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace {

using keslet::WideString;
using namespace keslet::testing;

// Asks the system for the common application-data folder and for the Windows version, and checks
// what comes back in the caller's buffers. The folder must exist and begin with a drive letter and
// colon. For the version, the caller states the record's size before the call, and that field
// decides whether the record is filled or refused.
TEST(CommonAppDataContract, IsAnExistingFolder) {
  TestMachine machine;
  WCHAR path[MAX_PATH] = {};
  for (int csidl : {CSIDL_COMMON_APPDATA, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE}) {
    SCOPED_TRACE(csidl);
    ASSERT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    DWORD attributes = GetFileAttributesW(path);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << ToUtf8(path);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_NE(path[1], 0);
    EXPECT_EQ(path[1], TEXT(':')) << ToUtf8(path);
  }
}

TEST(CommonAppDataContract, OtherFoldersAreInvalidArguments) {
  WCHAR path[MAX_PATH] = {TEXT('?'), 0};
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7777, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
}

TEST(VersionContract, TellsTheNtFamilyToBothRecordSizes) {
  // 276 bytes is OSVERSIONINFOW, five DWORDs and 128 UTF-16 units; the extended record adds 8
  // bytes. The buffer has the larger size, so both fit.
  for (DWORD size : {276u, 284u}) {
    SCOPED_TRACE(size);
    BYTE record[284] = {};
    auto* version = reinterpret_cast<OSVERSIONINFOW*>(record);
    version->dwOSVersionInfoSize = size;
    SetLastError(0xdeadbeef);
    ASSERT_TRUE(GetVersionExW(version));
    EXPECT_EQ(version->dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_GE(version->dwMajorVersion, 5u);
  }
}

TEST(VersionContract, ChecksTheSizeField) {
  // 275 and 277 lie on either side of a valid size, so a mere minimum or maximum check would not
  // pass.
  for (DWORD size : {0u, 275u, 277u, 300u}) {
    SCOPED_TRACE(size);
    BYTE record[300] = {};
    auto* version = reinterpret_cast<OSVERSIONINFOW*>(record);
    version->dwOSVersionInfoSize = size;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(GetVersionExW(version));
    if (!UnderWine()) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
    // The zeroed record must stay unfilled after a refusal.
    EXPECT_EQ(version->dwPlatformId, 0u);
  }
}

}  // namespace
