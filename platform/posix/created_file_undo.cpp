#include "platform/posix/created_file_undo.h"

#include <unistd.h>

#include <cerrno>

namespace keslet::posix {

CreatedFileUndo::~CreatedFileUndo() {
  if (m_path == nullptr) return;
  // The failing call has set its errors already; removing the file keeps them.
  const int savedErrno = errno;
  struct stat now {};
  if (lstat(m_path->c_str(), &now) == 0 && now.st_dev == m_device && now.st_ino == m_inode) {
    unlink(m_path->c_str());
  }
  errno = savedErrno;
}

}  // namespace keslet::posix
