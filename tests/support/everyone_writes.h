// Lets everyone change a file or a folder, through the access-list calls, on
// both targets: a place that another user could write, as an attacker finds
// one (on Linux its "other" bits become rwx; Wine does the same, and shows
// only those bits to GetSecurityInfo, not the groups an access list names).
#pragma once

#include "platform/owners.h"
#include "platform/win32.h"

namespace keslet::testing {

inline bool LetEveryoneChange(const WideString& path) {
  WCHAR everyone[] = TEXT("Everyone");
  EXPLICIT_ACCESS_W access{};
  BuildExplicitAccessWithNameW(&access, everyone, FILE_ALL_ACCESS, SET_ACCESS, NO_INHERITANCE);
  PACL acl = nullptr;
  if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) return false;
  WideString name = path;
  const DWORD error = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, acl, nullptr);
  LocalFree(acl);
  return error == ERROR_SUCCESS;
}

}  // namespace keslet::testing
