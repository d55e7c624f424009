#include "platform/posix/sids.h"

#include <cstdlib>
#include <cstring>

#include "platform/posix/errors.h"

namespace keslet::posix {
namespace {

constexpr size_t kSidFixedSize = 8;  // revision, count, authority
constexpr BYTE kMostSubAuthorities = 8;
constexpr BYTE kNtAuthority = 5;
constexpr BYTE kUnixAuthority = 22;  // S-1-22: Unix users (1) and groups (2)
constexpr DWORD kUnixUsers = 1;
constexpr DWORD kUnixGroups = 2;

std::vector<BYTE> MakeSid(BYTE authority, std::initializer_list<DWORD> subAuthorities) {
  std::vector<BYTE> sid(kSidFixedSize + 4 * subAuthorities.size());
  sid[0] = SID_REVISION;
  sid[1] = static_cast<BYTE>(subAuthorities.size());
  sid[7] = authority;
  size_t at = kSidFixedSize;
  for (DWORD value : subAuthorities) {
    for (int shift = 0; shift < 32; shift += 8) sid[at++] = static_cast<BYTE>(value >> shift);
  }
  return sid;
}

size_t LengthOf(const BYTE* sid) { return kSidFixedSize + 4 * size_t{sid[1]}; }

bool Valid(const BYTE* sid) {
  return sid != nullptr && sid[0] == SID_REVISION && sid[1] <= kMostSubAuthorities;
}

}  // namespace

std::vector<BYTE> SidOfUser(uid_t uid) {
  if (uid == 0) return MakeSid(kNtAuthority, {SECURITY_LOCAL_SYSTEM_RID});
  return MakeSid(kUnixAuthority, {kUnixUsers, static_cast<DWORD>(uid)});
}

std::vector<BYTE> SidOfGroup(gid_t gid) { return MakeSid(kUnixAuthority, {kUnixGroups, static_cast<DWORD>(gid)}); }

std::vector<BYTE> SidOfEveryone() { return MakeSid(1, {SECURITY_WORLD_RID}); }

}  // namespace keslet::posix

using keslet::posix::Fail;

/***********************************************************************
 *           AllocateAndInitializeSid
 */
BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority,
                                     BYTE nSubAuthorityCount, DWORD nSubAuthority0,
                                     DWORD nSubAuthority1, DWORD nSubAuthority2,
                                     DWORD nSubAuthority3, DWORD nSubAuthority4,
                                     DWORD nSubAuthority5, DWORD nSubAuthority6,
                                     DWORD nSubAuthority7, PSID* pSid) {
  using namespace keslet::posix;
  if (pIdentifierAuthority == nullptr || pSid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (nSubAuthorityCount > kMostSubAuthorities) return Fail(ERROR_INVALID_SID);
  const DWORD values[kMostSubAuthorities] = {nSubAuthority0, nSubAuthority1, nSubAuthority2,
                                             nSubAuthority3, nSubAuthority4, nSubAuthority5,
                                             nSubAuthority6, nSubAuthority7};
  auto* sid = static_cast<BYTE*>(malloc(kSidFixedSize + 4 * size_t{nSubAuthorityCount}));
  if (sid == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  sid[0] = SID_REVISION;
  sid[1] = nSubAuthorityCount;
  memcpy(sid + 2, pIdentifierAuthority->Value, 6);
  for (BYTE i = 0; i < nSubAuthorityCount; ++i) {
    for (int b = 0; b < 4; ++b) sid[kSidFixedSize + 4 * i + b] = static_cast<BYTE>(values[i] >> (8 * b));
  }
  *pSid = sid;
  return TRUE;
}

/***********************************************************************
 *           FreeSid
 */
PVOID WINAPI FreeSid(PSID pSid) {
  free(pSid);
  return nullptr;
}

/***********************************************************************
 *           IsValidSid
 */
BOOL WINAPI IsValidSid(PSID pSid) { return keslet::posix::Valid(static_cast<const BYTE*>(pSid)); }

/***********************************************************************
 *           GetLengthSid
 */
DWORD WINAPI GetLengthSid(PSID pSid) {
  const auto* sid = static_cast<const BYTE*>(pSid);
  return keslet::posix::Valid(sid) ? static_cast<DWORD>(keslet::posix::LengthOf(sid)) : 0;
}

/***********************************************************************
 *           EqualSid
 */
BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2) {
  using namespace keslet::posix;
  const auto* a = static_cast<const BYTE*>(pSid1);
  const auto* b = static_cast<const BYTE*>(pSid2);
  if (!Valid(a) || !Valid(b)) return Fail(ERROR_INVALID_SID);
  SetLastError(ERROR_SUCCESS);
  return LengthOf(a) == LengthOf(b) && memcmp(a, b, LengthOf(a)) == 0;
}
