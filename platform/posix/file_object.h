// The kernel object behind a file HANDLE: the open descriptor, the POSIX path
// it was opened by, the access it was granted, the sharing it allows, the
// flags it was opened with, whether it made the file, and a place for the
// backup calls' state.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/handles.h"
#include "platform/posix/link_safe_open.h"
#include "platform/posix/share_modes.h"
#include "platform/posix/types.h"
#include "platform/posix/unique_fd.h"

namespace keslet::posix {

// The specific rights that the generic rights stand for on a file, as Windows
// maps them (FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE).
inline constexpr DWORD kFileGenericRead =
    READ_CONTROL | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE;
inline constexpr DWORD kFileGenericWrite = READ_CONTROL | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES |
                                           FILE_WRITE_EA | FILE_APPEND_DATA | SYNCHRONIZE;
inline constexpr DWORD kFileGenericExecute =
    READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_EXECUTE | SYNCHRONIZE;

// The rights that write a file's data; FILE_APPEND_DATA alone writes at the end.
inline constexpr DWORD kWriteDataRights = FILE_WRITE_DATA | FILE_APPEND_DATA;

// `access` with its generic rights replaced by the specific ones.
constexpr DWORD MapGenericFileAccess(DWORD access) {
  DWORD mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (access & GENERIC_READ) mapped |= kFileGenericRead;
  if (access & GENERIC_WRITE) mapped |= kFileGenericWrite;
  if (access & GENERIC_EXECUTE) mapped |= kFileGenericExecute;
  if (access & GENERIC_ALL) mapped |= FILE_ALL_ACCESS;
  return mapped;
}

// What BackupRead and BackupWrite keep for a handle between calls (the
// reader and the writer derive from it, backup_reader.h, backup_writer.h).
// The caller's *lpContext holds context(): a value that names this state and
// is only ever compared, never dereferenced, so a stale or made-up context is
// refused instead of followed. The state lives in the handle's FileObject, so
// closing the handle releases it even when the caller never aborts.
class FileBackupState {
 public:
  FileBackupState() : m_context(NextContext()) {}
  FileBackupState(const FileBackupState&) = delete;
  FileBackupState& operator=(const FileBackupState&) = delete;
  virtual ~FileBackupState() = default;

  LPVOID context() const { return m_context; }

 private:
  // Unique in the process, never null, and never reused while it could
  // still be held by a caller.
  static LPVOID NextContext() {
    static std::atomic<uintptr_t> next{0x10};
    return reinterpret_cast<LPVOID>(next.fetch_add(0x10, std::memory_order_relaxed));
  }

  LPVOID m_context;
};

// Everything CreateFileW has settled when it makes the object.
struct OpenedFile {
  UniqueFd fd;
  std::string posixPath;
  DWORD access = 0;  // specific rights, generic ones mapped
  DWORD shareMode = 0;
  DWORD flags = 0;  // dwFlagsAndAttributes as the caller gave them
  bool isDirectory = false;
  // This open made the file (also in place of a symbolic link it replaced),
  // so its name is new in its directory.
  bool created = false;
  // The descriptor was opened with O_PATH (only attributes were asked for and
  // the file could not be opened for reading): no data and no fd-based changes.
  bool pathOnly = false;
  ShareRegistration share;
};

class FileObject final : public KernelObject {
 public:
  explicit FileObject(OpenedFile opened) : m_file(std::move(opened)) {}

  int fd() const { return m_file.fd.get(); }
  const std::string& posixPath() const { return m_file.posixPath; }
  DWORD access() const { return m_file.access; }
  // True when the handle was granted any of `rights`.
  bool HasAnyAccess(DWORD rights) const { return (m_file.access & rights) != 0; }
  DWORD shareMode() const { return m_file.shareMode; }
  DWORD flags() const { return m_file.flags; }
  bool isDirectory() const { return m_file.isDirectory; }
  bool pathOnly() const { return m_file.pathOnly; }
  bool created() const { return m_file.created; }

  // FlushFileBuffers makes the directory entry of a file this handle created
  // durable once; later flushes need only the file's own data.
  bool entryDurable() const { return m_entryDurable.load(std::memory_order_acquire); }
  void MarkEntryDurable() { m_entryDurable.store(true, std::memory_order_release); }
  // A rename through the handle gave the file a new name, to be made
  // durable by the next flush.
  void MarkEntryChanged() { m_entryChanged.store(true, std::memory_order_release); }
  bool entryChanged() const { return m_entryChanged.load(std::memory_order_acquire); }
  void MarkEntryChangeDurable() { m_entryChanged.store(false, std::memory_order_release); }

  // The directory that holds the file and its name there, as the open found
  // them and renames through the handle changed them: a deletion or rename
  // through the handle acts on that name in that directory, and only while
  // the name still holds this file. Hold placeLock() while touching it.
  std::mutex& placeLock() { return m_placeLock; }
  PinnedName& place() { return m_place; }
  void AdoptPlace(PinnedName place) noexcept { m_place = std::move(place); }
  // The name was removed through the handle (FileDispositionInfo): the file
  // lives on, nameless, until the handle closes. Under placeLock().
  bool& deleted() { return m_deleted; }

  // The byte ranges this handle has locked (LockFileEx), which Linux's
  // record locks on one open file would merge where Windows refuses.
  struct LockedRange {
    uint64_t offset;
    uint64_t length;
    bool exclusive;
  };
  std::mutex& lockTableLock() { return m_lockTableLock; }
  std::vector<LockedRange>& lockedRanges() { return m_lockedRanges; }

  // The backup calls' state; hold backupLock() while touching it.
  std::mutex& backupLock() { return m_backupLock; }
  std::unique_ptr<FileBackupState>& backupState() { return m_backupState; }

 private:
  OpenedFile m_file;
  std::atomic<bool> m_entryDurable{false};
  std::atomic<bool> m_entryChanged{false};
  std::mutex m_placeLock;
  PinnedName m_place;
  bool m_deleted = false;
  std::mutex m_lockTableLock;
  std::vector<LockedRange> m_lockedRanges;
  std::mutex m_backupLock;
  // Declared last so that it goes first, while the descriptor is still open.
  std::unique_ptr<FileBackupState> m_backupState;
};

}  // namespace keslet::posix
