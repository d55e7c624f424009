#include "platform/posix/file_permissions.h"

#include <sys/xattr.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/posix/backup_records.h"
#include "platform/posix/unique_fd.h"

namespace keslet::posix {
namespace {

namespace records = backup_records;

constexpr char kAccessAclName[] = "system.posix_acl_access";

// The raw access list, or nullopt when the file has none or it cannot be
// read. An O_PATH descriptor has no attribute calls of its own: the list is
// then read through /proc/self/fd, which reaches the same inode.
std::optional<std::vector<uint8_t>> RawAccessAcl(int fd) {
  const std::string viaProc = "/proc/self/fd/" + std::to_string(fd);
  bool throughProc = false;
  const auto read = [&](void* buffer, size_t size) {
    return RetryOnEintr([&] {
      return throughProc ? getxattr(viaProc.c_str(), kAccessAclName, buffer, size)
                         : fgetxattr(fd, kAccessAclName, buffer, size);
    });
  };
  ssize_t size = read(nullptr, 0);
  if (size < 0 && errno == EBADF) {
    throughProc = true;
    size = read(nullptr, 0);
  }
  // A list that grows between the size and the read is asked for again.
  for (int attempt = 0; attempt < 4 && size >= 0; ++attempt) {
    std::vector<uint8_t> value(static_cast<size_t>(size));
    ssize_t got = read(value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return value;
    }
    if (errno != ERANGE) break;
    size = read(nullptr, 0);
  }
  return std::nullopt;
}

uint16_t Bits(mode_t mode, int shift) { return static_cast<uint16_t>((mode >> shift) & 7); }

}  // namespace

std::vector<PermissionEntry> PermissionsOf(int fd, const struct stat& status) {
  using Who = PermissionEntry::Who;
  std::vector<PermissionEntry> entries;
  entries.push_back({Who::kOwner, status.st_uid, Bits(status.st_mode, 6)});
  // With a list, the mode's group bits are its mask, and the group class is
  // the owning group and the named entries, each cut by the mask.
  std::optional<std::vector<records::AclEntry>> acl;
  if (Bits(status.st_mode, 3) != 0 && !S_ISLNK(status.st_mode)) {
    if (std::optional<std::vector<uint8_t>> raw = RawAccessAcl(fd)) acl = records::ParseAclValue(*raw);
  }
  if (!acl) {
    entries.push_back({Who::kOwningGroup, status.st_gid, Bits(status.st_mode, 3)});
  } else {
    uint16_t mask = 7;
    for (const records::AclEntry& entry : *acl) {
      if (entry.tag == records::kAclMask) mask = entry.permissions & 7;
    }
    for (const records::AclEntry& entry : *acl) {
      const uint16_t granted = entry.permissions & mask;
      if (entry.tag == records::kAclGroupObj) entries.push_back({Who::kOwningGroup, status.st_gid, granted});
    }
    for (const records::AclEntry& entry : *acl) {
      const uint16_t granted = entry.permissions & mask;
      if (entry.tag == records::kAclUser) entries.push_back({Who::kUser, entry.id, granted});
      if (entry.tag == records::kAclGroup) entries.push_back({Who::kGroup, entry.id, granted});
    }
  }
  entries.push_back({Who::kOthers, 0, Bits(status.st_mode, 0)});
  return entries;
}

}  // namespace keslet::posix
