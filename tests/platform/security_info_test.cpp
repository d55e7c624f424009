// The security of open files as the library reads it (GetSecurityInfo,
// GetAclInformation, GetAce, SIDs, the token's user, GetFinalPathNameByHandleW):
// the stand-in against Wine. How POSIX's owner, mode and access list become
// SIDs and entries is in posix/security_info_posix_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/everyone_writes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/under_wine.h"

namespace {

using keslet::UniqueHandle;
using keslet::UniqueLocalMemory;
using keslet::UniqueSid;
using keslet::WideString;
using namespace keslet::testing;

// READ_CONTROL is the right GetSecurityInfo needs for owner and DACL. Sharing deletion lets the
// final path test rename the file while this handle is open, and backup semantics would let a
// folder be opened too.
UniqueHandle OpenForSecurity(const WideString& path) {
  return UniqueHandle(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Asks twice: the first call has no buffer and must fail with the size needed, the second fills a
// buffer of that size. The SID lies in the same buffer, behind the TOKEN_USER that points to it.
std::vector<BYTE> TokenUserOfProcess() {
  UniqueHandle token;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive()));
  DWORD size = 0;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> user(size);
  EXPECT_TRUE(GetTokenInformation(token.get(), TokenUser, user.data(), size, &size));
  return user;
}

// The result points into the vector's buffer, so the vector must outlive it and must not be
// resized.
PSID SidIn(std::vector<BYTE>& tokenUser) { return reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid; }

struct Entry {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  std::vector<BYTE> sid;
};

// Copies every entry, SID included, so the result stays usable after the descriptor that holds the
// DACL is freed.
std::vector<Entry> EntriesOf(PACL dacl) {
  std::vector<Entry> entries;
  ACL_SIZE_INFORMATION size{};
  EXPECT_TRUE(GetAclInformation(dacl, &size, sizeof size, AclSizeInformation));
  for (DWORD i = 0; i < size.AceCount; ++i) {
    void* ace = nullptr;
    EXPECT_TRUE(GetAce(dacl, i, &ace));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    // SidStart is only the first DWORD of the SID, which runs on past the struct; GetLengthSid
    // tells how far. Everyone, S-1-1-0, takes 12 bytes: 8 and one subauthority of 4.
    auto* sid = const_cast<DWORD*>(&allowed->SidStart);
    const auto* bytes = reinterpret_cast<const BYTE*>(sid);
    entries.push_back({allowed->Header.AceType, allowed->Header.AceFlags, allowed->Mask,
                       std::vector<BYTE>(bytes, bytes + GetLengthSid(sid))});
  }
  void* past = nullptr;
  SetLastError(0xdeadbeef);
  // Valid indexes end at AceCount - 1: with three entries, index 3 must be refused.
  EXPECT_FALSE(GetAce(dacl, size.AceCount, &past));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  return entries;
}

UniqueSid Everyone() {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  UniqueSid sid;
  EXPECT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, sid.receive()));
  return sid;
}

