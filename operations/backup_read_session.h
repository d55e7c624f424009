// The backup-read context of one quarantine: every read of the source's
// backup streams goes through it, and the context is released with one
// aborting read.
//
// No read takes a lock. BackupRead asks only that the calls of one context
// come one after the other, which they do here, on the one thread of the
// quarantine that owns the context; the contexts of different sources share
// nothing. Serialised across every quarantine of the process, the reads
// would make many small files hardly faster from many threads than from one.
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

  // One backup read, with security information. False when the call fails;
  // `*delivered` is the number of bytes it gave.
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
