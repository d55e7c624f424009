// Impersonation: a thread acting, for file access, as the user of a token.
//
// Linux has no per-thread user for everything, but it has one for file
// access: the file-system uid and gid and the supplementary groups are kept
// per thread by the kernel. ImpersonateLoggedOnUser sets those three on the
// calling thread alone (raw system calls: glibc's wrappers would change every
// thread of the process) and RevertToSelf puts the thread's own back.
//
// An impersonating thread has the user's rights, not the host's privileges:
// the capabilities that override file permissions leave its effective set
// (the kernel does this itself when a root thread takes another file-system
// uid) and come back with RevertToSelf.
#pragma once

#include "platform/posix/tokens.h"
#include "platform/posix/types.h"

BOOL WINAPI ImpersonateLoggedOnUser(HANDLE hToken);
BOOL WINAPI RevertToSelf();

namespace keslet::posix {

// True while the calling thread's file-system identity is not its own user
// and group, that is, while it impersonates another user.
bool ThreadImpersonatesAnotherUser();

// For the stand-in's own files that Windows never checks against the
// impersonated user (the debugger output sink): while it lives, an
// impersonating thread uses its own file-system identity again, and the
// impersonation comes back when it goes. Does nothing on a thread that does
// not impersonate.
class ScopedOwnFileIdentity {
 public:
  ScopedOwnFileIdentity();
  ScopedOwnFileIdentity(const ScopedOwnFileIdentity&) = delete;
  ScopedOwnFileIdentity& operator=(const ScopedOwnFileIdentity&) = delete;
  ~ScopedOwnFileIdentity();

 private:
  bool m_suspended = false;
};

// This process's own effective identity, as its token shows it: for an
// impersonating thread, the groups it had before it began.
UserIdentity ProcessOwnIdentity();

}  // namespace keslet::posix
