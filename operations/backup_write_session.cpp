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
  // An abort takes no bytes: the buffer is not looked at.
  BYTE nothing = 0;
  DWORD ignored = 0;
  BackupWrite(m_target, &nothing, 0, &ignored, TRUE, TRUE, &m_context);
  m_context = nullptr;
}

}  // namespace keslet
