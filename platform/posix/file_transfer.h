// The byte loop that ReadFile and WriteFile share. Windows moves every byte
// asked for or fails, and a read stops short only at the end of the file;
// Linux may move fewer (a signal, a nearly full disk), so the loop goes on
// until all is moved, the end is reached or an error stops it.
#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/posix/types.h"

namespace keslet::posix {

struct Transferred {
  DWORD bytes = 0;  // moved before the end or the error
  int error = 0;    // errno of the call that failed; 0 when none did
};

// Reads or writes `size` bytes through descriptor `fd`: at `offset` when one
// is given, else at the file pointer, which then moves on.
Transferred ReadBytes(int fd, void* buffer, DWORD size, std::optional<off_t> offset);
Transferred WriteBytes(int fd, const void* buffer, DWORD size, std::optional<off_t> offset);

// With an OVERLAPPED on a synchronous handle Windows transfers at its offset
// and leaves the file pointer behind the bytes moved.
std::optional<off_t> OverlappedOffset(const OVERLAPPED* overlapped);
void FinishOverlapped(int fd, OVERLAPPED* overlapped, off_t offset, DWORD moved);

}  // namespace keslet::posix
