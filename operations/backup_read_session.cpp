/*
 * Carries one context through successive backup reads and frees it with an aborting call.
 */
#include "operations/backup_read_session.h"

namespace keslet {

bool BackupReadSession::Read(BYTE* into, DWORD count, DWORD* delivered) {
  *delivered = 0;
  // Success with zero bytes delivered means the end of the streams.
  return BackupRead(m_source, into, count, delivered, FALSE, TRUE, &m_context) != FALSE;
}

void BackupReadSession::Release() {
  if (m_context == nullptr) return;
  DWORD ignored = 0;
  BackupRead(m_source, m_releaseBuffer, m_releaseSize, &ignored, TRUE, TRUE, &m_context);
  m_context = nullptr;
}

}  // namespace keslet
