// Impersonation: a thread acting, for file access, as the user of a token.
//
// Linux has no per-thread user for everything, but it has one for file
// access (platform/posix/thread_identity.h). ImpersonateLoggedOnUser sets it
// on the calling thread alone and RevertToSelf puts the thread's own back.
//
// An impersonating thread has the user's rights, not the host's privileges:
// the capabilities that override file permissions leave its effective set
// and come back with RevertToSelf.
//
// As on Windows the impersonation belongs to the one thread: a thread it
// starts runs as the process (platform/posix/own_identity.h).
#pragma once

#include "platform/posix/types.h"

BOOL WINAPI ImpersonateLoggedOnUser(HANDLE hToken);
BOOL WINAPI RevertToSelf();
// Only the calling thread's token (GetCurrentThread()) can be opened or set.
BOOL WINAPI OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf,
                            PHANDLE TokenHandle);
BOOL WINAPI SetThreadToken(PHANDLE Thread, HANDLE Token);

namespace keslet::posix {

// For the stand-in's own files that Windows never checks against the
// impersonated user (the registry, the debugger output sink): while it
// lives, an impersonating thread uses its own file-system identity again,
// and the impersonation comes back when it goes. Does nothing on a thread
// that does not impersonate.
class ScopedOwnFileIdentity {
 public:
  ScopedOwnFileIdentity();
  ScopedOwnFileIdentity(const ScopedOwnFileIdentity&) = delete;
  ScopedOwnFileIdentity& operator=(const ScopedOwnFileIdentity&) = delete;
  ~ScopedOwnFileIdentity();

 private:
  bool m_suspended = false;
};

}  // namespace keslet::posix
