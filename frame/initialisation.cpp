// KesletInit and KesletUninit: the beginning and the end of the library's
// life as the host sees it.
#include <new>

#include "frame/module_state.h"
#include "frame/configuration.h"
#include "frame/distrust_trace.h"
#include "frame/process_privileges.h"
#include "store/trusted_file.h"

using namespace keslet;

namespace {

bool QuarantineFolderCounts(const WCHAR* folder, int mode) {
  try {
    const TrustVerdict verdict = CheckTrustedFolderOrItsPlace(folder);
    if (verdict) return true;
    TraceLog.SetMode(mode);
    // A file system without permissions (FAT, exFAT, NTFS without them)
    // leaves no other way than the deliberate override, which the refusal
    // tells of.
    const bool waivable =
        verdict.problem != TrustVerdict::Problem::kCannotOpen && verdict.problem != TrustVerdict::Problem::kLink;
    TraceDistrust(folder, verdict, waivable ? UncheckedFolderHint().c_str() : nullptr);
  } catch (const std::bad_alloc&) {
    // Not judged, so not taken.
  }
  return false;
}

}  // namespace

extern "C" KESLET_API ResultCode KesletInit(int mode) {
  CreateModuleLocks();
  // Not configured: logging is still off, so this return is silent.
  WCHAR folder[MAX_PATH] = {};
  if (!ReadQuarantineFolder(folder)) return KESLET_ERROR_NO_QUARANTINE_FOLDER;
  // Usually the folder exists already; when it cannot be made, the first
  // quarantine fails to create its data file and says so.
  CreateDirectoryW(folder, nullptr);
  // A folder that someone else could have filled or can change is no
  // quarantine: its descriptors would say what root restores, and where.
  // Refused as a folder that is not configured, with the host's logging on
  // to say why, and the folder of an earlier KesletInit left in place. One
  // that cannot be made yet stands, as before, where only its owners could
  // make it.
  if (!QuarantineFolderCounts(folder, mode)) return KESLET_ERROR_NO_QUARANTINE_FOLDER;
  for (size_t i = 0; i < MAX_PATH; ++i) QuarantineFolderPath[i] = folder[i];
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
