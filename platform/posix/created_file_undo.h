// A file that a failing open has made goes again, so that the failed call
// leaves no file behind, whether it failed by an error or ran out of memory.
// CreateFileW and _wfsopen hold one from the moment they made the file until
// the caller has its handle or stream. The name is removed only while it
// still holds that file (the same device and inode): what another process
// has put there meanwhile stays.
#pragma once

#include <sys/stat.h>

#include <string>

namespace keslet::posix {

class CreatedFileUndo {
 public:
  // Does nothing unless `created`; `status` is the new file's.
  CreatedFileUndo(bool created, const std::string& path, const struct stat& status)
      : m_path(created ? &path : nullptr), m_device(status.st_dev), m_inode(status.st_ino) {}
  CreatedFileUndo(const CreatedFileUndo&) = delete;
  CreatedFileUndo& operator=(const CreatedFileUndo&) = delete;
  ~CreatedFileUndo();

  // The open has succeeded: the file stays.
  void Keep() { m_path = nullptr; }

 private:
  const std::string* m_path;
  dev_t m_device;
  ino_t m_inode;
};

}  // namespace keslet::posix
