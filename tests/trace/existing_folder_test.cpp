// The first logger of a machine whose default folder is there already: the
// pass succeeds and leaves the folder's access list as it is.
#include "tests/trace/trace_test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/xattr.h>
#endif

namespace {

using keslet::WideString;
using namespace keslet::testing;

std::filesystem::path gFolder;
std::string gAccessBefore;

// What may not change: the mode and ACL entries on Linux, the DACL's bytes
// on Windows.
std::string AccessOf(const std::filesystem::path& folder) {
#ifdef _WIN32
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "error";
  }
  std::string bytes = dacl != nullptr ? std::string(reinterpret_cast<const char*>(dacl), dacl->AclSize)
                                      : "null";
  LocalFree(descriptor);
  return bytes;
#else
  struct stat status {};
  stat(folder.c_str(), &status);
  std::string text = std::to_string(status.st_mode);
  for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"}) {
    char value[512];
    ssize_t size = getxattr(folder.c_str(), name, value, sizeof value);
    text += '|';
    if (size > 0) text.append(value, static_cast<size_t>(size));
  }
  return text;
#endif
}

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new FirstLoggerEnvironment([](TestMachine&) {
      WCHAR common[MAX_PATH] = {};
      SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common);
      gFolder = NativePathOf(WideString(common) + TEXT("\\Corvane\\DTrace"));
      std::filesystem::create_directories(gFolder);
#ifndef _WIN32
      chmod(gFolder.c_str(), 0700);  // no way in for the Users group
#endif
      gAccessBefore = AccessOf(gFolder);
    }));

TEST(ExistingDefaultFolder, IsUsedAsItIs) {
  EXPECT_EQ(FirstLoggerEnvironment::SetupOutput(), "");
  EXPECT_TRUE(CZRDebug::sm_bDefaultDirectoryInitialized);
  EXPECT_EQ(NativePathOf(CZRDebug::sm_szDefaultOutputPath), gFolder / "");
  EXPECT_NE(gAccessBefore, "error");
  EXPECT_EQ(AccessOf(gFolder), gAccessBefore);
}

}  // namespace
