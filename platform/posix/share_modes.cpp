/*
 * Keeps one process-wide table of open files, keyed by device and inode, with seven counters for
 * each file. AcquireShareAccess tests a request against those counters and adds it under the same
 * hold of the lock, so two conflicting opens cannot both pass. The registration it returns
 * remembers what was added, and its release subtracts exactly that; the last release for a file
 * erases the file's entry.
 */
#include "platform/posix/share_modes.h"

#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/posix/errors.h"

namespace keslet::posix {
namespace {

// Executing counts as reading, so an open for FILE_EXECUTE needs FILE_SHARE_READ from the others.
constexpr DWORD kReadRights = FILE_READ_DATA | FILE_EXECUTE;
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr DWORD kDeleteRights = DELETE;

bool TakesPart(DWORD access) {
  return (access & (kReadRights | kWriteRights | kDeleteRights)) != 0;
}

// The counters Windows keeps per file (IoCheckShareAccess): how many opens
// there are, how many of them read, write or delete, and how many allow
// others to.
struct ShareCounts {
  unsigned opens = 0;
  unsigned readers = 0;
  unsigned writers = 0;
  unsigned deleters = 0;
  unsigned sharedRead = 0;
  unsigned sharedWrite = 0;
  unsigned sharedDelete = 0;

  // Sharing must agree both ways: the opens already there must share what is asked for, and the
  // new one must share what they do. A shared counter below opens means that at least one open
  // refuses. With two opens, both sharing reads and one sharing writes, a reader passes (2 < 2 is
  // false) and a writer fails (1 < 2).
  bool Allows(DWORD access, DWORD shareMode) const {
    if ((access & kReadRights) && sharedRead < opens) return false;
    if ((access & kWriteRights) && sharedWrite < opens) return false;
    if ((access & kDeleteRights) && sharedDelete < opens) return false;
    if (readers > 0 && !(shareMode & FILE_SHARE_READ)) return false;
    if (writers > 0 && !(shareMode & FILE_SHARE_WRITE)) return false;
    if (deleters > 0 && !(shareMode & FILE_SHARE_DELETE)) return false;
    return true;
  }

  // A sign of -1 becomes the largest unsigned value, and adding that wraps round to subtract one.
  // Removal must get the same access and shareMode as the entry did, or the counters drift.
  void Add(DWORD access, DWORD shareMode, int sign) {
    auto step = [sign](unsigned& counter, bool applies) {
      if (applies) counter += static_cast<unsigned>(sign);
    };
    step(opens, true);
    step(readers, access & kReadRights);
    step(writers, access & kWriteRights);
    step(deleters, access & kDeleteRights);
    step(sharedRead, shareMode & FILE_SHARE_READ);
    step(sharedWrite, shareMode & FILE_SHARE_WRITE);
    step(sharedDelete, shareMode & FILE_SHARE_DELETE);
  }
};

struct IdentityHash {
  size_t operator()(const FileIdentity& identity) const {
    return std::hash<ino_t>()(identity.inode) * 31 + std::hash<dev_t>()(identity.device);
  }
};

struct ShareTable {
  std::mutex lock;
  std::unordered_map<FileIdentity, ShareCounts, IdentityHash> files;
};

ShareTable& Table() {
  static ShareTable* table = new ShareTable;  // handles may be closed during exit
  return *table;
}

}  // namespace

ShareRegistration::ShareRegistration(ShareRegistration&& other) noexcept
    : m_identity(other.m_identity),
      m_access(other.m_access),
      m_shareMode(other.m_shareMode),
      m_entered(std::exchange(other.m_entered, false)) {}

ShareRegistration& ShareRegistration::operator=(ShareRegistration&& other) noexcept {
  if (this != &other) {
    // The entry held so far is given back before its fields are overwritten; otherwise its counts
    // would stay in the table.
    Release();
    m_identity = other.m_identity;
    m_access = other.m_access;
    m_shareMode = other.m_shareMode;
    m_entered = std::exchange(other.m_entered, false);
  }
  return *this;
}

void ShareRegistration::Release() {
  if (!m_entered) return;
  std::lock_guard guard(Table().lock);
  ReleaseLocked();
}

void ShareRegistration::ReleaseLocked() {
  // Clearing the flag first makes a second release do nothing, such as the destructor's after
  // RemoveAndRelease.
  if (!std::exchange(m_entered, false)) return;
  ShareTable& table = Table();
  auto it = table.files.find(m_identity);
  if (it == table.files.end()) return;
  it->second.Add(m_access, m_shareMode, -1);
  if (it->second.opens == 0) table.files.erase(it);
}

std::optional<ShareRegistration> AcquireShareAccess(const FileIdentity& identity, DWORD access,
                                                    DWORD shareMode, DWORD impliedAccess) {
  ShareRegistration registration;
  if (!TakesPart(access | impliedAccess)) return registration;
  ShareTable& table = Table();
  std::lock_guard guard(table.lock);
  auto it = table.files.find(identity);
  if (it != table.files.end() && !it->second.Allows(access | impliedAccess, shareMode)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return std::nullopt;
  }
  // A request whose only data access is implied has been checked, but leaves no entry behind.
  if (!TakesPart(access)) return registration;
  table.files[identity].Add(access, shareMode, +1);
  registration.m_identity = identity;
  registration.m_access = access;
  registration.m_shareMode = shareMode;
  registration.m_entered = true;
  return registration;
}

int RemoveAndRelease(ShareRegistration& claim, int (*remove)(const void* context),
                     const void* context) {
  std::lock_guard guard(Table().lock);
  const int result = remove(context);
  // Erasing the entry may change errno, which the caller needs from `remove`.
  const int error = errno;
  claim.ReleaseLocked();
  errno = error;
  return result;
}

size_t SharedFileCount() {
  ShareTable& table = Table();
  std::lock_guard guard(table.lock);
  return table.files.size();
}

}  // namespace keslet::posix
