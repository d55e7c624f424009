#include "operations/backup_write_session.h"

namespace keslet {

bool BackupWriteSession::Write(std::span<const BYTE> bytes) {
  DWORD written = 0;
  // BackupWrite only reads its buffer; its parameter is not const in Win32.
  return BackupWrite(m_target, const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()),
                     &written, FALSE, TRUE, &m_context) != FALSE;
}

void BackupWriteSession::Release() {
  if (m_context == nullptr) return;
  DWORD ignored = 0;
  BackupWrite(m_target, m_releaseBuffer, 0, &ignored, TRUE, TRUE, &m_context);
  m_context = nullptr;
}

}  // namespace keslet
