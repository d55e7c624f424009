// Access lists of files, as advapi32's "name" calls build and set them, on
// POSIX ACLs, and the local memory that hands such lists out.
//
// A trustee is a name: "Users" (also "BUILTIN\Users", any case) is the group
// users; "Everyone" is the "other" class of the mode and the access list; any
// other name is the group of that name, else the user of that name, tried as
// given and then in lower case. A name that is neither is ERROR_NONE_MAPPED.
//
// An allowing entry becomes a named group or user entry of the access ACL
// with r for FILE_READ_DATA, w for FILE_WRITE_DATA or FILE_APPEND_DATA, x for
// FILE_EXECUTE (GENERIC_ALL, GENERIC_READ, ... as their file rights). With
// OBJECT_INHERIT_ACE or CONTAINER_INHERIT_ACE it is also an entry of a
// directory's default ACL (POSIX cannot tell files from sub-folders there),
// and with INHERIT_ONLY_ACE only that. Deny and audit entries have no POSIX
// form: ERROR_NOT_SUPPORTED.
//
// SetNamedSecurityInfoW with DACL_SECURITY_INFORMATION replaces the named
// entries of the access ACL and of a directory's default ACL by those of the
// list, and adds the mask entries they need; an entry for Everyone sets the
// "other" entry. The owner, owning group and (without one) others keep their
// permission bits: they stand for what the object has from
// its creator and its parent, which a Windows DACL replacement keeps too. A
// null list (everyone full access on Windows), owners, groups and system
// lists are ERROR_NOT_SUPPORTED. Both calls return the error; they do not
// set the last error.
#pragma once

#include "platform/posix/types.h"

#ifndef LMEM_FIXED
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#endif

VOID WINAPI BuildExplicitAccessWithNameW(PEXPLICIT_ACCESS_W pExplicitAccess, LPWSTR pTrusteeName,
                                         DWORD AccessPermissions, ACCESS_MODE AccessMode,
                                         DWORD Inheritance);
DWORD WINAPI SetEntriesInAclW(ULONG cCountOfExplicitEntries,
                              PEXPLICIT_ACCESS_W pListOfExplicitEntries, PACL OldAcl, PACL* NewAcl);
DWORD WINAPI SetNamedSecurityInfoW(LPWSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                   SECURITY_INFORMATION SecurityInfo, PSID psidOwner,
                                   PSID psidGroup, PACL pDacl, PACL pSacl);

// Fixed blocks only (LMEM_FIXED, LMEM_ZEROINIT): LMEM_MOVEABLE is
// ERROR_INVALID_PARAMETER. LocalFree returns null once the block is freed.
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL WINAPI LocalFree(HLOCAL hMem);
