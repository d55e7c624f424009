/*
 * Puts the calling thread under the identity of the registered user's process and takes it back.
 * The registered process id leads to a process handle, that handle to the process token, and the
 * token to ImpersonateLoggedOnUser. Each earlier step returns 0 on failure, before the thread's
 * identity has changed.
 */
#include "frame/module_state.h"
#include "frame/impersonation.h"
#include "frame/process_privileges.h"
#include "platform/owners.h"

namespace keslet {
namespace {

// Holds UserInfoLock only while the id is copied, so KesletSetUserInfo on another thread need not
// wait for the process and token calls that follow.
DWORD RegisteredProcessId() {
  ModuleLockGuard guard(UserInfoLock);
  return RegisteredUser.ProcessId;
}

}  // namespace

int StartImpersonatingUser() {
  TraceLog.Trace(TEXT("[KESLET]: StartImpersonatingUser"));
  const DWORD processId = RegisteredProcessId();
  // RegisteredUser starts zeroed, so 0 also means that no user has been registered yet.
  if (processId == 0) {
    TraceLog.Trace(TEXT("[KESLET]: StartImpersonatingUser : invalid pid %d"),
                   static_cast<int>(processId));
    return 0;
  }
  if (!EnableImpersonatePrivilege()) return 0;

  UniqueHandle userProcess(
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
  if (!userProcess) {
    TraceLog.Trace(TEXT("[KESLET]: StartImpersonatingUser could not open user process"));
    return 0;
  }
  TraceLog.Trace(TEXT("[KESLET]: StartImpersonatingUser : OpenProcess opened user process "));

  UniqueHandle userToken;
  // A process token is a primary token, for which ImpersonateLoggedOnUser needs both TOKEN_QUERY
  // and TOKEN_DUPLICATE.
  if (!OpenProcessToken(userProcess.get(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE,
                        userToken.receive())) {
    TraceLog.Trace(TEXT("[KESLET]: StartImpersonatingUser : OpenProcessToken2 failed"));
    return 0;
  }
  if (!userToken) {
    TraceLog.Trace(TEXT("[KESLET]: StartImpersonatingUser could not open process token"));
    return 0;
  }

  int impersonating = 0;
  if (ImpersonateLoggedOnUser(userToken.get())) {
    TraceLog.Trace(TEXT("[KESLET]: StartImpersonatingUser succeeded"));
    impersonating = 1;
  } else {
    TraceLog.Trace(TEXT("[KESLET]: StartImpersonatingUser : ImpersonateLoggedOnUser failed"));
  }
  // The impersonation stays in force on the thread without the handles.
  userProcess.reset();
  userToken.reset();
  return impersonating;
}

int StopImpersonatingUser() {
  if (RevertToSelf()) {
    TraceLog.Trace(TEXT("[KESLET]: StopImpersonatingUser: RevertToSelf succeeded"));
    return 1;
  }
  TraceLog.Trace(TEXT("[KESLET]: StopImpersonatingUser: RevertToSelf failed"));
  return 0;
}

}  // namespace keslet
