/*
 * Chooses and creates the file a restore writes to. JoinTargetPath forms the path, RoomForRestore
 * weighs the entry's size against the free space, and OpenTarget makes up to three attempts at
 * creation. Impersonation begun by OpenTarget is still active when it returns an open file, so
 * ending it falls to the owner of the UserImpersonation.
 */
#include "operations/restore_target.h"

#include <limits>
#include <utility>

#include "frame/module_state.h"
#include "operations/result_messages.h"

namespace keslet {
namespace {

// Room on the target's volume beyond the file's size.
constexpr LONGLONG kSpaceMargin = 1024;

// Everything a restore may set, security information included.
constexpr DWORD kFullAccess = GENERIC_WRITE | ACCESS_SYSTEM_SECURITY | FILE_ALL_ACCESS;
constexpr DWORD kTargetFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;

struct Attempt {
  UniqueHandle file;
  DWORD error = ERROR_SUCCESS;
};

Attempt CreateTarget(const WideString& path, DWORD access, bool overwrite) {
  Attempt attempt;
  attempt.file.reset(CreateFileW(path.c_str(), access, 0, nullptr,
                                 overwrite ? CREATE_ALWAYS : CREATE_NEW, kTargetFlags, nullptr));
  // The error is read here because later calls, tracing included, may overwrite it. The reset
  // above closed nothing, as the handle was still null.
  if (!attempt.file) attempt.error = GetLastError();
  return attempt;
}

OpenedTarget Opened(Attempt& attempt, bool withNonDataStreams) {
  OpenedTarget opened;
  opened.file = std::move(attempt.file);
  opened.withNonDataStreams = withNonDataStreams;
  return opened;
}

OpenedTarget AlreadyExists(UniqueHandle& dataFile) {
  LogResult(KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS);
  dataFile.reset();
  OpenedTarget failed;
  failed.result = KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS;
  return failed;
}

}  // namespace

WideString JoinTargetPath(WideStringView directory, WideStringView name) {
  WideString path;
  path.reserve(directory.size() + 1 + name.size());
  path += directory;
  // The empty() test must come first, since back() needs a character. "C:\" and "a.txt" join as
  // "C:\a.txt".
  if (path.empty() || path.back() != WCHAR('\\')) path += WCHAR('\\');
  path += name;
  return path;
}

bool RoomForRestore(const WideString& directory, const WideString& directoryWithBackslash,
                    LONGLONG size) {
  if (GetFileAttributesW(directory.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  ULARGE_INTEGER freeBytes = {};
  if (!GetDiskFreeSpaceExW(directoryWithBackslash.c_str(), nullptr, nullptr, &freeBytes))
    return true;
  // Signed, as the entry's size is; a size too close to the largest one
  // never fits.
  const LONGLONG free = static_cast<LONGLONG>(freeBytes.QuadPart);
  // Tested before the addition, which would otherwise overflow a signed value. A size of 5000
  // needs 6024 free bytes.
  if (size > std::numeric_limits<LONGLONG>::max() - kSpaceMargin) return false;
  return free >= size + kSpaceMargin;
}

OpenedTarget OpenTarget(const WideString& path, bool overwrite, UserImpersonation& impersonation,
                        UniqueHandle& dataFile) {
  // Read before the next line clears them, for the failure path at the end.
  const DWORD keptAttributes = GetFileAttributesW(path.c_str());
  if (overwrite) SetFileAttributesW(path.c_str(), 0);

  Attempt attempt = CreateTarget(path, kFullAccess, overwrite);
  if (attempt.file) return Opened(attempt, true);
  // This is how CREATE_NEW reports an occupied path. Another identity would not change that, so
  // the attempts stop; without overwrite no attributes were cleared, so none need putting back.
  if (attempt.error == ERROR_FILE_EXISTS) return AlreadyExists(dataFile);
  TraceLog.Trace(
      TEXT("[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION adica mai incerc cu alte smecherii"));
  TraceLog.Trace(TEXT("[KESLET] trying to impersonate user"));
  if (impersonation.Start()) {
    attempt = CreateTarget(path, kFullAccess, overwrite);
    if (attempt.file) return Opened(attempt, true);
    if (attempt.error == ERROR_FILE_EXISTS) return AlreadyExists(dataFile);
  }

  // Runs as the user if Start succeeded, otherwise as the library. GENERIC_WRITE carries no right
  // to change owner or access lists, hence the false below.
  attempt = CreateTarget(path, GENERIC_WRITE, overwrite);
  TraceLog.Trace(TEXT("[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION c'est du naspa: nu voi putea ")
                     TEXT("face restore la security streams"));
  if (attempt.file) return Opened(attempt, false);

  OpenedTarget failed;
  if (attempt.error == ERROR_FILE_EXISTS) {
    LogResult(KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS);
    failed.result = KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS;
  } else {
    TraceLog.Trace(TEXT("[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION adica nu-l pot scrie deloc"));
    failed.result = KESLET_ERROR_CANNOT_WRITE_DESTINATION;
  }
  dataFile.reset();
  if (overwrite && keptAttributes != INVALID_FILE_ATTRIBUTES) {
    // The attributes were cleared under the library's identity, so impersonation ends before they
    // are put back.
    impersonation.Leave();
    SetFileAttributesW(path.c_str(), keptAttributes);
  }
  return failed;
}

}  // namespace keslet
