// The process of the logger tests: a fresh machine without logger values,
// whose first CZRDebug prepares the default folder.
#include "tests/trace/trace_test_support.h"

namespace {

using keslet::WideString;
using namespace keslet::testing;

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new FirstLoggerEnvironment());

TEST(FirstLogger, PreparedTheDefaultFolderQuietly) {
  EXPECT_EQ(FirstLoggerEnvironment::SetupOutput(), "");
  EXPECT_TRUE(CZRDebug::sm_bDefaultDirectoryInitialized);
  std::string folder = ToUtf8(CZRDebug::sm_szDefaultOutputPath);
  ASSERT_GE(folder.size(), 16u);
  EXPECT_EQ(folder.substr(folder.size() - 16), "\\Corvane\\DTrace\\");
  WCHAR common[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common), S_OK);
  EXPECT_EQ(folder, ToUtf8(common) + "\\Corvane\\DTrace\\");
  DWORD attributes = GetFileAttributesW(CZRDebug::sm_szDefaultOutputPath);
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(FirstLogger, LaterPassesTouchNothing) {
  // With the folder moved away, a pass that looked would make it again.
  WideString before = CZRDebug::sm_szDefaultOutputPath;
  WideString folder = before.substr(0, before.size() - 1);
  WideString aside = folder + TEXT(".aside");
  ASSERT_TRUE(MoveFileExW(folder.c_str(), aside.c_str(), 0)) << GetLastError();
  EXPECT_TRUE(CZRDebug::InitDefaultLogPath());
  EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(WideString(CZRDebug::sm_szDefaultOutputPath), before);
  ASSERT_TRUE(MoveFileExW(aside.c_str(), folder.c_str(), 0)) << GetLastError();
}

}  // namespace
