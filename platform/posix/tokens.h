// Processes and their tokens.
//
// A process handle names a live process by a descriptor of its /proc
// directory, so a process id that is reused after the process ended is never
// taken for it. A token is the effective user, group and supplementary groups
// of its process, or of the user a thread impersonates; the token of this
// process also carries the privileges, which are the capabilities of
// platform/posix/privileges.h.
#pragma once

#include <optional>
#include <string_view>

#include "platform/posix/handles.h"
#include "platform/posix/thread_identity.h"
#include "platform/posix/types.h"

#ifndef TOKEN_ALL_ACCESS
#define TOKEN_ALL_ACCESS 0x000F01FF
#endif

HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
// TokenUser only (the SID of the token's effective uid, sids.h; Attributes
// 0), in one block whose SID follows the TOKEN_USER; other classes are
// ERROR_NOT_SUPPORTED. Needs TOKEN_QUERY. A short buffer is
// ERROR_INSUFFICIENT_BUFFER with *ReturnLength the size needed.
BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength,
                                PDWORD ReturnLength);

namespace keslet::posix {

// The effective identity in a /proc/PID/status text (the second number of
// its "Uid:" and "Gid:" lines, and its "Groups:" line); nothing when a line
// is missing or malformed.
std::optional<UserIdentity> ParseStatusIdentity(std::string_view status);

// Where a token comes from. The first two are primary tokens; the token of a
// thread (OpenThreadToken) is an impersonation token, which is what
// SetThreadToken takes.
enum class TokenKind { ThisProcess, OtherProcess, ThreadImpersonation };

class TokenObject : public KernelObject {
 public:
  TokenObject(UserIdentity identity, ACCESS_MASK access, TokenKind kind)
      : m_identity(std::move(identity)), m_access(access), m_kind(kind) {}

  const UserIdentity& identity() const { return m_identity; }
  ACCESS_MASK access() const { return m_access; }
  // The token of this process: its privileges are the live capabilities.
  bool ofThisProcess() const { return m_kind == TokenKind::ThisProcess; }
  bool isImpersonationToken() const { return m_kind == TokenKind::ThreadImpersonation; }

 private:
  UserIdentity m_identity;
  ACCESS_MASK m_access;
  TokenKind m_kind;
};

// Enters a new token into the handle table, with `access` mapped from the
// generic rights as Windows maps them for tokens.
HANDLE InsertToken(UserIdentity identity, ACCESS_MASK access, TokenKind kind);

}  // namespace keslet::posix
