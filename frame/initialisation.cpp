// KesletInit and KesletUninit: the beginning and the end of the library's
// life as the host sees it.
#include "frame/module_state.h"
#include "frame/configuration.h"
#include "frame/process_privileges.h"

using namespace keslet;

extern "C" KESLET_API ResultCode KesletInit(int mode) {
  CreateModuleLocks();
  // Not configured: logging is still off, so this return is silent.
  if (!ReadQuarantineFolder(QuarantineFolderPath)) return KESLET_ERROR_NO_QUARANTINE_FOLDER;
  // Usually the folder exists already; when it cannot be made, the first
  // quarantine fails to create its data file and says so.
  CreateDirectoryW(QuarantineFolderPath, nullptr);
  _snwprintf(SessionPrefix, kSessionPrefixLength - 1, TEXT("ZRQF_%llu"),
             static_cast<unsigned long long>(_time64(nullptr)));
  SessionPrefix[kSessionPrefixLength - 1] = 0;
  EntryCounter = 0;
  TraceLog.SetMode(mode);
  EnableBackupPrivileges();
  InitialisedFlag = 1;
  return KESLET_ERROR_SUCCESS;
}

// The rest of the state, InitialisedFlag included, outlives this call: the
// host calls no export afterwards, and those that would need a lock find
// that it is gone (ModuleLockGuard).
extern "C" KESLET_API ResultCode KesletUninit(void) {
  DeleteModuleLocks();
  return KESLET_ERROR_SUCCESS;
}
