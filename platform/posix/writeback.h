// Write-behind for files written front to back. Left to itself the kernel
// keeps a large new file dirty in the page cache until it is flushed, and the
// flush then waits for the whole of it; handing each window to writeback as
// soon as it is full lets the disk work while the writer computes, and the
// flush at the end waits for the last window only. Only a hint: durable is
// what a flush made so, nothing else.
#pragma once

#include <cstdint>

namespace keslet::posix {

// The windows that writeback is started for, at offsets that are multiples of it.
inline constexpr uint64_t kWritebackWindow = 8 << 20;

// After bytes [from, to) of descriptor `fd` were written: starts writeback
// (sync_file_range, SYNC_FILE_RANGE_WRITE) of each window that the write
// completed, so that each full window is handed over once when the file is
// written front to back. Never fails; what the kernel refuses stays dirty.
void StartWritebackOfFullWindows(int fd, uint64_t from, uint64_t to);

}  // namespace keslet::posix
