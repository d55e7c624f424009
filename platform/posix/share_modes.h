// Share modes among the handles of this process, as Windows enforces them.
//
// Every open that asks for data access (read, write or delete) is entered here
// under its file's device and inode, with the access it was given and the
// sharing it allows; an open or a deletion that the handles already there do
// not allow fails with ERROR_SHARING_VIOLATION. Opens that ask only for
// attributes take no part, as on Windows. Other processes cannot be held to
// these rules.
#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/posix/types.h"

namespace keslet::posix {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// One open's entry in the share table, released when its owner goes (for a
// handle: when the last reference to the file object dies).
class ShareRegistration {
 public:
  ShareRegistration() = default;
  ShareRegistration(const ShareRegistration&) = delete;
  ShareRegistration& operator=(const ShareRegistration&) = delete;
  ShareRegistration(ShareRegistration&& other) noexcept;
  ShareRegistration& operator=(ShareRegistration&& other) noexcept;
  ~ShareRegistration() { Release(); }

  void Release();

 private:
  friend std::optional<ShareRegistration> AcquireShareAccess(const FileIdentity&, DWORD, DWORD,
                                                             DWORD);
  friend int RemoveAndRelease(ShareRegistration&, int (*)(const void*), const void*);
  // Release with the table's lock already held.
  void ReleaseLocked();
  FileIdentity m_identity;
  DWORD m_access = 0;
  DWORD m_shareMode = 0;
  bool m_entered = false;
};

// Enters an open of `identity` with the specific rights `access` (generic
// rights already mapped) and `shareMode`. `impliedAccess` is checked against
// the other opens but not recorded: truncating a file writes it, whatever
// access the handle keeps. Nullopt with ERROR_SHARING_VIOLATION set when the
// open conflicts with one already entered.
std::optional<ShareRegistration> AcquireShareAccess(const FileIdentity& identity, DWORD access,
                                                    DWORD shareMode, DWORD impliedAccess = 0);

// Runs `remove` (the unlink, rmdir or rename that a deletion claim from
// AcquireShareAccess was taken for) and releases `claim`, both under the
// table's lock. The file system may give the freed inode to a file that
// another thread creates at once; that file's open must not meet the claim
// of the file that is gone. Returns what `remove` returned.
int RemoveAndRelease(ShareRegistration& claim, int (*remove)(const void* context),
                     const void* context);

// Tests: number of files that have entries.
size_t SharedFileCount();

}  // namespace keslet::posix
