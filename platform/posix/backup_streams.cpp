/*
 * Implements BackupRead and BackupWrite as one shared call sequence around a reader or writer
 * state. The state lives in the file object behind the handle, and the caller's *lpContext only
 * identifies it. A null context starts a new walk, a matching one continues it, and bAbort
 * releases it. RunBackupCall checks the arguments, takes the file's backup lock, finds or creates
 * the state and runs one step. The global functions at the end wrap the unguarded ones with
 * WithoutExceptions.
 */
#include "platform/posix/backup_streams.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <span>

#include "platform/posix/backup_reader.h"
#include "platform/posix/backup_writer.h"
#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/file_object.h"
#include "platform/posix/handles.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

// bAbort: the state that *lpContext names is released, whatever else was
// passed. Windows ignores the handle here; so does this, beyond finding the
// state (which closing the handle has released already if it is gone).
BOOL ReleaseContext(HANDLE hFile, LPVOID* lpContext) {
  // Declared ahead of the lock guard, so that the state is destroyed only after the lock has been
  // let go.
  std::unique_ptr<FileBackupState> released;
  if (*lpContext != nullptr) {
    auto file = std::dynamic_pointer_cast<FileObject>(LookupHandleObject(hFile));
    if (file) {
      std::lock_guard guard(file->backupLock());
      std::unique_ptr<FileBackupState>& state = file->backupState();
      // A context left over from a walk that has since been replaced does not match, so the newer
      // walk stays untouched.
      if (state && state->context() == *lpContext) released = std::move(state);
    }
  }
  *lpContext = nullptr;
  return TRUE;
}

