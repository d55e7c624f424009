// Impersonation: a thread acting, for file access, as the user of a token.
//
// Linux has no per-thread user for everything, but it has one for file
// access: the file-system uid and gid and the supplementary groups are kept
// per thread by the kernel. ImpersonateLoggedOnUser sets those three on the
// calling thread alone (raw system calls: glibc's wrappers would change every
// thread of the process) and RevertToSelf puts the thread's own back.
#pragma once

#include "platform/posix/types.h"

BOOL WINAPI ImpersonateLoggedOnUser(HANDLE hToken);
BOOL WINAPI RevertToSelf();

namespace keslet::posix {

// True while the calling thread's file-system identity is not its own user
// and group, that is, while it impersonates another user.
bool ThreadImpersonatesAnotherUser();

}  // namespace keslet::posix
