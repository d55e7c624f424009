// A file that a failing open has made goes again, so that the failed call
// leaves no file behind, whether it failed by an error or ran out of memory.
// CreateFileW and _wfsopen hold one from the moment they made the file until
// the caller has its handle or stream. The name is removed only while it
// still holds that file (the same device and inode): what another process
// has put there meanwhile stays.
#pragma once

#include <sys/stat.h>

#include "platform/posix/link_safe_open.h"

namespace keslet::posix {

class CreatedFileUndo {
 public:
  // Does nothing unless `created`; `place` is where the file was made, in the
  // directory the open pinned, and `status` the new file's.
  CreatedFileUndo(bool created, const PinnedName& place, const struct stat& status)
      : m_place(created ? &place : nullptr), m_device(status.st_dev), m_inode(status.st_ino) {}
  CreatedFileUndo(const CreatedFileUndo&) = delete;
  CreatedFileUndo& operator=(const CreatedFileUndo&) = delete;
  ~CreatedFileUndo();

  // The open has succeeded: the file stays.
  void Keep() { m_place = nullptr; }

 private:
  const PinnedName* m_place;
  dev_t m_device;
  ino_t m_inode;
};

}  // namespace keslet::posix
