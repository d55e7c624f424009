// Processes, their tokens and the privileges in them.
//
// A process handle names a live process by a descriptor of its /proc
// directory, so a process id that is reused after the process ended is never
// taken for it. A token is the effective user, group and supplementary groups
// of its process; the token of this process also carries the privileges,
// which are the capabilities of platform/posix/privileges.h.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

#include "platform/posix/handles.h"
#include "platform/posix/types.h"

// LookupPrivilegeValueW names another machine than this one.
#ifndef RPC_S_SERVER_UNAVAILABLE
#define RPC_S_SERVER_UNAVAILABLE 1722L
#endif
#ifndef TOKEN_ALL_ACCESS
#define TOKEN_ALL_ACCESS 0x000F01FF
#endif

HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
BOOL WINAPI LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid);
BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges,
                                  PTOKEN_PRIVILEGES NewState, DWORD BufferLength,
                                  PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength);

namespace keslet::posix {

struct UserIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// The effective identity in a /proc/PID/status text (the second number of
// its "Uid:" and "Gid:" lines, and its "Groups:" line); nothing when a line
// is missing or malformed.
std::optional<UserIdentity> ParseStatusIdentity(std::string_view status);

class TokenObject : public KernelObject {
 public:
  TokenObject(UserIdentity identity, ACCESS_MASK access, bool ofThisProcess)
      : m_identity(std::move(identity)), m_access(access), m_ofThisProcess(ofThisProcess) {}

  const UserIdentity& identity() const { return m_identity; }
  ACCESS_MASK access() const { return m_access; }
  // The token of this process: its privileges are the live capabilities.
  bool ofThisProcess() const { return m_ofThisProcess; }

 private:
  UserIdentity m_identity;
  ACCESS_MASK m_access;
  bool m_ofThisProcess;
};

}  // namespace keslet::posix
