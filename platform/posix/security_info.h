// The security of an open file as Windows' security API hands it out, made
// from POSIX's owner, group, mode and access list (file_permissions.h):
//
//   - the owner is the SID of the file's uid, the group that of its gid
//     (sids.h);
//   - the DACL holds one allowing entry (ACCESS_ALLOWED_ACE_TYPE, no flags)
//     for each of the owner, the owning group, the users and groups of the
//     access list (their permissions cut by its mask) and Everyone for
//     "others", in that order, leaving out those that may do nothing;
//   - r is FILE_GENERIC_READ; w is FILE_WRITE_DATA, FILE_APPEND_DATA,
//     FILE_WRITE_EA and FILE_WRITE_ATTRIBUTES, on a folder also
//     FILE_DELETE_CHILD, except for the entries other than the owner's in a
//     sticky folder (they may add names, not take others' away); x is
//     FILE_EXECUTE (FILE_TRAVERSE); the owner also has READ_CONTROL,
//     WRITE_DAC and FILE_WRITE_ATTRIBUTES, as chmod and utime are its own.
//
// POSIX grants by first match (an owner with fewer bits than others has only
// its own) where a DACL of allowing entries grants their sum: the DACL never
// shows less than anyone may do. A directory's default access list, which
// only what is made in it takes up, is not shown.
#pragma once

#include "platform/posix/types.h"

#ifndef ACL_REVISION
#define ACL_REVISION 2
#endif

// SE_FILE_OBJECT only, and OWNER_, GROUP_ and DACL_SECURITY_INFORMATION; the
// handle needs READ_CONTROL. The descriptor is self-relative, in one block
// that LocalFree releases, and the owner, group and DACL point into it. The
// call returns its error, as advapi32's does.
DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType,
                             SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner,
                             PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                             PSECURITY_DESCRIPTOR* ppSecurityDescriptor);

// For the lists GetSecurityInfo hands out: AclSizeInformation (the count of
// entries and the bytes in use) and AclRevisionInformation. The lists that
// SetEntriesInAclW makes are for SetNamedSecurityInfoW alone
// (ERROR_NOT_SUPPORTED).
BOOL WINAPI GetAclInformation(PACL pAcl, LPVOID pAclInformation, DWORD nAclInformationLength,
                              ACL_INFORMATION_CLASS dwAclInformationClass);
BOOL WINAPI GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce);
