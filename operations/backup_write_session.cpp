#include "operations/backup_write_session.h"

namespace keslet {

bool BackupWriteSession::Write(BYTE* bytes, DWORD count) {
  DWORD written = 0;
  return BackupWrite(m_target, bytes, count, &written, FALSE, TRUE, &m_context) != FALSE;
}

void BackupWriteSession::Release() {
  if (m_context == nullptr) return;
  DWORD ignored = 0;
  BackupWrite(m_target, m_releaseBuffer, 0, &ignored, TRUE, TRUE, &m_context);
  m_context = nullptr;
}

}  // namespace keslet