TEST(SecurityInfoContract, AFileOfTheProcessIsOwnedByTheTokensUser) {
  TempDir dir;
  WriteWholeFile(dir.native("mine.txt"), "x");
  UniqueHandle file = OpenForSecurity(dir.windows("mine.txt"));
  ASSERT_TRUE(file);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(file.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  // owner and dacl point into the descriptor, so it has to be held until the last use of either.
  UniqueLocalMemory held(descriptor);
  ASSERT_NE(owner, nullptr);
  // A null DACL would grant everyone full access, which is the opposite of an empty one, that
  // grants nothing.
  ASSERT_NE(dacl, nullptr);
  std::vector<BYTE> user = TokenUserOfProcess();
  EXPECT_TRUE(IsValidSid(owner));
  EXPECT_TRUE(EqualSid(owner, SidIn(user)));
  // Nobody but the owner (and the system) may write it: every other entry
  // reads at most.
  const std::vector<Entry> entries = EntriesOf(dacl);
  ASSERT_FALSE(entries.empty());
  UniqueSid everyone = Everyone();
  for (const Entry& entry : entries) {
    // An entry that denies may well carry the write bit, so only those that allow are looked at.
    if (entry.type != ACCESS_ALLOWED_ACE_TYPE) continue;
    // A copy, because EqualSid takes a pointer to non-const and the entries are const.
    auto sid = entry.sid;
    if (EqualSid(sid.data(), everyone.get())) {
      EXPECT_EQ(entry.mask & FILE_WRITE_DATA, 0u);
    }
  }
  // EqualSid returns FALSE for unequal SIDs and for failure alike; the last error tells them apart
  // and must be ERROR_SUCCESS here.
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(EqualSid(SidIn(user), everyone.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST(SecurityInfoContract, EveryoneWhoMayWriteIsInTheDacl) {
  TempDir dir;
  WriteWholeFile(dir.native("open.txt"), "x");
  ASSERT_TRUE(LetEveryoneChange(dir.windows("open.txt")));
  UniqueHandle file = OpenForSecurity(dir.windows("open.txt"));
  ASSERT_TRUE(file);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  UniqueLocalMemory held(descriptor);
  UniqueSid everyone = Everyone();
  bool writes = false;
  for (Entry& entry : EntriesOf(dacl)) {
    // Type, SID and write bit must match in one and the same entry; matches spread over several
    // entries prove nothing.
    writes |= entry.type == ACCESS_ALLOWED_ACE_TYPE && EqualSid(entry.sid.data(), everyone.get()) &&
              (entry.mask & FILE_WRITE_DATA) != 0;
  }
  EXPECT_TRUE(writes);
}

TEST(SecurityInfoContract, NeedsReadControl) {
  TempDir dir;
  WriteWholeFile(dir.native("f.txt"), "x");
  UniqueHandle file(CreateFileW(dir.windows("f.txt").c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The open succeeded, so the missing right shows only here, as the return value and not through
  // GetLastError.
  EXPECT_EQ(GetSecurityInfo(file.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                            nullptr, &descriptor),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(FinalPathContract, IsTheWholePathInItsLiteralForm) {
  TempDir dir;
  WriteWholeFile(dir.native("final.txt"), "x");
  UniqueHandle file = OpenForSecurity(dir.windows("final.txt"));
  ASSERT_TRUE(file);
  const WideString expected = TEXT("\\\\?\\") + dir.windows("final.txt");
  WCHAR small[4] = {};
  SetLastError(0xdeadbeef);
  // The result counts the NUL only when the buffer is too small: for \\?\C:\t\final.txt, 18
  // characters, it is 19 here and 18 in the call below that succeeds.
  EXPECT_EQ(GetFinalPathNameByHandleW(file.get(), small, 4, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS),
            expected.size() + 1)
      << "too small: the size needed, with the NUL";
  std::vector<WCHAR> buffer(expected.size() + 1);
  EXPECT_EQ(GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS),
            expected.size());
  EXPECT_EQ(ToUtf8(buffer.data()), ToUtf8(expected));
  // Renamed since it was opened: where it is now.
  if (UnderWine()) GTEST_SKIP() << "Wine names the file by the name it was opened by, after a rename too";
  ASSERT_TRUE(MoveFileExW(dir.windows("final.txt").c_str(), dir.windows("moved.txt").c_str(), 0));
  std::vector<WCHAR> moved(MAX_PATH);
  // VOLUME_NAME_DOS is zero, so leaving it out asks for the same form as above.
  ASSERT_GT(GetFinalPathNameByHandleW(file.get(), moved.data(), MAX_PATH, FILE_NAME_NORMALIZED), 0u);
  EXPECT_EQ(ToUtf8(moved.data()), ToUtf8(TEXT("\\\\?\\") + dir.windows("moved.txt")));
}

}  // namespace
