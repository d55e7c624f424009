// The stand-in's own backup records: the security record (the contents of a
// BACKUP_SECURITY_DATA stream), the extended-attribute record (the contents
// of a BACKUP_EA_DATA stream), and the raw POSIX ACL values that the security
// record carries. Quarantine entries keep these bytes, the restore hands them
// back, and outside tools read them: the layouts are part of the stored
// format and never change within a version. docs/platform.md ("Backup
// streams") is their contract; this header is the one reader and writer, with
// no dependence on the Win32 subset, so a host's own Linux code can use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace keslet::posix::backup_records {

// Bounds of Linux extended attributes (XATTR_NAME_MAX, XATTR_SIZE_MAX): no
// record holds a name or a value that Linux could not store.
inline constexpr size_t kMaxAttributeName = 255;
inline constexpr size_t kMaxAttributeValue = 65536;

// ---- security record, version 1 -------------------------------------------
// "KSEC", version, reserved, uid, gid, mode, access ACL length A, default ACL
// length D (all little-endian), then A bytes and D bytes of raw ACL values.
inline constexpr uint8_t kSecurityRecordMagic[4] = {'K', 'S', 'E', 'C'};
inline constexpr uint16_t kSecurityRecordVersion = 1;
inline constexpr size_t kSecurityRecordFixedSize = 28;
// The mode bits a record holds: permissions, setuid, setgid and sticky.
inline constexpr uint32_t kRecordedModeBits = 07777;
inline constexpr size_t kMaxSecurityRecordSize = kSecurityRecordFixedSize + 2 * kMaxAttributeValue;

struct SecurityRecord {
  uint32_t owner = 0;  // uid
  uint32_t group = 0;  // gid
  uint32_t mode = 0;   // st_mode & 07777
  // Raw values of system.posix_acl_access and system.posix_acl_default;
  // empty when the file has none (its mode bits are then its whole access).
  std::vector<uint8_t> accessAcl;
  std::vector<uint8_t> defaultAcl;

  bool operator==(const SecurityRecord&) const = default;
};

std::vector<uint8_t> BuildSecurityRecord(const SecurityRecord& record);
// Null unless `bytes` is exactly one well-formed version 1 record: signature,
// version, reserved 0, no mode bits beyond 07777, lengths that add up, and
// ACL values that are well-formed (ParseAclValue).
std::optional<SecurityRecord> ParseSecurityRecord(std::span<const uint8_t> bytes);

// ---- raw POSIX ACL value (the Linux kernel's xattr format) -----------------
// A version word (2), then 8-byte entries: tag, permissions (16 bits each) and
// id (32 bits), little-endian on every architecture.
inline constexpr uint32_t kAclValueVersion = 2;
inline constexpr size_t kAclValueHeaderSize = 4;
inline constexpr size_t kAclEntrySize = 8;

inline constexpr uint16_t kAclUserObj = 0x01;   // the owner
inline constexpr uint16_t kAclUser = 0x02;      // a named user (id is a uid)
inline constexpr uint16_t kAclGroupObj = 0x04;  // the owning group
inline constexpr uint16_t kAclGroup = 0x08;     // a named group (id is a gid)
inline constexpr uint16_t kAclMask = 0x10;      // the most named entries may grant
inline constexpr uint16_t kAclOther = 0x20;     // everybody else
inline constexpr uint16_t kAclRead = 4;
inline constexpr uint16_t kAclWrite = 2;
inline constexpr uint16_t kAclExecute = 1;
// The id of the entries that name nobody (owner, owning group, mask, other).
inline constexpr uint32_t kAclUndefinedId = 0xFFFFFFFF;

struct AclEntry {
  uint16_t tag = 0;
  uint16_t permissions = 0;
  uint32_t id = kAclUndefinedId;

  bool operator==(const AclEntry&) const = default;
};

// Null unless the value is a version word 2 followed by whole entries.
std::optional<std::vector<AclEntry>> ParseAclValue(std::span<const uint8_t> value);
std::vector<uint8_t> BuildAclValue(std::span<const AclEntry> entries);
// True for a well-formed value of the owner's, the owning group's and the
// others' entries alone: the mode bits in another form, which Linux keeps as
// the mode and not as an access list.
bool IsModeOnlyAcl(std::span<const uint8_t> value);

// ---- extended-attribute record, version 1 ----------------------------------
// "KXAT", version, reserved, count N, then N entries: name length L, value
// length V (32 bits each), L bytes of name, V bytes of value.
inline constexpr uint8_t kEaRecordMagic[4] = {'K', 'X', 'A', 'T'};
inline constexpr uint16_t kEaRecordVersion = 1;
inline constexpr size_t kEaRecordFixedSize = 12;
inline constexpr size_t kEaEntryFixedSize = 8;
// Bound of a whole record, so that a damaged or hostile Size is refused
// before anything is gathered: far above what one file's attributes take.
inline constexpr size_t kMaxEaRecordSize = 16u << 20;

struct ExtendedAttribute {
  // The full name with its namespace ("security.selinux", "user.a:b"), bytes
  // as Linux holds them (not necessarily UTF-8), 1 to 255 of them.
  std::string name;
  std::vector<uint8_t> value;  // at most 65,536 bytes

  bool operator==(const ExtendedAttribute&) const = default;
};

std::vector<uint8_t> BuildEaRecord(std::span<const ExtendedAttribute> attributes);
// Null unless `bytes` is exactly one well-formed version 1 record whose names
// are 1 to 255 bytes without NUL and whose values are at most 65,536 bytes.
std::optional<std::vector<ExtendedAttribute>> ParseEaRecord(std::span<const uint8_t> bytes);

}  // namespace keslet::posix::backup_records
