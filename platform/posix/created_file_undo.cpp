#include "platform/posix/created_file_undo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace keslet::posix {

CreatedFileUndo::~CreatedFileUndo() {
  if (m_place == nullptr) return;
  // The failing call has set its errors already; removing the file keeps them.
  const int savedErrno = errno;
  const int directory = m_place->directory.get();
  const char* name = m_place->name.c_str();
  struct stat now {};
  if (fstatat(directory, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == m_device &&
      now.st_ino == m_inode) {
    unlinkat(directory, name, 0);
  }
  errno = savedErrno;
}

}  // namespace keslet::posix
