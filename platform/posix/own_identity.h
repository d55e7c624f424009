// The process's own identity, and each thread's way back to it.
//
// On Windows impersonation belongs to one thread and is never handed on: a
// new thread runs as the process. Linux hands a thread's credentials to every
// thread it creates, so a thread started by an impersonating thread would
// start as the user, and its RevertToSelf would have nothing to go back to.
// Nothing runs when a thread starts (a host creates its threads without the
// library), so every thread settles its identity the first time it asks the
// stand-in for something that depends on it: impersonation, tokens and
// privileges call SettleThreadIdentity, and so does ScopedOwnFileIdentity,
// through which every path's drive mapping reads registry.reg.
#pragma once

#include "platform/posix/thread_identity.h"

namespace keslet::posix {

// A thread that was handed an identity other than the process's (file-system
// uid or gid not the effective ones) takes on the process's own: its
// effective uid and gid, and the groups and capabilities a thread of the
// process had when it last began to impersonate. Until a thread of the
// process has impersonated, no thread can have been handed a user's identity,
// and the check is a flag. After the first call on a thread it is a flag too.
// False when the identity could not be changed; the next call tries again.
bool SettleThreadIdentity();

// The process's own effective identity, as its token shows it.
UserIdentity ProcessOwnIdentity();

// True while the calling thread's file-system identity is not the process's
// own user and group, that is, while it impersonates another user.
bool ThreadImpersonatesAnotherUser();

// The calling thread's own identity while it impersonates; null otherwise.
const ThreadIdentity* OwnIdentityWhileImpersonating();

// The calling thread is about to take on another identity, and `own` is what
// it has now: recorded for the thread (the way back) and for the process (what
// settles a thread that was handed the impersonation).
void BeginImpersonating(ThreadIdentity own);
// The calling thread is itself again.
void EndImpersonating();

}  // namespace keslet::posix
