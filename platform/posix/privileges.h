// The three Windows privileges the library uses, and the Linux capabilities
// that stand for them:
//
//   SeBackupPrivilege       CAP_DAC_READ_SEARCH
//   SeRestorePrivilege      CAP_DAC_OVERRIDE, CAP_CHOWN, CAP_FOWNER, CAP_FSETID
//   SeImpersonatePrivilege  CAP_SETUID, CAP_SETGID
//
// A privilege is held when all its capabilities are in the thread's permitted
// set, and enabled when they are all in its effective set.
//
// Windows keeps privileges in the process token, shared by every thread;
// Linux keeps capabilities per thread and lets a thread change only its own.
// So an adjustment of the process token is recorded here for the whole
// process and applied to the adjusting thread at once; every other thread
// takes it up the next time its privileges are looked at (PrivilegeEnabled,
// PrivilegeInForce), before the answer is given.
#pragma once

#include <span>

#include "platform/posix/types.h"

namespace keslet::posix {

enum class Privilege { Backup, Restore, Impersonate };

struct PrivilegeDefinition {
  Privilege privilege;
  const WCHAR* name;
  // The values Windows gives these privileges, so that a LUID printed by a
  // host means the same on both systems.
  LUID luid;
  // Linux capability numbers (cap_value_t).
  std::span<const int> capabilities;
};

// All three, in the order of the enumeration.
std::span<const PrivilegeDefinition> AllPrivileges();
const PrivilegeDefinition& DefinitionOf(Privilege privilege);

// By name, case-insensitively as LookupPrivilegeValueW matches; null when
// the name is none of the three.
const PrivilegeDefinition* FindPrivilegeByName(const WCHAR* name);
const PrivilegeDefinition* FindPrivilegeByLuid(const LUID& luid);

// What an adjustment does to a privilege.
enum class PrivilegeChange { Enable, Disable, Remove };

// True when the calling thread may enable the privilege (every capability
// permitted).
bool PrivilegeHeld(Privilege privilege);

// True when the privilege is enabled for the calling thread, after the thread
// has taken up the process's last adjustment of it.
bool PrivilegeEnabled(Privilege privilege);

// Applies `change` to the calling thread and records it for the process.
// Enabling needs the privilege held; false (and nothing changed) otherwise.
// While the thread impersonates, only the record changes: the thread's own
// capabilities come back with RevertToSelf and then follow the record.
bool AdjustPrivilege(Privilege privilege, PrivilegeChange change);

// The question CreateFileW and the backup calls ask: does the calling thread
// act with this privilege now? True when it is enabled and the thread does not
// impersonate another user (an impersonating thread has that user's rights).
bool PrivilegeInForce(Privilege privilege);

}  // namespace keslet::posix
