/*
 * Carries out the Win32 file calls on POSIX descriptors. CreateFileW checks its arguments, turns
 * them into an OpenRequest, reaches the file as a FileNode and enters it in the share table, then
 * moves descriptor and share entry into a FileObject behind a new handle. The other calls look
 * that object up by its handle, and those that move data, resize or flush check its rights before
 * using the descriptor. The kernel's file position is the Windows file pointer, so reads, writes,
 * seeks and SetEndOfFile on one handle all depend on it. The global functions at the end run their
 * namesakes in unguarded through WithoutExceptions.
 */
#include "platform/posix/files.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/posix/created_file_undo.h"
#include "platform/posix/directory_sync.h"
#include "platform/posix/drives.h"
#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/file_object.h"
#include "platform/posix/file_open.h"
#include "platform/posix/file_transfer.h"
#include "platform/posix/handles.h"
#include "platform/posix/privileges.h"
#include "platform/posix/share_modes.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/without_exceptions.h"
#include "platform/posix/writeback.h"

namespace keslet::posix {
namespace {

// Rights whose grant on Windows takes the restore privilege here.
constexpr DWORD kSecurityRights = WRITE_OWNER | WRITE_DAC | ACCESS_SYSTEM_SECURITY;
// Flags whose meaning the stand-in does not give: refusing them is better
// than a handle that silently behaves otherwise.
constexpr DWORD kUnsupportedFlags = FILE_FLAG_OVERLAPPED | FILE_FLAG_DELETE_ON_CLOSE;

// Runs before the path is converted, so a refused call has not touched the disk. The range test
// relies on the dispositions being consecutive, CREATE_NEW (1) to TRUNCATE_EXISTING (5): 0 and 6
// are both refused.
BOOL CheckCreateArguments(LPCWSTR fileName, DWORD disposition, DWORD flagsAndAttributes) {
  if (fileName == nullptr || *fileName == 0) return Fail(ERROR_PATH_NOT_FOUND);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (flagsAndAttributes & kUnsupportedFlags) return Fail(ERROR_NOT_SUPPORTED);
  return TRUE;
}

// Any one of the three rights is enough to need the privilege. The request must already hold
// mapped rights: GENERIC_ALL has none of these bits itself and shows them only once it is expanded
// to the specific rights.
BOOL CheckSecurityRights(const OpenRequest& request) {
  if ((request.rights & kSecurityRights) && !PrivilegeInForce(Privilege::Restore)) {
    return Fail(ERROR_PRIVILEGE_NOT_HELD);
  }
  return TRUE;
}

// The open's entry in the share table.
std::optional<ShareRegistration> EnterShareTable(const FileNode& node, const OpenRequest& request) {
  // The key is device and inode, not the path, so two hard links to one file meet in the same
  // entry. An open that will empty an existing file also passes FILE_WRITE_DATA, because emptying
  // is a write even when the caller asked only to read.
  return AcquireShareAccess({node.status.st_dev, node.status.st_ino}, request.rights,
                            request.shareMode,
                            TruncatesExisting(node, request) ? FILE_WRITE_DATA : 0);
}

// Offset 0 with length 0 means the whole file. The result is ignored because this is only advice,
// and an O_PATH descriptor is left out because the kernel refuses the call for it.
void HintSequentialScan(const FileNode& node, const OpenRequest& request) {
  if ((request.flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) && !node.pathOnly &&
      !node.isDirectory()) {
    posix_fadvise(node.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
}

// The object of the handle for what the open came to; it takes the node's
// descriptor.
std::shared_ptr<FileObject> MakeFileObject(FileNode& node, ShareRegistration share,
                                           const OpenRequest& request) {
  // After this the node no longer owns a descriptor, so later steps must use file->fd(). The
  // node's place stays behind; CreateFileW hands it over once nothing can fail any more.
  OpenedFile file;
  file.fd = std::move(node.fd);
  file.access = request.rights;
  file.shareMode = request.shareMode;
  file.flags = request.flagsAndAttributes;
  file.isDirectory = node.isDirectory();
  file.created = node.created;
  file.pathOnly = node.pathOnly;
  file.share = std::move(share);
  file.posixPath = request.path;
  return std::make_shared<FileObject>(std::move(file));
}

// The last error Windows leaves with the handle: ERROR_ALREADY_EXISTS when
// CREATE_ALWAYS or OPEN_ALWAYS found the name taken.
DWORD OpenedLastError(const FileNode& node, const OpenRequest& request) {
  // The open has succeeded in either case. OPEN_EXISTING on a file that is there gives
  // ERROR_SUCCESS, since finding it is what the caller asked for.
  const bool reportsExisting = node.existed && (request.disposition == CREATE_ALWAYS ||
                                                request.disposition == OPEN_ALWAYS);
  return reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
}

// The shared pointer keeps the object alive for the whole call, even if the handle table lets go
// of it meanwhile. Callers return FALSE on null without setting an error of their own.
std::shared_ptr<FileObject> LookupFile(HANDLE handle) { return LookupHandle<FileObject>(handle); }

// Lets FileForTransfer, which returns a pointer, set the last error and refuse in one statement.
std::shared_ptr<FileObject> RefusedTransfer(DWORD error) {
  Fail(error);
  return nullptr;
}

// The checks ReadFile and WriteFile make, in Windows' order, before a byte
// moves; null with the last error set.
std::shared_ptr<FileObject> FileForTransfer(HANDLE handle, DWORD rights, const void* buffer,
                                            DWORD size, const DWORD* count,
                                            const OVERLAPPED* overlapped) {
  std::shared_ptr<FileObject> file = LookupFile(handle);
  if (!file) return nullptr;
  // The count may be missing only with an OVERLAPPED, which receives it in InternalHigh.
  if (count == nullptr && overlapped == nullptr) return RefusedTransfer(ERROR_INVALID_PARAMETER);
  if (!file->HasAnyAccess(rights)) return RefusedTransfer(ERROR_ACCESS_DENIED);
  if (file->isDirectory()) return RefusedTransfer(ERROR_INVALID_FUNCTION);
  // A null buffer is accepted for a transfer of 0 bytes: the byte loop then never runs and the
  // call succeeds.
  if (buffer == nullptr && size > 0) return RefusedTransfer(ERROR_NOACCESS);
  return file;
}

// A file opened for sequential access is taken to be written front to back,
// as a quarantine writes its data file: each window that a write fills goes
// to writeback at once (writeback.h).
void WriteBehind(const FileObject& file, std::optional<off_t> offset, DWORD moved) {
  if (!(file.flags() & FILE_FLAG_SEQUENTIAL_SCAN) || moved == 0) return;
  // Without an offset the pointer already stands behind the bytes written, so the range is found
  // backwards from it: a pointer at 4096 after 1000 bytes gives 3096 to 4096.
  const off_t end = offset ? *offset + off_t(moved) : lseek(file.fd(), 0, SEEK_CUR);
  // Catches a failed lseek (-1) and a pointer that was moved back meanwhile. Otherwise the
  // unsigned subtraction below would wrap to a huge start.
  if (end < off_t(moved)) return;
  StartWritebackOfFullWindows(file.fd(), uint64_t(end) - moved, uint64_t(end));
}

// Hands the count of a finished transfer to the caller, and its error.
BOOL ReportTransfer(const Transferred& moved, LPDWORD count, ErrnoContext context) {
  // The count is stored before the error is looked at, so a write that stops after 3000 of 4096
  // bytes returns FALSE and still reports 3000.
  if (count != nullptr) *count = moved.bytes;
  if (moved.error != 0) return FailFromErrno(moved.error, context);
  return TRUE;
}

}  // namespace
}  // namespace keslet::posix

using namespace keslet::posix;

namespace keslet::posix::unguarded {

/***********************************************************************
 *           CreateFileW
 */
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE) {
  if (faults::InjectedFailure("CreateFileW")) return INVALID_HANDLE_VALUE;
  if (!CheckCreateArguments(lpFileName, dwCreationDisposition, dwFlagsAndAttributes)) {
    return INVALID_HANDLE_VALUE;
  }
  std::optional<std::string> path = ToPosixPath(lpFileName);
  if (!path) return INVALID_HANDLE_VALUE;
  // Generic rights are expanded once, here. Every later check, the share entry and the handle
  // itself work with the specific rights in the request.
  const OpenRequest request{*path, MapGenericFileAccess(dwDesiredAccess), dwShareMode,
                            dwCreationDisposition, dwFlagsAndAttributes};
  if (!CheckSecurityRights(request)) return INVALID_HANDLE_VALUE;

  std::optional<FileNode> node = ReachNode(request);
  if (!node) return INVALID_HANDLE_VALUE;
  // ReachNode may already have created the file, so the undo is set up before anything else can
  // fail. It stays in force until Keep(), across each early return and any exception below.
  CreatedFileUndo creation(node->created, node->place, node->status);
  if (!CheckNodeMayOpen(*node, request) || !OpenNodeData(*node, request)) {
    return INVALID_HANDLE_VALUE;
  }
  // The share entry comes before the disposition is applied, so a sharing conflict leaves the
  // contents of an existing file as they were.
  std::optional<ShareRegistration> share = EnterShareTable(*node, request);
  if (!share) return INVALID_HANDLE_VALUE;
  HintSequentialScan(*node, request);
  // What the handle needs from memory is taken before the disposition
  // empties an existing file, which nothing could undo.
  ReservedHandle handle;
  std::shared_ptr<FileObject> file = MakeFileObject(*node, std::move(*share), request);
  if (!ApplyDisposition(file->fd(), *node, request)) return INVALID_HANDLE_VALUE;
  // Keep() comes before the place is moved away, because the undo was set up from that place.
  creation.Keep();
  file->AdoptPlace(std::move(node->place));
  // Set on success too, so that a caller testing for ERROR_ALREADY_EXISTS does not see a value
  // left by an earlier call.
  SetLastError(OpenedLastError(*node, request));
  return handle.Fill(std::move(file));
}

/***********************************************************************
 *           ReadFile
 */
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  // Cleared before any check, so a refused call reports 0 bytes rather than what the variable held
  // before.
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
  if (faults::InjectedFailure("ReadFile")) return FALSE;
  std::shared_ptr<FileObject> file = FileForTransfer(
      hFile, FILE_READ_DATA, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
  if (!file) return FALSE;
  // The limit only lowers the request: with 100 bytes asked for and a limit of 10, the call moves
  // 10 and still succeeds, as a short transfer would.
  if (std::optional<DWORD> limit = faults::ShortTransfer("ReadFile"))
    nNumberOfBytesToRead = std::min(nNumberOfBytesToRead, *limit);

  const std::optional<off_t> offset = OverlappedOffset(lpOverlapped);
  const Transferred moved = ReadBytes(file->fd(), lpBuffer, nNumberOfBytesToRead, offset);
  if (!ReportTransfer(moved, lpNumberOfBytesRead, ErrnoContext::Read)) return FALSE;
  if (!offset) return TRUE;  // the end of the file is no error: 0 bytes
  // An offset exists only when lpOverlapped is not null. Reading 20 bytes at offset 100 leaves the
  // pointer at 120. A request for 0 bytes is not taken for the end of the file below.
  FinishOverlapped(file->fd(), lpOverlapped, *offset, moved.bytes);
  // At an offset at or past the end, Windows reports the end as an error.
  if (moved.bytes == 0 && nNumberOfBytesToRead > 0) return Fail(ERROR_HANDLE_EOF);
  return TRUE;
}

/***********************************************************************
 *           WriteFile
 */
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
  if (faults::InjectedFailure("WriteFile")) return FALSE;
  std::shared_ptr<FileObject> file =
      FileForTransfer(hFile, kWriteDataRights, lpBuffer, nNumberOfBytesToWrite,
                      lpNumberOfBytesWritten, lpOverlapped);
  if (!file) return FALSE;
  if (std::optional<DWORD> limit = faults::ShortTransfer("WriteFile"))
    nNumberOfBytesToWrite = std::min(nNumberOfBytesToWrite, *limit);