// What BackupRead and BackupWrite share: the arguments, the handle's object,
// the state that *lpContext names or a new one that start() makes, one step
// under the handle's backup lock.
template <class State, class Start, class Step>
BOOL RunBackupCall(std::string_view name, HANDLE hFile, const void* buffer, DWORD count,
                   LPDWORD lpDone, BOOL bAbort, LPVOID* lpContext, Start start, Step step) {
  // Cleared before any check, so that a call that fails early reports 0 bytes.
  if (lpDone != nullptr) *lpDone = 0;
  if (lpContext == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // An abort is handled before the checks that follow, so it may come with a null buffer and a
  // null lpDone.
  if (bAbort) return ReleaseContext(hFile, lpContext);
  if (lpDone == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (buffer == nullptr && count > 0) return Fail(ERROR_NOACCESS);
  if (faults::InjectedFailure(name)) return FALSE;
  std::shared_ptr<FileObject> file = LookupHandle<FileObject>(hFile);
  if (!file) return FALSE;

  // Held until the call returns: the slot, the state in it and the step all depend on no other
  // call on this file object running meanwhile.
  std::lock_guard guard(file->backupLock());
  std::unique_ptr<FileBackupState>& slot = file->backupState();
  // Stays null until a walk is found or made, which tells the handler below whether there is one
  // to poison.
  State* state = nullptr;
  try {
    if (*lpContext == nullptr) {
      // A new walk; one the caller left without aborting goes now.
      std::unique_ptr<State> fresh;
      // A failed start returns before the slot and *lpContext are changed, so an earlier walk in
      // the slot survives it.
      if (DWORD error = start(*file, &fresh)) return Fail(error);
      state = fresh.get();
      slot = std::move(fresh);
      *lpContext = state->context();
    } else {
      // The cast refuses a context of the other kind: one that BackupWrite made gives null when
      // passed to BackupRead.
      if (slot && slot->context() == *lpContext) state = dynamic_cast<State*>(slot.get());
      if (state == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    }
    size_t done = 0;
    // The count is passed on before the error is tested, so whatever the step reports as done
    // reaches the caller even when the call fails.
    DWORD error = step(*state, &done);
    *lpDone = static_cast<DWORD>(done);
    if (error != ERROR_SUCCESS) return Fail(error);
    return TRUE;
  } catch (const std::exception&) {
    // The walk cannot go on from where it stopped: every later call of it
    // fails the same way.
    const DWORD error = Win32ErrorOfCurrentException();
    if (state != nullptr) state->Poison(error);
    return Fail(error);
  }
}

}  // namespace
}  // namespace keslet::posix

using namespace keslet::posix;

namespace keslet::posix::unguarded {

/***********************************************************************
 *           BackupRead
 */
BOOL WINAPI BackupRead(HANDLE hFile, LPBYTE lpBuffer, DWORD nNumberOfBytesToRead,
                       LPDWORD lpNumberOfBytesRead, BOOL bAbort, BOOL bProcessSecurity,
                       LPVOID* lpContext) {
  return RunBackupCall<BackupReader>(
      "BackupRead", hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, bAbort, lpContext,
      [&](const FileObject& file, std::unique_ptr<BackupReader>* reader) {
        // Runs only for a new walk, so bProcessSecurity counts on the first call and is ignored on
        // later ones.
        return BackupReader::Start(file, bProcessSecurity != FALSE, reader);
      },
      [&](BackupReader& reader, size_t* delivered) {
        DWORD count = nNumberOfBytesToRead;
        // The limit can only lower the count: 4096 asked for with a limit of 10 reads 10, while a
        // limit above 4096 changes nothing.
        if (std::optional<DWORD> limit = faults::ShortTransfer("BackupRead")) count = std::min(count, *limit);
        return reader.Read(std::span<uint8_t>(lpBuffer, count), delivered);
      });
}

/***********************************************************************
 *           BackupWrite
 */
BOOL WINAPI BackupWrite(HANDLE hFile, LPBYTE lpBuffer, DWORD nNumberOfBytesToWrite,
                        LPDWORD lpNumberOfBytesWritten, BOOL bAbort, BOOL bProcessSecurity,
                        LPVOID* lpContext) {
  return RunBackupCall<BackupWriter>(
      "BackupWrite", hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, bAbort,
      lpContext,
      [&](const FileObject& file, std::unique_ptr<BackupWriter>* writer) -> DWORD {
        // Only a path-only handle is refused when the walk starts; access rights are not looked at
        // here.
        if (file.pathOnly()) return ERROR_ACCESS_DENIED;
        *writer = std::make_unique<BackupWriter>(file);
        return ERROR_SUCCESS;
      },
      [&](BackupWriter& writer, size_t* consumed) {
        DWORD count = nNumberOfBytesToWrite;
        if (std::optional<DWORD> limit = faults::ShortTransfer("BackupWrite")) count = std::min(count, *limit);
        // Unlike BackupRead, the security flag is handed over with every step, so each call's own
        // value reaches the writer.
        return writer.Write(std::span<const uint8_t>(lpBuffer, count),
                            bProcessSecurity != FALSE, consumed);
      });
}

}  // namespace keslet::posix::unguarded

// The try block in RunBackupCall begins only after the handle lookup and the lock, and an abort
// returns before it; exceptions from those parts leave the unguarded function and arrive here.
BOOL WINAPI BackupRead(HANDLE hFile, LPBYTE lpBuffer, DWORD nNumberOfBytesToRead,
                       LPDWORD lpNumberOfBytesRead, BOOL bAbort, BOOL bProcessSecurity,
                       LPVOID* lpContext) {
  return WithoutExceptions(Fail, unguarded::BackupRead, hFile, lpBuffer, nNumberOfBytesToRead,
                           lpNumberOfBytesRead, bAbort, bProcessSecurity, lpContext);
}

BOOL WINAPI BackupWrite(HANDLE hFile, LPBYTE lpBuffer, DWORD nNumberOfBytesToWrite,
                        LPDWORD lpNumberOfBytesWritten, BOOL bAbort, BOOL bProcessSecurity,
                        LPVOID* lpContext) {
  return WithoutExceptions(Fail, unguarded::BackupWrite, hFile, lpBuffer, nNumberOfBytesToWrite,
                           lpNumberOfBytesWritten, bAbort, bProcessSecurity, lpContext);
}
