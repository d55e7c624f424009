/*
 * Turns Windows byte-range lock and unlock calls into Linux open file description locks, and keeps
 * beside them a table of the ranges granted to the file object. A lock request is validated,
 * compared with the table, asked of the kernel and then recorded. The table is needed because the
 * kernel reports no conflict between locks of one descriptor and forgets their separate bounds
 * once they merge. An unlock finds its exact range there, frees it in the kernel and takes again
 * what the remaining entries still cover. The table is read and changed under lockTableLock.
 */
#include "platform/posix/file_locks.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/file_object.h"
#include "platform/posix/handles.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

using LockedRange = FileObject::LockedRange;

uint64_t Join(DWORD low, DWORD high) { return (static_cast<uint64_t>(high) << 32) | low; }

// Ranges are half-open, so neighbours do not clash: offset 0, length 10 ends at 10 and leaves
// offset 10 free. The clamp keeps an end beyond UINT64_MAX from wrapping round to a small number,
// and an empty range overlaps nothing.
bool Overlap(const LockedRange& a, uint64_t offset, uint64_t length) {
  const uint64_t aEnd = a.offset + std::min(a.length, UINT64_MAX - a.offset);
  const uint64_t end = offset + std::min(length, UINT64_MAX - offset);
  return a.offset < end && offset < aEnd && a.length != 0 && length != 0;
}

// The record lock for a Windows range: off_t is signed, so a range that
// reaches beyond its largest value runs to the end of every file (l_len 0).
struct flock RecordLock(short type, uint64_t offset, uint64_t length) {
  // The zeroing matters: the kernel refuses an open file description lock whose l_pid is not 0.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  constexpr uint64_t kMost = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  lock.l_start = static_cast<off_t>(std::min(offset, kMost));
  // An empty range also comes out as l_len 0, which means up to the end of the file, so callers
  // must not pass a length of 0 on to the kernel.
  lock.l_len = length > kMost - std::min(offset, kMost) ? 0 : static_cast<off_t>(length);
  return lock;
}

int AccessMode(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags < 0 ? -1 : (flags & O_ACCMODE);
}

// A null result means the call must return FALSE. The shared_ptr keeps the object alive while a
// lock waits.
std::shared_ptr<FileObject> LockableFile(HANDLE handle, DWORD reserved, LPOVERLAPPED overlapped) {
  std::shared_ptr<FileObject> file = LookupHandle<FileObject>(handle);
  if (!file) return nullptr;
  if (reserved != 0 || overlapped == nullptr) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (file->pathOnly() || file->isDirectory() ||
      !file->HasAnyAccess(FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA)) {
    Fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return file;
}

}  // namespace
}  // namespace keslet::posix

using namespace keslet::posix;

namespace keslet::posix::unguarded {

/***********************************************************************
 *           LockFileEx
 */
BOOL WINAPI LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved,
                       DWORD nNumberOfBytesToLockLow, DWORD nNumberOfBytesToLockHigh,
                       LPOVERLAPPED lpOverlapped) {
  if (faults::InjectedFailure("LockFileEx")) return FALSE;
  std::shared_ptr<FileObject> file = LockableFile(hFile, dwReserved, lpOverlapped);
  if (!file) return FALSE;
  const bool exclusive = (dwFlags & LOCKFILE_EXCLUSIVE_LOCK) != 0;
  const int mode = AccessMode(file->fd());
  // The kernel would answer EBADF for a lock type that the descriptor's access mode does not
  // allow.
  if (exclusive ? mode == O_RDONLY : mode == O_WRONLY) return Fail(ERROR_ACCESS_DENIED);
  const uint64_t offset = Join(lpOverlapped->Offset, lpOverlapped->OffsetHigh);
  const uint64_t length = Join(nNumberOfBytesToLockLow, nNumberOfBytesToLockHigh);

  std::unique_lock<std::mutex> guard(file->lockTableLock());
  std::vector<LockedRange>& own = file->lockedRanges();
  // Shared ranges of one handle may overlap; a pair with an exclusive one may not. Left to the
  // kernel, the new request would convert the earlier lock instead of failing.
  for (const LockedRange& held : own) {
    if (Overlap(held, offset, length) && (exclusive || held.exclusive)) {
      return Fail(ERROR_LOCK_VIOLATION);
    }
  }
  own.reserve(own.size() + 1);  // so that a granted lock is always recorded
  struct flock lock = RecordLock(exclusive ? F_WRLCK : F_RDLCK, offset, length);
  const bool wait = (dwFlags & LOCKFILE_FAIL_IMMEDIATELY) == 0;
  if (wait) guard.unlock();  // a waiting lock must not keep the handle's unlocks out
  // An empty range skips the kernel but is still recorded, so that its unlock finds it.
  if (length != 0 &&
      RetryOnEintr([&] { return fcntl(file->fd(), wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock); }) !=
          0) {
    return errno == EAGAIN || errno == EACCES ? Fail(ERROR_LOCK_VIOLATION) : FailFromErrno(errno);
  }
  // Other threads may use the same table, so the mutex is needed again before the entry goes in.
  if (wait) guard.lock();
  own.push_back(LockedRange{offset, length, exclusive});
  return TRUE;
}

