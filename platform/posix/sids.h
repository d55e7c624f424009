// SIDs, in the Windows layout (revision 1, the count of sub-authorities, the
// 6-byte authority, then the 32-bit sub-authorities, little-endian), and the
// SIDs that stand for POSIX's users and groups:
//
//   root (uid 0)        S-1-5-18, Local System, as the owner of Windows'
//                       own files is
//   any other uid       S-1-22-1-UID, the form Samba gives Unix users
//   a gid               S-1-22-2-GID, root's group included
//   "others" of a mode  Everyone, S-1-1-0
//
// A token's user is the SID of its effective uid. docs/platform.md ("The
// library's own files") is the contract.
#pragma once

#include <sys/types.h>

#include <vector>

#include "platform/posix/types.h"

// At most 8 sub-authorities, as on Windows (ERROR_INVALID_SID otherwise); the
// SID is freed with FreeSid.
BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority,
                                     BYTE nSubAuthorityCount, DWORD nSubAuthority0,
                                     DWORD nSubAuthority1, DWORD nSubAuthority2,
                                     DWORD nSubAuthority3, DWORD nSubAuthority4,
                                     DWORD nSubAuthority5, DWORD nSubAuthority6,
                                     DWORD nSubAuthority7, PSID* pSid);
PVOID WINAPI FreeSid(PSID pSid);
BOOL WINAPI IsValidSid(PSID pSid);
DWORD WINAPI GetLengthSid(PSID pSid);
// Both SIDs valid and alike; FALSE with ERROR_SUCCESS when they differ.
BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2);

namespace keslet::posix {

std::vector<BYTE> SidOfUser(uid_t uid);
std::vector<BYTE> SidOfGroup(gid_t gid);
std::vector<BYTE> SidOfEveryone();

}  // namespace keslet::posix
