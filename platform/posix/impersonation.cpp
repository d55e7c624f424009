#include "platform/posix/impersonation.h"

#include <cerrno>
#include <optional>

#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/own_identity.h"
#include "platform/posix/process.h"
#include "platform/posix/tokens.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

// Whom the thread impersonates, as its token (OpenThreadToken) shows it.
thread_local std::optional<UserIdentity> tImpersonatedUser;
// The impersonated identity while a ScopedOwnFileIdentity has set it aside.
thread_local std::optional<ThreadIdentity> tSetAside;

// Takes on `user` for the calling thread, which has settled its identity. A
// second impersonation replaces the first; RevertToSelf still returns to the
// thread's own identity. What it keeps is copied before the thread changes,
// so that nothing after the change needs memory.
BOOL Impersonate(const UserIdentity& user) {
  auto before = CurrentThreadIdentity();
  if (!before) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  std::optional<UserIdentity> impersonated = user;
  const bool first = OwnIdentityWhileImpersonating() == nullptr;
  if (first) BeginImpersonating(*before);
  if (!TakeOnUser(user)) {
    RestoreThreadIdentity(*before);
    if (first) EndImpersonating();
    return Fail(ERROR_PRIVILEGE_NOT_HELD);
  }
  tImpersonatedUser = std::move(impersonated);
  return TRUE;
}

BOOL Revert() {
  if (!SettleThreadIdentity()) return Fail(ERROR_ACCESS_DENIED);
  const ThreadIdentity* own = OwnIdentityWhileImpersonating();
  if (own == nullptr) return TRUE;
  if (!RestoreThreadIdentity(*own)) return Fail(ERROR_ACCESS_DENIED);
  EndImpersonating();
  tImpersonatedUser.reset();
  return TRUE;
}

bool IsCurrentThread(HANDLE thread) { return thread == GetCurrentThread(); }

}  // namespace

ScopedOwnFileIdentity::ScopedOwnFileIdentity() {
  const int savedErrno = errno;
  SettleThreadIdentity();
  const ThreadIdentity* own = OwnIdentityWhileImpersonating();
  if (own != nullptr && !tSetAside) {
    auto impersonated = CurrentThreadIdentity();
    if (impersonated && RestoreThreadIdentity(*own)) {
      tSetAside = std::move(impersonated);
      m_suspended = true;
    } else if (impersonated) {
      ApplyThreadIdentity(*impersonated);
    }
  }
  errno = savedErrno;
}

ScopedOwnFileIdentity::~ScopedOwnFileIdentity() {
  if (!m_suspended) return;
  const int savedErrno = errno;
  ApplyThreadIdentity(*tSetAside);
  tSetAside.reset();
  errno = savedErrno;
}

}  // namespace keslet::posix

namespace keslet::posix::unguarded {

/***********************************************************************
 *           ImpersonateLoggedOnUser
 *
 * A primary token needs TOKEN_QUERY and TOKEN_DUPLICATE, an impersonation
 * token TOKEN_QUERY and TOKEN_IMPERSONATE. Without CAP_SETUID and
 * CAP_SETGID (SeImpersonatePrivilege) the kernel refuses another identity;
 * the call then fails with ERROR_PRIVILEGE_NOT_HELD and the thread is
 * exactly as it was.
 */
BOOL WINAPI ImpersonateLoggedOnUser(HANDLE hToken) {
  using namespace keslet::posix;
  if (faults::InjectedFailure("ImpersonateLoggedOnUser")) return FALSE;
  auto token = LookupHandle<TokenObject>(hToken);
  if (!token) return FALSE;
  const ACCESS_MASK needed =
      TOKEN_QUERY | (token->isImpersonationToken() ? TOKEN_IMPERSONATE : TOKEN_DUPLICATE);
  if ((token->access() & needed) != needed) return Fail(ERROR_ACCESS_DENIED);
  if (!SettleThreadIdentity()) return Fail(ERROR_ACCESS_DENIED);
  return Impersonate(token->identity());
}

/***********************************************************************
 *           RevertToSelf
 *
 * Succeeds on a thread that does not impersonate, as on Windows, and brings
 * a thread that was handed its creator's impersonation back to the process.
 */
BOOL WINAPI RevertToSelf() {
  if (keslet::posix::faults::InjectedFailure("RevertToSelf")) return FALSE;
  return keslet::posix::Revert();
}

/***********************************************************************
 *           OpenThreadToken
 *
 * The token of the user the thread impersonates; ERROR_NO_TOKEN when it
 * does not impersonate. The handle's access is checked against the process
 * in any case (as with OpenAsSelf), since the stand-in keeps no access list
 * on tokens.
 */
BOOL WINAPI OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL /*OpenAsSelf*/,
                            PHANDLE TokenHandle) {
  using namespace keslet::posix;
  if (faults::InjectedFailure("OpenThreadToken")) return FALSE;
  if (TokenHandle == nullptr) return Fail(ERROR_NOACCESS);
  if (!IsCurrentThread(ThreadHandle)) return Fail(ERROR_INVALID_HANDLE);
  if (!SettleThreadIdentity() || !tImpersonatedUser) return Fail(ERROR_NO_TOKEN);
  *TokenHandle = InsertToken(*tImpersonatedUser, DesiredAccess, TokenKind::ThreadImpersonation);
  return TRUE;
}

/***********************************************************************
 *           SetThreadToken
 *
 * A null token ends the thread's impersonation, as RevertToSelf does; an
 * impersonation token with TOKEN_IMPERSONATE begins it. A primary token is
 * ERROR_BAD_TOKEN_TYPE.
 */
BOOL WINAPI SetThreadToken(PHANDLE Thread, HANDLE Token) {
  using namespace keslet::posix;
  if (faults::InjectedFailure("SetThreadToken")) return FALSE;
  if (Thread != nullptr && !IsCurrentThread(*Thread)) return Fail(ERROR_INVALID_HANDLE);
  if (Token == nullptr) return Revert();
  auto token = LookupHandle<TokenObject>(Token);
  if (!token) return FALSE;
  if (!token->isImpersonationToken()) return Fail(ERROR_BAD_TOKEN_TYPE);
  if ((token->access() & TOKEN_IMPERSONATE) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (!SettleThreadIdentity()) return Fail(ERROR_ACCESS_DENIED);
  return Impersonate(token->identity());
}

}  // namespace keslet::posix::unguarded

using keslet::posix::Fail;
using keslet::posix::WithoutExceptions;

BOOL WINAPI ImpersonateLoggedOnUser(HANDLE hToken) {
  return WithoutExceptions(Fail, keslet::posix::unguarded::ImpersonateLoggedOnUser, hToken);
}

BOOL WINAPI RevertToSelf() {
  return WithoutExceptions(Fail, keslet::posix::unguarded::RevertToSelf);
}

BOOL WINAPI OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf,
                            PHANDLE TokenHandle) {
  return WithoutExceptions(Fail, keslet::posix::unguarded::OpenThreadToken, ThreadHandle,
                           DesiredAccess, OpenAsSelf, TokenHandle);
}

BOOL WINAPI SetThreadToken(PHANDLE Thread, HANDLE Token) {
  return WithoutExceptions(Fail, keslet::posix::unguarded::SetThreadToken, Thread, Token);
}
