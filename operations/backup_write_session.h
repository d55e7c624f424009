// The backup-write context of one restore: the non-data block and every
// chunk of the data file's records are written through it, and it is
// released with one aborting write, whatever happened before.
#pragma once

#include <span>

#include "platform/win32.h"

namespace keslet {

class BackupWriteSession {
 public:
  // `target` is opened with backup semantics; it is not owned.
  explicit BackupWriteSession(HANDLE target) : m_target(target) {}
  BackupWriteSession(const BackupWriteSession&) = delete;
  BackupWriteSession& operator=(const BackupWriteSession&) = delete;
  ~BackupWriteSession() { Release(); }

  // Backup writes with security information until every byte is taken: a
  // call may take fewer bytes than it was given and still succeed, and what
  // it left is handed over again (a call that takes none fails the write
  // with ERROR_WRITE_FAULT rather than spin). False when a call fails; the
  // error is then GetLastError()'s, taken before anything else is called.
  bool Write(std::span<const BYTE> bytes);

  // Releases the context (a write that aborts, whose result is not looked
  // at); nothing when there is none yet or any more.
  void Release();

 private:
  HANDLE m_target;
  LPVOID m_context = nullptr;
};

}  // namespace keslet
