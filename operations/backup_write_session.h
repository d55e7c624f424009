// The backup-write context of one restore: the non-data block and every
// chunk of the data file's records are written through it, and it is
// released with one aborting write, whatever happened before.
#pragma once

#include <span>

#include "platform/win32.h"

namespace keslet {

class BackupWriteSession {
 public:
  // `target` is opened with backup semantics; `releaseBuffer` is handed to the
  // aborting write. Neither is owned.
  BackupWriteSession(HANDLE target, BYTE* releaseBuffer)
      : m_target(target), m_releaseBuffer(releaseBuffer) {}
  BackupWriteSession(const BackupWriteSession&) = delete;
  BackupWriteSession& operator=(const BackupWriteSession&) = delete;
  ~BackupWriteSession() { Release(); }

  // One backup write with security information. False when the call fails;
  // the error is then GetLastError()'s, taken before anything else is called.
  bool Write(std::span<const BYTE> bytes);

  // Releases the context (a write that aborts, whose result is not looked
  // at); nothing when there is none yet or any more.
  void Release();

 private:
  HANDLE m_target;
  BYTE* m_releaseBuffer;
  LPVOID m_context = nullptr;
};

}  // namespace keslet
