// The first logger of a machine whose "\Corvane\" folder is there but has no
// DTrace folder: it creates DTrace and gives the Users group full access to
// it and to everything that will be made in it.
#include "tests/trace/trace_test_support.h"

#ifndef _WIN32
#include "tests/support/linux_conditions.h"
#endif

namespace {

using keslet::WideString;
using namespace keslet::testing;

WideString CommonAppData() {
  WCHAR path[MAX_PATH] = {};
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  return path;
}

// Under Wine the folder may be left from an earlier run: it must be new here.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new FirstLoggerEnvironment([](TestMachine&) {
      std::filesystem::path corvane = NativePathOf(CommonAppData() + TEXT("\\Corvane"));
      std::error_code error;
      std::filesystem::remove_all(corvane / "DTrace", error);
      std::filesystem::create_directories(corvane);
    }));

std::filesystem::path DTraceFolder() { return NativePathOf(CZRDebug::sm_szDefaultOutputPath); }

TEST(NewDefaultFolder, IsMadeQuietly) {
  EXPECT_EQ(FirstLoggerEnvironment::SetupOutput(), "");
  EXPECT_TRUE(CZRDebug::sm_bDefaultDirectoryInitialized);
  EXPECT_EQ(ToUtf8(CZRDebug::sm_szDefaultOutputPath), ToUtf8(CommonAppData()) + "\\Corvane\\DTrace\\");
  EXPECT_TRUE(std::filesystem::is_directory(DTraceFolder()));
}

TEST(NewDefaultFolder, GivesUsersFullAccessThatIsInherited) {
#ifdef _WIN32
  if (UnderWine()) {
    GTEST_SKIP() << "Wine keeps no access list of its own for files: it reports one made from "
                    "the Unix mode";
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(CZRDebug::sm_szDefaultOutputPath, SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                  &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  BYTE users[SECURITY_MAX_SID_SIZE];
  DWORD usersSize = sizeof users;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &usersSize));
  bool found = false;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (!EqualSid(&ace->SidStart, users)) continue;
    found = ace->Mask == FILE_ALL_ACCESS &&
            (ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) ==
                (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  }
  LocalFree(descriptor);
  EXPECT_TRUE(found) << "no inherited full-access entry for Users";
#else
  std::string access = AclText(DTraceFolder(), ACL_TYPE_ACCESS);
  EXPECT_NE(access.find("g:users:rwx"), std::string::npos) << access;
  EXPECT_NE(access.find("m::rwx"), std::string::npos) << access;
  EXPECT_EQ(AclText(DTraceFolder(), ACL_TYPE_DEFAULT), access);
  // A log made there later is the group's too.
  WriteWholeFile(DTraceFolder() / "trace.log", "x");
  EXPECT_NE(AclText(DTraceFolder() / "trace.log", ACL_TYPE_ACCESS).find("g:users:rwx"),
            std::string::npos);
#endif
}

}  // namespace
