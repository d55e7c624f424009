#include "platform/posix/backup_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix/backup_stream_names.h"
#include "platform/posix/backup_xattrs.h"
#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/privileges.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/writeback.h"

namespace keslet::posix {
namespace {

namespace records = backup_records;

// ":" NAME ":$DATA" in UTF-16, NAME at most what "user." leaves of an
// attribute name, one code unit per byte at most.
constexpr uint64_t kMaxAlternateNameBytes =
    2 * (1 + records::kMaxAttributeName - kUserNamespace.size() + 6);

constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;

DWORD WriteError(int error) {
  // Linux's answer to a value larger than any attribute can be.
  if (error == E2BIG) return ERROR_FILE_TOO_LARGE;
  return Win32ErrorFromErrno(error, ErrnoContext::Write);
}

bool Has(DWORD access, DWORD rights) { return (access & rights) == rights; }

// What a file system without owners, modes or access lists answers a change
// of them (FAT's FUSE driver has no chown or chmod at all).
bool Unkept(int error) { return error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

// The namespaces an EA record may write. The ACLs are refused: they are
// security, which only the security record sets, on a handle with the
// rights for it.
bool WritableFromEaRecord(std::string_view name) {
  return name.starts_with(kUserNamespace) || name.starts_with("security.") ||
         name.starts_with("trusted.");
}

}  // namespace

DWORD BackupWriter::Write(std::span<const uint8_t> bytes, bool processSecurity, size_t* consumed) {
  *consumed = 0;
  if (m_failure != ERROR_SUCCESS) return m_failure;
  size_t used = 0;
  while (used < bytes.size()) {
    std::span<const uint8_t> rest = bytes.subspan(used);
    if (m_part == Part::Header) {
      const size_t count = std::min(rest.size(), kStreamHeaderSize - m_headerFill);
      std::memcpy(m_header + m_headerFill, rest.data(), count);
      m_headerFill += count;
      used += count;
      if (m_headerFill < kStreamHeaderSize) break;
      if (DWORD error = BeginRecord(processSecurity)) {
        *consumed = used;
        return Fail(error);
      }
    } else {
      const uint64_t partSize = m_part == Part::Name ? m_nameSize : m_size;
      const size_t count =
          static_cast<size_t>(std::min<uint64_t>(rest.size(), partSize - m_offset));
      std::span<const uint8_t> piece = rest.first(count);
      if (m_part == Part::Name) {
        if (m_handling == Handling::Alternate)
          m_name.insert(m_name.end(), piece.begin(), piece.end());
      } else if (DWORD error = TakeContents(piece)) {
        *consumed = used;
        return Fail(error);
      }
      m_offset += count;
      used += count;
    }
    if (DWORD error = SettleParts()) {
      *consumed = used;
      return Fail(error);
    }
  }
  *consumed = used;
  return ERROR_SUCCESS;
}

// Decides from the header what the record becomes, and refuses at once
// what it may not become, before any of its bytes are taken.
DWORD BackupWriter::BeginRecord(bool processSecurity) {
  const StreamHeaderFields header = LoadStreamHeader(m_header);
  if (header.size < 0) return ERROR_INVALID_DATA;
  m_nameSize = header.nameSize;
  m_size = static_cast<uint64_t>(header.size);
  m_offset = 0;
  m_name.clear();
  m_contents.clear();
  m_part = Part::Name;
  switch (header.streamId) {
    case BACKUP_DATA:
      if (!Has(m_access, FILE_WRITE_DATA)) return ERROR_ACCESS_DENIED;
      if (m_isDirectory && m_size > 0) return ERROR_INVALID_FUNCTION;
      m_handling = m_isDirectory ? Handling::Skip : Handling::Data;
      break;
    case BACKUP_ALTERNATE_DATA:
      if (!Has(m_access, FILE_WRITE_DATA)) return ERROR_ACCESS_DENIED;
      if (m_nameSize == 0 || m_nameSize % 2 != 0 || m_nameSize > kMaxAlternateNameBytes) {
        return ERROR_INVALID_NAME;
      }
      if (m_size > records::kMaxAttributeValue) return ERROR_FILE_TOO_LARGE;
      m_handling = Handling::Alternate;
      break;
    case BACKUP_EA_DATA:
      if (!Has(m_access, FILE_WRITE_EA)) return ERROR_ACCESS_DENIED;
      if (m_size > records::kMaxEaRecordSize) return ERROR_FILE_TOO_LARGE;
      m_handling = Handling::ExtendedAttributes;
      break;
    case BACKUP_SECURITY_DATA:
      // As on Windows, security is applied only when the caller asks, and
      // then only through a handle opened for it.
      if (!processSecurity) {
        m_handling = Handling::Skip;
        break;
      }
      if (!Has(m_access, WRITE_OWNER | WRITE_DAC)) return ERROR_ACCESS_DENIED;
      if (m_size > records::kMaxSecurityRecordSize) return ERROR_INVALID_DATA;
      m_handling = Handling::Security;
      break;
    default:
      // A stream this platform does not have (links, object ids, reparse
      // data, sparse blocks, ...): taken and left.
      m_handling = Handling::Skip;
      break;
  }
  return ERROR_SUCCESS;
}

DWORD BackupWriter::TakeContents(std::span<const uint8_t> piece) {
  switch (m_handling) {
    case Handling::Data: {
      if (int injected = faults::InjectedErrno("BackupWrite.pwrite")) return WriteError(injected);
      size_t done = 0;
      while (done < piece.size()) {
        ssize_t put = RetryOnEintr([&] {
          return pwrite(m_fd, piece.data() + done, piece.size() - done,
                        static_cast<off_t>(m_offset + done));
        });
        if (put <= 0) return WriteError(put < 0 ? errno : EIO);
        done += static_cast<size_t>(put);
      }
      StartWritebackOfFullWindows(m_fd, m_offset, m_offset + piece.size());
      return ERROR_SUCCESS;
    }
    case Handling::Alternate:
    case Handling::ExtendedAttributes:
    case Handling::Security:
      // Gathered as the bytes arrive, never reserved from the declared size.
      m_contents.insert(m_contents.end(), piece.begin(), piece.end());
      return ERROR_SUCCESS;
    case Handling::Skip:
      return ERROR_SUCCESS;
  }
  return ERROR_SUCCESS;
}

DWORD BackupWriter::SettleParts() {
  if (m_part == Part::Name && m_offset == m_nameSize) {
    if (DWORD error = FinishName()) return error;
    m_part = Part::Contents;
    m_offset = 0;
  }
  if (m_part == Part::Contents && m_offset == m_size) {
    DWORD error = FinishRecord();
    m_part = Part::Header;
    m_headerFill = 0;
    m_contents = {};
    return error;
  }
  return ERROR_SUCCESS;
}

DWORD BackupWriter::FinishName() {
  if (m_handling != Handling::Alternate) return ERROR_SUCCESS;
  std::u16string name(m_name.size() / 2, u'\0');
  for (size_t i = 0; i < name.size(); ++i) name[i] = LoadLittleEndian16(m_name.data() + 2 * i);
  std::optional<std::string> attribute = AttributeOfStreamName(name);
  if (!attribute) return ERROR_INVALID_NAME;
  m_attribute = std::move(*attribute);
  return ERROR_SUCCESS;
}

DWORD BackupWriter::FinishRecord() {
  switch (m_handling) {
    case Handling::Data:
      return FinishData();
    case Handling::Alternate:
      if (int error = WriteAttribute(m_fd, m_attribute, m_contents)) return WriteError(error);
      return ERROR_SUCCESS;
    case Handling::ExtendedAttributes:
      return ApplyExtendedAttributes();
    case Handling::Security:
      return ApplySecurity();
    case Handling::Skip:
      return ERROR_SUCCESS;
  }
  return ERROR_SUCCESS;
}

// The record is the whole unnamed stream: a longer file (opened without
// truncation) is cut to it.
DWORD BackupWriter::FinishData() {
  struct stat status {};
  if (fstat(m_fd, &status) != 0) return WriteError(errno);
  if (int injected = faults::InjectedErrno("BackupWrite.ftruncate")) return WriteError(injected);
  if (static_cast<uint64_t>(status.st_size) > m_size &&
      RetryOnEintr([&] { return ftruncate(m_fd, static_cast<off_t>(m_size)); }) != 0) {
    return WriteError(errno);
  }
  return PutBackWhatTheKernelDropped();
}

DWORD BackupWriter::ApplyExtendedAttributes() {
  std::optional<std::vector<records::ExtendedAttribute>> attributes =
      records::ParseEaRecord(m_contents);
  if (!attributes) return ERROR_INVALID_DATA;
  for (const records::ExtendedAttribute& attribute : *attributes) {
    if (!WritableFromEaRecord(attribute.name)) return ERROR_INVALID_DATA;
  }
  for (const records::ExtendedAttribute& attribute : *attributes) {
    if (int error = WriteAttribute(m_fd, attribute.name, attribute.value)) return WriteError(error);
    if (attribute.name == kFileCapabilityAttribute) m_recordedCapability = attribute.value;
  }
  return ERROR_SUCCESS;
}

// In the order that leaves exactly what the record holds: the owner first
// (the one step that the restore privilege decides, so that its refusal
// changes nothing; chown clears setuid, setgid and the file capability), then
// the ACLs (setting one may change the mode bits and clear setgid), then the
// mode, which also sets the ACL mask from the group bits. Each step that the
// file system refuses or does not keep fails with its own error, so that a
// caller can say which piece of the record a file could not have: the owner
// (ERROR_INVALID_OWNER), the group (ERROR_INVALID_PRIMARY_GROUP), an access
// list (ERROR_INVALID_ACL), the mode (ERROR_PRIVILEGE_NOT_HELD).
DWORD BackupWriter::ApplySecurity() {
  std::optional<records::SecurityRecord> record = records::ParseSecurityRecord(m_contents);
  if (!record) return ERROR_INVALID_DATA;
  if (!m_isDirectory && !record->defaultAcl.empty()) return ERROR_INVALID_ACL;
  // The kernel checks this thread's capabilities: let it take up the
  // process's last privilege adjustment first.
  PrivilegeEnabled(Privilege::Restore);

  if (DWORD error = SetOwnerAndGroup(record->owner, record->group)) return error;
  struct AclValue {
    const char* attribute;
    const std::vector<uint8_t>& value;
    bool directoriesOnly;
  };
  const AclValue acls[] = {{kAccessAclAttribute, record->accessAcl, false},
                           {kDefaultAclAttribute, record->defaultAcl, true}};
  for (const AclValue& acl : acls) {
    if (acl.directoriesOnly && !m_isDirectory) continue;
    if (acl.value.empty()) {
      // A file system without access lists has none to remove.
      if (int error = RemoveAttribute(m_fd, acl.attribute)) return WriteError(error);
    } else if (DWORD error = SetAcl(acl.attribute, acl.value)) {
      return error;
    }
  }
  if (DWORD error = SetExactMode(record->mode)) return error;
  m_recordedMode = record->mode;
  return PutBackWhatTheKernelDropped();
}

// A file that has the owner and group already is left as it is: nothing
// would change, and FAT's driver refuses every chown (ENOSYS), also one that
// changes nothing. A chown that the file system answers with success but
// does not keep (NTFS without a user mapping keeps every file root's) is a
// refusal too.
DWORD BackupWriter::SetOwnerAndGroup(uint32_t owner, uint32_t group) {
  if (int injected = faults::InjectedErrno("BackupWrite.fchown")) return WriteError(injected);
  struct stat status {};
  if (fstat(m_fd, &status) != 0) return WriteError(errno);
  if (status.st_uid == owner && status.st_gid == group) return ERROR_SUCCESS;
  // Windows' answers to an owner, or a group, that the caller may not give.
  const DWORD refused = status.st_uid == owner ? ERROR_INVALID_PRIMARY_GROUP : ERROR_INVALID_OWNER;
  if (RetryOnEintr([&] { return fchown(m_fd, owner, group); }) != 0) {
    return errno == EPERM || Unkept(errno) ? refused : WriteError(errno);
  }
  if (fstat(m_fd, &status) != 0) return WriteError(errno);
  if (status.st_uid != owner) return ERROR_INVALID_OWNER;
  if (status.st_gid != group) return ERROR_INVALID_PRIMARY_GROUP;
  return ERROR_SUCCESS;
}

// An access list, read back once set: NTFS without ACL support answers
// success and keeps nothing. One of only the owner's, the group's and the
// others' entries is the mode itself, which the kernel keeps as the mode
// (the mode step checks it) and not as a list.
DWORD BackupWriter::SetAcl(const char* attribute, const std::vector<uint8_t>& value) {
  if (int error = WriteAttribute(m_fd, attribute, value)) {
    if (error == EINVAL || Unkept(error)) return ERROR_INVALID_ACL;
    return WriteError(error);
  }
  std::vector<uint8_t> kept(value.size());
  const ssize_t size = RetryOnEintr([&] { return fgetxattr(m_fd, attribute, kept.data(), kept.size()); });
  if (size == static_cast<ssize_t>(value.size()) && kept == value) return ERROR_SUCCESS;
  if (size < 0 && errno == ENODATA && records::IsModeOnlyAcl(value)) return ERROR_SUCCESS;
  if (size < 0 && errno != ENODATA && errno != ERANGE) return WriteError(errno);
  return ERROR_INVALID_ACL;
}

// fchmod, and a check that it took: without CAP_FSETID Linux silently drops
// setgid for a group the caller is not in, which would be a restore that
// reports success with a different mode. A file system that keeps no modes
// (FAT's driver refuses every chmod; exFAT and NTFS without permissions
// answer success and show every file as before) gives every file the mode
// of its mount: permissions it cannot keep are not a change that failed,
// since no file there could have them. Setuid, setgid and the sticky bit,
// which change what the file does, are.
DWORD BackupWriter::SetExactMode(uint32_t mode) {
  if (int injected = faults::InjectedErrno("BackupWrite.fchmod")) return WriteError(injected);
  struct stat before {};
  if (fstat(m_fd, &before) != 0) return WriteError(errno);
  const bool plainPermissions = (mode & ~uint32_t{ACCESSPERMS}) == 0;
  if (RetryOnEintr([&] { return fchmod(m_fd, static_cast<mode_t>(mode)); }) != 0) {
    if (Unkept(errno) && plainPermissions) return ERROR_SUCCESS;
    return errno == EPERM || Unkept(errno) ? ERROR_PRIVILEGE_NOT_HELD : WriteError(errno);
  }
  struct stat after {};
  if (fstat(m_fd, &after) != 0) return WriteError(errno);
  const uint32_t shown = after.st_mode & records::kRecordedModeBits;
  if (shown == mode) return ERROR_SUCCESS;
  if (plainPermissions && shown == (before.st_mode & records::kRecordedModeBits)) return ERROR_SUCCESS;
  return ERROR_PRIVILEGE_NOT_HELD;
}

// Writing data (without CAP_FSETID) drops setuid and setgid, and writing
// data or changing the owner drops the file capability, whatever the
// writer's capabilities: put back what the records set.
DWORD BackupWriter::PutBackWhatTheKernelDropped() {
  if (m_recordedMode && (*m_recordedMode & kSetIdBits) != 0) {
    struct stat status {};
    if (fstat(m_fd, &status) != 0) return WriteError(errno);
    if ((status.st_mode & records::kRecordedModeBits) != *m_recordedMode) {
      if (DWORD error = SetExactMode(*m_recordedMode)) return error;
    }
  }
  if (m_recordedCapability) {
    if (int error = WriteAttribute(m_fd, kFileCapabilityAttribute, *m_recordedCapability)) {
      return WriteError(error);
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace keslet::posix