  const std::optional<off_t> offset = OverlappedOffset(lpOverlapped);
  // A full disk is ERROR_DISK_FULL, with the bytes that fitted counted.
  const Transferred moved = WriteBytes(file->fd(), lpBuffer, nNumberOfBytesToWrite, offset);
  if (!ReportTransfer(moved, lpNumberOfBytesWritten, ErrnoContext::Write)) return FALSE;
  if (offset) FinishOverlapped(file->fd(), lpOverlapped, *offset, moved.bytes);
  WriteBehind(*file, offset, moved.bytes);
  return TRUE;
}

/***********************************************************************
 *           SetFilePointerEx
 */
BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                             PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
  if (faults::InjectedFailure("SetFilePointerEx")) return FALSE;
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  off_t base = 0;
  switch (dwMoveMethod) {
    case FILE_BEGIN:
      break;
    case FILE_CURRENT:
      // Moving by 0 from the current position only asks where the pointer is.
      base = lseek(file->fd(), 0, SEEK_CUR);
      if (base < 0) return FailFromErrno(errno);
      break;
    case FILE_END: {
      struct stat status;
      // The end is taken from the status rather than by seeking to it, so the pointer stays where
      // it is until the target has passed the checks below.
      if (fstat(file->fd(), &status) != 0) return FailFromErrno(errno);
      base = S_ISDIR(status.st_mode) ? 0 : status.st_size;
      break;
    }
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
  off_t target = 0;
  // The sum is checked as it is made, since signed overflow is undefined: a base of 10 plus
  // INT64_MAX is refused here and does not come out negative.
  if (__builtin_add_overflow(base, liDistanceToMove.QuadPart, &target)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // With a 100-byte file, FILE_END and -150 give -50, which is refused with the pointer unmoved. A
  // target past the end is allowed and does not make the file grow by itself.
  if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
  if (lseek(file->fd(), target, SEEK_SET) < 0) return FailFromErrno(errno);
  if (lpNewFilePointer != nullptr) lpNewFilePointer->QuadPart = target;
  return TRUE;
}

/***********************************************************************
 *           SetEndOfFile
 */
BOOL WINAPI SetEndOfFile(HANDLE hFile) {
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  // The right to append is not enough, because this call can cut off existing data.
  if (!file->HasAnyAccess(FILE_WRITE_DATA)) return Fail(ERROR_ACCESS_DENIED);
  if (file->isDirectory()) return Fail(ERROR_INVALID_FUNCTION);
  // The new size is the pointer's position, so callers seek first. At 4096, a file of 10000 bytes
  // is cut to 4096 and one of 1000 grows to 4096, the added part reading as zeros.
  off_t position = lseek(file->fd(), 0, SEEK_CUR);
  if (position < 0) return FailFromErrno(errno);
  if (RetryOnEintr([&] { return ftruncate(file->fd(), position); }) != 0) {
    return FailFromErrno(errno, ErrnoContext::Write);
  }
  return TRUE;
}

/***********************************************************************
 *           FlushFileBuffers
 */
BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  if (faults::InjectedFailure("FlushFileBuffers")) return FALSE;
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!file->HasAnyAccess(kWriteDataRights)) return Fail(ERROR_ACCESS_DENIED);
  // The contents are synced before the name, so the directory entry is not made durable ahead of
  // the data it leads to.
  if (RetryOnEintr([&] { return fsync(file->fd()); }) != 0) {
    return FailFromErrno(errno, ErrnoContext::Write);
  }
  // A file that this handle made, or renamed, is not durable until its name
  // is: the directory that holds it is synced, once for each new name.
  const bool newName = file->created() && !file->entryDurable();
  if (newName || file->entryChanged()) {
    if (faults::InjectedFailure("FlushFileBuffers.Directory")) return FALSE;
    int error;
    {
      // The lock covers the use of the place's directory and is released before the result is
      // handled.
      std::lock_guard<std::mutex> guard(file->placeLock());
      error = SyncEntryIn(file->place().directory.get(), file->fd());
    }
    if (error != 0) return FailFromErrno(error, ErrnoContext::Write);
    // Marked only after the sync succeeded: after a failure the next flush tries the directory
    // again, and after a success it skips it.
    file->MarkEntryDurable();
    file->MarkEntryChangeDurable();
  }
  return TRUE;
}

