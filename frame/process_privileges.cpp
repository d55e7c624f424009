/*
 * Turns on privileges in the token of the library's own process. Both public functions open that
 * token, look up a privilege's LUID by name and pass a one-entry TOKEN_PRIVILEGES to
 * AdjustTokenPrivileges. They differ on failure: the backup pair logs and carries on, while the
 * impersonation privilege stops at the first failed call and reports false to
 * StartImpersonatingUser.
 */
#include "frame/module_state.h"
#include "frame/process_privileges.h"
#include "platform/owners.h"

namespace keslet {
namespace {

// The identifiers Windows gives the two backup privileges, taken when their
// lookup fails, so that the attempt to enable them is still made.
constexpr LUID kRestorePrivilegeLuid = {18, 0};
constexpr LUID kBackupPrivilegeLuid = {17, 0};

struct BackupPrivilege {
  const WCHAR* name;
  LUID wellKnownLuid;
  const WCHAR* foundMessage;
  const WCHAR* enabledMessage;
  const WCHAR* failedMessage;
};

const BackupPrivilege kBackupPrivileges[] = {
    {SE_RESTORE_NAME, kRestorePrivilegeLuid,
     TEXT("[KESLET] Am gasit privileghiul SE_RESTORE_NAME :D\n"),
     TEXT("[KESLET] Am activat privilegiul SE_RESTORE_NAME  "),
     TEXT("[KESLET] EROARE: Nu am putut activa privilegiul SE_RESTORE_NAME  ")},
    {SE_BACKUP_NAME, kBackupPrivilegeLuid,
     TEXT("[KESLET] Am gasit privileghiul SE_BACKUP_NAME :D\n"),
     TEXT("[KESLET] Am activat privilegiul SE_BACKUP_NAME "),
     TEXT("[KESLET] EROARE: Nu am putut activa privilegiul SE_BACKUP_NAME  ")},
};

// TOKEN_PRIVILEGES has room for one entry in itself, so PrivilegeCount must stay 1 unless a larger
// buffer is allocated.
TOKEN_PRIVILEGES EnabledPrivilege(LUID luid) {
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = luid;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  return privileges;
}

}  // namespace

// No failure ends this function early. Without a token, AdjustTokenPrivileges fails for both table
// rows and each failedMessage is logged.
void EnableBackupPrivileges() {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, TRUE, GetCurrentProcessId()));
  if (process) TraceLog.Trace(TEXT("[KESLET] Am obtinut handle catre procesul curent:D\n"));
  UniqueHandle token;
  if (OpenProcessToken(process.get(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.receive()))
    TraceLog.Trace(TEXT("[KESLET] Am obtinut handle catre token-ul procesului curent:D\n"));

  for (const BackupPrivilege& privilege : kBackupPrivileges) {
    // Preset for a failed lookup: SE_BACKUP_NAME then goes on with LowPart 17 and HighPart 0.
    LUID luid = privilege.wellKnownLuid;
    if (LookupPrivilegeValueW(nullptr, privilege.name, &luid)) TraceLog.Trace(privilege.foundMessage);
    TOKEN_PRIVILEGES enable = EnabledPrivilege(luid);
    // Receives the old state of the one privilege changed, so a single entry is enough. Asking for
    // it requires TOKEN_QUERY on the token; the result is not used to restore anything.
    TOKEN_PRIVILEGES previous = {};
    DWORD previousSize = 0;
    // Only the return value counts: TRUE with ERROR_NOT_ALL_ASSIGNED (the
    // process does not hold the privilege) is logged as enabled too.
    if (AdjustTokenPrivileges(token.get(), FALSE, &enable, sizeof previous, &previous,
                              &previousSize))
      TraceLog.Trace(privilege.enabledMessage);
    else
      TraceLog.Trace(privilege.failedMessage);
  }
}

bool EnableImpersonatePrivilege() {
  UniqueHandle token;
  // GetCurrentProcess returns a pseudo handle that needs no closing, so only the token has an
  // owner here.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                        token.receive())) {
    TraceLog.Trace(TEXT("[KESLET]: StartImpersonatingUser : OpenProcessToken1 failed"));
    return false;
  }
  LUID luid = {};
  // There is no fallback LUID here: a failed lookup ends the attempt before the user's process is
  // opened.
  if (!LookupPrivilegeValueW(nullptr, SE_IMPERSONATE_NAME, &luid)) {
    TraceLog.Trace(TEXT("[KESLET]: StartImpersonatingUser : LookupPrivilegeValue failed"));
    return false;
  }
  TOKEN_PRIVILEGES enable = EnabledPrivilege(luid);
  if (!AdjustTokenPrivileges(token.get(), FALSE, &enable, 0, nullptr, nullptr)) {
    TraceLog.Trace(TEXT("[KESLET]: StartImpersonatingUser : AdjustTokenPrivileges failed"));
    return false;
  }
  return true;
}

}  // namespace keslet
