// Acting as the registered interactive user, for the restore of a file that
// only that user may write.
#pragma once

namespace keslet {

// Makes the calling thread take on the identity of the registered user's
// process. 1: the thread now impersonates the user and must call
// StopImpersonatingUser on the same thread. 0: its identity is unchanged and
// nothing is to be undone; the reason is in the log. Leaves no handle open,
// and leaves SeImpersonatePrivilege enabled on the process token.
int StartImpersonatingUser();

// Gives the calling thread back its own identity. 1 when RevertToSelf
// succeeded, 0 when it failed.
int StopImpersonatingUser();

}  // namespace keslet
