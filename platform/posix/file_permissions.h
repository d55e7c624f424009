// Who may read, write and search a file, as its mode and its POSIX access
// list say together: the one reading of them that the trust checks
// (trusted_files.h) and GetSecurityInfo (security_info.h) share.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace keslet::posix {

// r, w and x as the mode bits and access-list entries have them.
inline constexpr uint16_t kMayRead = 4;
inline constexpr uint16_t kMayWrite = 2;
inline constexpr uint16_t kMayExecute = 1;

struct PermissionEntry {
  enum class Who {
    kOwner,        // the file's owner (id: its uid)
    kUser,         // a user named in the access list (id: a uid)
    kOwningGroup,  // the file's group (id: its gid)
    kGroup,        // a group named in the access list (id: a gid)
    kOthers,       // everybody else (id unused)
  };
  Who who;
  uint32_t id;
  uint16_t permissions;  // kMayRead | kMayWrite | kMayExecute, the mask applied

  bool operator==(const PermissionEntry&) const = default;
};

// The entries of the file that `fd` holds (any descriptor, O_PATH too) and
// `status` describes: the owner, the owning group, the users and groups its
// access list names (their permissions cut by the list's mask) and others,
// in that order. Without an access list, or where it cannot be read (no
// /proc for an O_PATH descriptor), the owning group has the mode's group bits,
// which are the mask when there is a list: never less than the truth.
// Throws std::bad_alloc when memory is short.
std::vector<PermissionEntry> PermissionsOf(int fd, const struct stat& status);

}  // namespace keslet::posix
