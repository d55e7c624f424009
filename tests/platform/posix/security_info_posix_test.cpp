// How the stand-in's GetSecurityInfo reads POSIX: uids and gids as SIDs,
// the mode and the access list as allowing entries, a sticky folder's "w"
// without the right to take others' names away.
#include "platform/posix/security_info.h"

#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_process.h"

namespace {

using keslet::UniqueHandle;
using keslet::UniqueLocalMemory;
using namespace keslet::testing;

// Writes a binary SID as text: byte 0 is the revision, byte 1 the number of sub-authorities, bytes
// 2 to 7 the big-endian authority. Only byte 7 of the authority is read, which is enough for
// authorities below 256, such as 1, 5 and 22.
std::string SidText(const void* sid) {
  const auto* bytes = static_cast<const BYTE*>(sid);
  std::string text = "S-" + std::to_string(bytes[0]) + "-" + std::to_string(bytes[7]);
  for (int i = 0; i < bytes[1]; ++i) {
    const BYTE* part = bytes + 8 + 4 * i;
    // Sub-authorities are little-endian: 4242 is stored as 92 10 00 00, so 0x92 + (0x10 << 8) =
    // 146 + 4096. The cast of the top byte keeps the shift and the whole sum unsigned, so values
    // from 2^31 up don't print as negative.
    text += "-" + std::to_string(part[0] | (part[1] << 8) | (part[2] << 16) | (uint32_t{part[3]} << 24));
  }
  return text;
}

struct Security {
  std::string owner, group;
  std::vector<std::pair<std::string, ACCESS_MASK>> entries;
};

// Returns copies as text, because owner, group and dacl point into the descriptor, which is held
// only until the return. The checks are EXPECT, since ASSERT can't be used in a function that
// returns a value.
Security SecurityOf(const std::filesystem::path& path) {
  Security security;
  // Reading owner, group and DACL needs READ_CONTROL alone; a folder opens only with
  // FILE_FLAG_BACKUP_SEMANTICS.
  UniqueHandle file(CreateFileW(WindowsPathOf(path).c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  EXPECT_TRUE(file) << path;
  PSID owner = nullptr, group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_EQ(GetSecurityInfo(file.get(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, &group, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  UniqueLocalMemory held(descriptor);
  // After a failed call the caller gets empty names and no entries, so its own comparisons fail
  // instead of a null pointer being read.
  if (descriptor == nullptr) return security;
  security.owner = SidText(owner);
  security.group = SidText(group);
  ACL_SIZE_INFORMATION size{};
  EXPECT_TRUE(GetAclInformation(dacl, &size, sizeof size, AclSizeInformation));
  for (DWORD i = 0; i < size.AceCount; ++i) {
    void* ace = nullptr;
    EXPECT_TRUE(GetAce(dacl, i, &ace));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, 0);
    // SidStart is the first word of a SID stored inside the entry itself, so its address is the
    // SID's.
    security.entries.emplace_back(SidText(&allowed->SidStart), allowed->Mask);
  }
  return security;
}

// Gives the mask of the first entry for the SID. 0 also stands for "no entry", so a test that
// cares about the difference must look at entries.size().
ACCESS_MASK RightsOf(const Security& security, const std::string& sid) {
  for (const auto& [who, rights] : security.entries) {
    if (who == sid) return rights;
  }
  return 0;
}

constexpr ACCESS_MASK kGenericRead = READ_CONTROL | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE;
constexpr ACCESS_MASK kWrite = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES;
// Held whatever the mode bits say: a POSIX owner may change the mode and the times even of a file
// with mode 0.
constexpr ACCESS_MASK kOwnerAlways = READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

TEST(StandInSecurityInfo, OwnerGroupAndOthersAreSidsAndEntries) {
  TempDir dir;
  const std::filesystem::path file = dir.native("f");
  WriteWholeFile(file, "x");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  const std::string me = geteuid() == 0 ? "S-1-5-18" : "S-1-22-1-" + std::to_string(geteuid());
  const std::string myGroup = "S-1-22-2-" + std::to_string(getegid());
  Security security = SecurityOf(file);
  EXPECT_EQ(security.owner, me);
  EXPECT_EQ(security.group, myGroup);
  ASSERT_EQ(security.entries.size(), 2u) << "others, who may do nothing, have no entry";
  EXPECT_EQ(RightsOf(security, me), kOwnerAlways | kGenericRead | kWrite);
  EXPECT_EQ(RightsOf(security, myGroup), kGenericRead);

  // An access list's users and groups, cut by its mask; Everyone for others.
  acl_t acl = acl_from_text("u::rw-,u:4242:rwx,g::r--,g:4343:rw-,m::rw-,o::r--");
  ASSERT_NE(acl, nullptr);
  // The mask m::rw- cuts user 4242 from rwx to rw-, leaves group 4343 its rw-, and doesn't touch
  // the r-- of others.
  ASSERT_EQ(acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl), 0);
  acl_free(acl);
  security = SecurityOf(file);
  EXPECT_EQ(RightsOf(security, "S-1-22-1-4242"), kGenericRead | kWrite) << "x is masked";
  EXPECT_EQ(RightsOf(security, "S-1-22-2-4343"), kGenericRead | kWrite);
  EXPECT_EQ(RightsOf(security, "S-1-1-0"), kGenericRead);

  // Placed after the checks that any user can run, so that only the change of owner is skipped.
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to give the file to another user";
  ASSERT_EQ(chown(file.c_str(), kNobodyUid, 0), 0);
  security = SecurityOf(file);
  EXPECT_EQ(security.owner, "S-1-22-1-65534");
  EXPECT_EQ(security.group, "S-1-22-2-0") << "root's group is a group like any other";
}

TEST(StandInSecurityInfo, OthersInAStickyFolderAddNamesButTakeNoneAway) {
  TempDir dir;
  const std::filesystem::path open = dir.native("open"), sticky = dir.native("sticky");
  std::filesystem::create_directory(open);
  std::filesystem::create_directory(sticky);
  // The mode is set explicitly because the umask would take bits from a newly created folder.
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  const std::string me = geteuid() == 0 ? "S-1-5-18" : "S-1-22-1-" + std::to_string(geteuid());
  // FILE_ADD_FILE and FILE_ADD_SUBDIRECTORY are the same bits as FILE_WRITE_DATA and
  // FILE_APPEND_DATA, so this equals kWrite under its folder names.
  const ACCESS_MASK folderWrite = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES;
  const ACCESS_MASK others = kGenericRead | folderWrite | FILE_TRAVERSE | SYNCHRONIZE;
  EXPECT_EQ(RightsOf(SecurityOf(open), "S-1-1-0"), others | FILE_DELETE_CHILD);
  EXPECT_EQ(RightsOf(SecurityOf(sticky), "S-1-1-0"), others);
  // Only the one bit is compared, as the owner's entry carries further rights.
  EXPECT_EQ(RightsOf(SecurityOf(sticky), me) & FILE_DELETE_CHILD, DWORD{FILE_DELETE_CHILD})
      << "the folder's owner still may";
}

TEST(StandInSecurityInfo, ATokensUserIsTheSidOfItsEffectiveUid) {
  UniqueHandle token;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive()));
  // Room for TOKEN_USER and the SID behind it: with 64-bit pointers 16 bytes, plus 8 + 2 * 4 for
  // S-1-22-1-uid.
  BYTE buffer[64];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size));
  EXPECT_EQ(SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid),
            geteuid() == 0 ? "S-1-5-18" : "S-1-22-1-" + std::to_string(geteuid()));
  // A marker value, so that the error checked below must have been set by this call and not left
  // by an earlier one.
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(GetTokenInformation(token.get(), TokenGroups, buffer, sizeof buffer, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  UniqueHandle noQuery;
  // TokenUser succeeded above on a token opened with TOKEN_QUERY, so the refusal here comes from
  // the access this handle was opened with.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, noQuery.receive()));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(GetTokenInformation(noQuery.get(), TokenUser, buffer, sizeof buffer, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
