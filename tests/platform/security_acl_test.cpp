// advapi32.dll loaded at run time and the access-list calls the default log
// folder makes with it: the stand-in against Wine. What the list does to a
// folder on Linux is in posix/logging_support_posix_test.cpp.
#include <gtest/gtest.h>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/under_wine.h"
#include "tests/support/temp_dir.h"

namespace {

using keslet::WideString;
using namespace keslet::testing;

// Loads advapi32.dll, looks up the access-list functions by name and uses them to give the Users
// group full access to a new folder. ProcAs turns the untyped result of GetProcAddress into a
// pointer of the declared function's type, so calls through it are checked like direct ones. The
// order matters in the folder case: the entry is built, the list made from it and applied, then
// the list is freed, and the library goes last because the function pointers lead into it.
template <class Function>
Function* ProcAs(FARPROC proc) {
  return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(proc));
}

// The Users group's full access, inherited by files and sub-folders.
EXPLICIT_ACCESS_W UsersFullAccess(WCHAR* trustee) {
  EXPLICIT_ACCESS_W access{};
  // The entry keeps the pointer to the name and not a copy, as BuildsANamedTrustee checks, so the
  // caller's buffer must live as long as the entry is used.
  BuildExplicitAccessWithNameW(&access, trustee, FILE_ALL_ACCESS, SET_ACCESS,
                               OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  return access;
}

TEST(ModulesContract, Advapi32HasTheAccessListCalls) {
  SetLastError(0xdeadbeef);
  HMODULE advapi = LoadLibraryW(TEXT("advapi32.dll"));
  ASSERT_NE(advapi, nullptr);
  for (const char* name : {"BuildExplicitAccessWithNameW", "SetEntriesInAclW", "SetNamedSecurityInfoW"}) {
    EXPECT_NE(GetProcAddress(advapi, name), nullptr) << name;
  }
  // Seeded again so that the code checked below can only come from the failed lookup.
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetProcAddress(advapi, "KesletNoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(advapi));
}

TEST(ModulesContract, AnUnknownModuleIsNotFound) {
  SetLastError(0xdeadbeef);
  EXPECT_EQ(LoadLibraryW(TEXT("keslet-no-such-module.dll")), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(AccessListContract, BuildsANamedTrustee) {
  // A writable array, since the trustee parameter is a plain WCHAR pointer and does not accept a
  // literal.
  WCHAR users[] = TEXT("Users");
  EXPLICIT_ACCESS_W access = UsersFullAccess(users);
  EXPECT_EQ(access.grfAccessPermissions, static_cast<DWORD>(FILE_ALL_ACCESS));
  EXPECT_EQ(access.grfAccessMode, SET_ACCESS);
  EXPECT_EQ(access.grfInheritance, static_cast<DWORD>(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
  EXPECT_EQ(access.Trustee.pMultipleTrustee, nullptr);
  EXPECT_EQ(access.Trustee.MultipleTrusteeOperation, NO_MULTIPLE_TRUSTEE);
  EXPECT_EQ(access.Trustee.TrusteeForm, TRUSTEE_IS_NAME);
  EXPECT_EQ(access.Trustee.TrusteeType, TRUSTEE_IS_UNKNOWN);
  EXPECT_EQ(access.Trustee.ptstrName, users);
}

TEST(AccessListContract, GivesUsersAFolderThroughAdvapi32) {
  TempDir dir;
  WideString folder = dir.windows("logs");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  HMODULE advapi = LoadLibraryW(TEXT("advapi32.dll"));
  ASSERT_NE(advapi, nullptr);
  auto* setEntries = ProcAs<decltype(SetEntriesInAclW)>(GetProcAddress(advapi, "SetEntriesInAclW"));
  auto* setSecurity =
      ProcAs<decltype(SetNamedSecurityInfoW)>(GetProcAddress(advapi, "SetNamedSecurityInfoW"));
  ASSERT_NE(setEntries, nullptr);
  ASSERT_NE(setSecurity, nullptr);

  WCHAR users[] = TEXT("Users");
  EXPLICIT_ACCESS_W access = UsersFullAccess(users);
  PACL acl = nullptr;
  // One entry and no old list to merge with: the result is a newly allocated list, which the
  // caller releases with LocalFree.
  ASSERT_EQ(setEntries(1, &access, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(acl, nullptr);
  EXPECT_EQ(setSecurity(folder.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        acl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  // The same list is applied to a path that was not created, so the failure comes from the path
  // alone.
  WideString missing = dir.windows("absent");
  EXPECT_EQ(setSecurity(missing.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        acl, nullptr),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // LocalFree returns null when it succeeds and the handle itself when it fails.
  EXPECT_EQ(LocalFree(acl), nullptr);
  EXPECT_TRUE(FreeLibrary(advapi));
}

TEST(AccessListContract, ANameWithoutAnAccountIsNotMapped) {
  if (UnderWine()) GTEST_SKIP() << "Wine's SetEntriesInAclW says ERROR_INVALID_PARAMETER for it";
  WCHAR nobody[] = TEXT("keslet-no-such-group");
  EXPLICIT_ACCESS_W access = UsersFullAccess(nobody);
  // Preset to an address that is not null, so that the null expected below shows the failing call
  // cleared the output. The address is never read as a list.
  PACL acl = reinterpret_cast<PACL>(&access);
  EXPECT_EQ(SetEntriesInAclW(1, &access, nullptr, &acl), static_cast<DWORD>(ERROR_NONE_MAPPED));
  EXPECT_EQ(acl, nullptr);
}

}  // namespace
