// The privileges the library enables on its own process token.
#pragma once

namespace keslet {

// Enables SeRestorePrivilege and SeBackupPrivilege for the whole process, for
// the backup reads and writes of the quarantine and the restore. Logs each
// step; a failure is only logged.
void EnableBackupPrivileges();

// Enables SeImpersonatePrivilege on the process token, which stays enabled.
// False, after logging why, when a call failed; a privilege the process does
// not hold is no failure here.
bool EnableImpersonatePrivilege();

}  // namespace keslet
