/*
 * Widens a written range to window boundaries and asks the kernel to start writing it out.
 */
#include "platform/posix/writeback.h"

#include <fcntl.h>

namespace keslet::posix {

void StartWritebackOfFullWindows(int fd, uint64_t from, uint64_t to) {
  if (to <= from || from / kWritebackWindow == to / kWritebackWindow) return;
  // A write from 7 to 17 MiB hands over 0 to 16.
  const uint64_t start = (from / kWritebackWindow) * kWritebackWindow;
  const uint64_t end = (to / kWritebackWindow) * kWritebackWindow;
  sync_file_range(fd, static_cast<off_t>(start), static_cast<off_t>(end - start), SYNC_FILE_RANGE_WRITE);
}

}  // namespace keslet::posix
