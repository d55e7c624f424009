// The backup-read context of one quarantine: every read of the source's
// backup streams goes through it, each single call under BackupApiLock, and
// the context is released with one aborting read that takes no lock.
#pragma once

#include "platform/win32.h"

namespace keslet {

class BackupReadSession {
 public:
  // `source` is opened with backup semantics; `releaseBuffer` holds
  // `releaseSize` bytes for the aborting read. Neither is owned.
  BackupReadSession(HANDLE source, BYTE* releaseBuffer, DWORD releaseSize)
      : m_source(source), m_releaseBuffer(releaseBuffer), m_releaseSize(releaseSize) {}
  BackupReadSession(const BackupReadSession&) = delete;
  BackupReadSession& operator=(const BackupReadSession&) = delete;
  ~BackupReadSession() { Release(); }

  // One backup read, with security information, under BackupApiLock. False
  // when the call fails; `*delivered` is the number of bytes it gave.
  bool Read(BYTE* into, DWORD count, DWORD* delivered);

  // Releases the context (a read that aborts, whose result is not looked
  // at); nothing when there is none yet or any more.
  void Release();

 private:
  HANDLE m_source;
  BYTE* m_releaseBuffer;
  DWORD m_releaseSize;
  LPVOID m_context = nullptr;
};

}  // namespace keslet