/***********************************************************************
 *           GetFileSizeEx
 */
BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (lpFileSize == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  struct stat status;
  // Needs no right on the handle: fstat also answers for an O_PATH descriptor. The size is asked
  // for anew each time, so growth through other handles is seen.
  if (fstat(file->fd(), &status) != 0) return FailFromErrno(errno);
  // A directory's data size is 0 on Windows, not the size of its entries.
  lpFileSize->QuadPart = S_ISDIR(status.st_mode) ? 0 : status.st_size;
  return TRUE;
}

}  // namespace keslet::posix::unguarded

// The qualified name matters: plain CreateFileW would be this function calling itself. Failure is
// INVALID_HANDLE_VALUE here and not FALSE, hence FailWith in place of the Fail that the other
// calls pass.
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  return WithoutExceptions(FailWith(INVALID_HANDLE_VALUE), unguarded::CreateFileW, lpFileName,
                           dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                           dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

// The guarded function clears the count first, so an exception before the transfer leaves it at 0;
// WriteFile does the same.
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  return WithoutExceptions(Fail, unguarded::ReadFile, hFile, lpBuffer, nNumberOfBytesToRead,
                           lpNumberOfBytesRead, lpOverlapped);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  return WithoutExceptions(Fail, unguarded::WriteFile, hFile, lpBuffer, nNumberOfBytesToWrite,
                           lpNumberOfBytesWritten, lpOverlapped);
}

// The new position is stored last, after the seek has succeeded, so a failed call leaves the
// caller's variable as it was.
BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                             PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
  return WithoutExceptions(Fail, unguarded::SetFilePointerEx, hFile, liDistanceToMove,
                           lpNewFilePointer, dwMoveMethod);
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
  return WithoutExceptions(Fail, unguarded::SetEndOfFile, hFile);
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  return WithoutExceptions(Fail, unguarded::FlushFileBuffers, hFile);
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  return WithoutExceptions(Fail, unguarded::GetFileSizeEx, hFile, lpFileSize);
}
