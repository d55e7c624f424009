#include "platform/posix/file_transfer.h"

#include <unistd.h>

#include <cerrno>

#include "platform/posix/unique_fd.h"

namespace keslet::posix {
namespace {

// Repeats `step(done)`, which moves bytes from offset `done` on and answers
// like read(2), until `size` bytes are moved. `emptyStep` is the errno for a
// step that moves nothing: 0 (the end) for reading; for writing, which then
// would never finish, EIO.
template <class Step>
Transferred Repeat(DWORD size, int emptyStep, Step step) {
  Transferred moved;
  while (moved.bytes < size) {
    const ssize_t got = RetryOnEintr([&] { return step(moved.bytes); });
    if (got <= 0) {
      moved.error = got < 0 ? errno : emptyStep;
      break;
    }
    moved.bytes += static_cast<DWORD>(got);
  }
  return moved;
}

}  // namespace

Transferred ReadBytes(int fd, void* buffer, DWORD size, std::optional<off_t> offset) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  return Repeat(size, 0, [&](DWORD done) {
    return offset ? pread(fd, bytes + done, size - done, *offset + done)
                  : read(fd, bytes + done, size - done);
  });
}

Transferred WriteBytes(int fd, const void* buffer, DWORD size, std::optional<off_t> offset) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  return Repeat(size, EIO, [&](DWORD done) {
    return offset ? pwrite(fd, bytes + done, size - done, *offset + done)
                  : write(fd, bytes + done, size - done);
  });
}

std::optional<off_t> OverlappedOffset(const OVERLAPPED* overlapped) {
  if (overlapped == nullptr) return std::nullopt;
  return static_cast<off_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) |
                            overlapped->Offset);
}

void FinishOverlapped(int fd, OVERLAPPED* overlapped, off_t offset, DWORD moved) {
  lseek(fd, offset + moved, SEEK_SET);
  overlapped->Internal = 0;
  overlapped->InternalHigh = moved;
}

}  // namespace keslet::posix