/***********************************************************************
 *           UnlockFileEx
 */
BOOL WINAPI UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow,
                         DWORD nNumberOfBytesToUnlockHigh, LPOVERLAPPED lpOverlapped) {
  if (faults::InjectedFailure("UnlockFileEx")) return FALSE;
  std::shared_ptr<FileObject> file = LockableFile(hFile, dwReserved, lpOverlapped);
  if (!file) return FALSE;
  const uint64_t offset = Join(lpOverlapped->Offset, lpOverlapped->OffsetHigh);
  const uint64_t length = Join(nNumberOfBytesToUnlockLow, nNumberOfBytesToUnlockHigh);
  std::lock_guard<std::mutex> guard(file->lockTableLock());
  std::vector<LockedRange>& own = file->lockedRanges();
  // Both numbers must match: after locking offset 0, length 10, an unlock of offset 0, length 5
  // finds nothing. Of identical shared ranges, one entry goes per call.
  auto it = std::find_if(own.begin(), own.end(), [&](const LockedRange& held) {
    return held.offset == offset && held.length == length;
  });
  if (it == own.end()) return Fail(ERROR_NOT_LOCKED);
  // Copied because erase ends the entry's life while its bounds are still needed below.
  const LockedRange released = *it;
  own.erase(it);
  // Record locks of one descriptor merge: what the handle's other locks
  // still cover is taken again after the range goes.
  struct flock lock = RecordLock(F_UNLCK, released.offset, released.length);
  if (released.length != 0 && fcntl(file->fd(), F_OFD_SETLK, &lock) != 0) return FailFromErrno(errno);
  // With shared locks on bytes 0 to 9 and 5 to 14, unlocking the first also frees 5 to 9, so the
  // second is set again in full.
  for (const LockedRange& held : own) {
    if (!Overlap(held, released.offset, released.length)) continue;
    struct flock again = RecordLock(held.exclusive ? F_WRLCK : F_RDLCK, held.offset, held.length);
    fcntl(file->fd(), F_OFD_SETLK, &again);
  }
  return TRUE;
}

}  // namespace keslet::posix::unguarded

// The work sits in the unguarded function, where growing the table can throw.
BOOL WINAPI LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved,
                       DWORD nNumberOfBytesToLockLow, DWORD nNumberOfBytesToLockHigh,
                       LPOVERLAPPED lpOverlapped) {
  return WithoutExceptions(Fail, unguarded::LockFileEx, hFile, dwFlags, dwReserved,
                           nNumberOfBytesToLockLow, nNumberOfBytesToLockHigh, lpOverlapped);
}

BOOL WINAPI UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow,
                         DWORD nNumberOfBytesToUnlockHigh, LPOVERLAPPED lpOverlapped) {
  return WithoutExceptions(Fail, unguarded::UnlockFileEx, hFile, dwReserved,
                           nNumberOfBytesToUnlockLow, nNumberOfBytesToUnlockHigh, lpOverlapped);
}
