#include "operations/backup_write_session.h"

namespace keslet {

bool BackupWriteSession::Write(std::span<const BYTE> bytes) {
  do {
    DWORD written = 0;
    // BackupWrite only reads its buffer; its parameter is not const in Win32.
    if (!BackupWrite(m_target, const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), &written,
                     FALSE, TRUE, &m_context))
      return false;
    if (written > bytes.size() || (written == 0 && !bytes.empty())) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes = bytes.subspan(written);
  } while (!bytes.empty());
  return true;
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
