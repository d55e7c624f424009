/*
 * Describes an open file's owner, group and permissions as a Windows self-relative security
 * descriptor, and reads the access list in it back. GetSecurityInfo assembles the descriptor in a
 * byte vector, with DaclOf supplying the list, and copies it into one LocalAlloc block. The owner,
 * group and list pointers it returns lie inside that block, so the caller frees just the
 * descriptor, with LocalFree, and drops the other pointers with it. GetAclInformation and GetAce
 * walk the same byte layout and refuse the lists SetEntriesInAclW makes.
 */
#include "platform/posix/security_info.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/file_object.h"
#include "platform/posix/file_permissions.h"
#include "platform/posix/security_acl.h"
#include "platform/posix/sids.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

// The self-relative descriptor's header (SECURITY_DESCRIPTOR_RELATIVE), the
// ACL's header and the ACE layout are Windows' own.
constexpr size_t kDescriptorHeaderSize = 20;
// Revision at byte 0, size of the whole list at 2, number of entries at 4; the rest stays zero.
constexpr size_t kAclHeaderSize = 8;
constexpr size_t kAceFixedSize = 8;  // ACE_HEADER and the mask; the SID follows
// Says that the descriptor refers to its parts by offsets from its start instead of pointers.
constexpr WORD kSelfRelative = 0x8000;
constexpr WORD kDaclPresent = 0x0004;
constexpr DWORD kSupportedInformation =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

constexpr DWORD kReadRights = READ_CONTROL | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE;
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES;
// What a POSIX owner may do whatever the mode bits say: even with mode 000 the owner can look at
// the mode and change it.
constexpr DWORD kOwnerRights = READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// Writes the low byte first, so 0x8004 becomes 04 80. Going byte by byte needs no alignment, but
// the vector must already reach that far.
void Put16(std::vector<BYTE>& out, size_t at, WORD value) {
  out[at] = static_cast<BYTE>(value);
  out[at + 1] = static_cast<BYTE>(value >> 8);
}
void Put32(std::vector<BYTE>& out, size_t at, DWORD value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<BYTE>(value >> (8 * i));
}
WORD Get16(const BYTE* at) { return static_cast<WORD>(at[0] | (at[1] << 8)); }

DWORD RightsOf(const PermissionEntry& entry, const struct stat& status) {
  const bool folder = S_ISDIR(status.st_mode);
  const bool owner = entry.who == PermissionEntry::Who::kOwner;
  DWORD rights = owner ? kOwnerRights : 0;
  if (entry.permissions & kMayRead) rights |= kReadRights;
  if (entry.permissions & kMayWrite) {
    rights |= kWriteRights;
    // Write permission on a folder lets its holder delete what is in it, except that the sticky
    // bit limits this to owners. With mode 1777 the owner's entry therefore gets FILE_DELETE_CHILD
    // and the one for others does not.
    if (folder && (owner || !(status.st_mode & S_ISVTX))) rights |= FILE_DELETE_CHILD;
  }
  if (entry.permissions & kMayExecute) rights |= FILE_EXECUTE | SYNCHRONIZE;
  return rights;
}

std::vector<BYTE> SidOf(const PermissionEntry& entry) {
  using Who = PermissionEntry::Who;
  switch (entry.who) {
    case Who::kOwner:
    case Who::kUser:
      return SidOfUser(entry.id);
    case Who::kOwningGroup:
    case Who::kGroup:
      return SidOfGroup(entry.id);
    case Who::kOthers:
      break;
  }
  // The entry for others has no id to turn into a SID; Everyone stands for it.
  return SidOfEveryone();
}

// The DACL of the file: its header and one allowing entry per entry that
// grants something.
std::vector<BYTE> DaclOf(int fd, const struct stat& status) {
  // The header is reserved as zeros and filled in after the loop, when the size and the count are
  // known.
  std::vector<BYTE> acl(kAclHeaderSize);
  WORD count = 0;
  for (const PermissionEntry& entry : PermissionsOf(fd, status)) {
    const DWORD rights = RightsOf(entry, status);
    // An allowing entry without rights would say nothing. With mode 0640 the one for others is
    // left out; the owner's stays in any case because of kOwnerRights.
    if (rights == 0) continue;
    const std::vector<BYTE> sid = SidOf(entry);
    // Kept as an offset because resize may move the bytes.
    const size_t at = acl.size();
    acl.resize(at + kAceFixedSize + sid.size());
    acl[at] = ACCESS_ALLOWED_ACE_TYPE;
    acl[at + 1] = 0;
    // The entry's full size, by which GetAce steps to the next one: a 12-byte SID makes 8 + 12 =
    // 20.
    Put16(acl, at + 2, static_cast<WORD>(kAceFixedSize + sid.size()));
    Put32(acl, at + 4, rights);
    memcpy(acl.data() + at + kAceFixedSize, sid.data(), sid.size());
    ++count;
  }
  acl[0] = ACL_REVISION;
  Put16(acl, 2, static_cast<WORD>(acl.size()));
  Put16(acl, 4, count);
  return acl;
}

// A list GetSecurityInfo made: the Windows header with its revision first.
// SetEntriesInAclW's lists begin with their own marker instead.
bool IsReadable(PACL acl) {
  // ACL_REVISION is 2, while the marker kAclMagic puts 0x4B in the first byte on a little-endian
  // machine, so the two kinds of list cannot be confused there.
  const auto* bytes = reinterpret_cast<const BYTE*>(acl);
  return bytes != nullptr && bytes[0] == ACL_REVISION && bytes[1] == 0;
}

}  // namespace
}  // namespace keslet::posix

namespace keslet::posix::unguarded {

DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType,
                             SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner,
                             PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                             PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
  if (faults::InjectedFailure("GetSecurityInfo")) return GetLastError();
  // A non-null ppSacl is refused even if SecurityInfo does not ask for the system list.
  if (ObjectType != SE_FILE_OBJECT || (SecurityInfo & ~kSupportedInformation) != 0 || ppSacl != nullptr) {
    return ERROR_NOT_SUPPORTED;
  }
  // Required although Windows callers may think of it as optional output: this pointer is what the
  // caller frees the block by.
  if (ppSecurityDescriptor == nullptr) return ERROR_INVALID_PARAMETER;
  // The shared pointer keeps the file object alive until the call is done.
  std::shared_ptr<FileObject> file = LookupHandle<FileObject>(handle);
  if (!file) return GetLastError();
  if (!file->HasAnyAccess(READ_CONTROL)) return ERROR_ACCESS_DENIED;
  struct stat status {};
  if (fstat(file->fd(), &status) != 0) return Win32ErrorFromErrno(errno);

  const bool owner = SecurityInfo & OWNER_SECURITY_INFORMATION;
  const bool group = SecurityInfo & GROUP_SECURITY_INFORMATION;
  const bool dacl = SecurityInfo & DACL_SECURITY_INFORMATION;
  // Zeros matter here: an offset field left at 0 means that the part is absent.
  std::vector<BYTE> descriptor(kDescriptorHeaderSize);
  descriptor[0] = 1;  // SECURITY_DESCRIPTOR_REVISION
  Put16(descriptor, 2, static_cast<WORD>(kSelfRelative | (dacl ? kDaclPresent : 0)));
  const auto append = [&](const std::vector<BYTE>& part, size_t offsetField) {
    // The offset is taken before the part is added. The first part lands at 20, right behind the
    // header; if it is 16 bytes long, the next one lands at 36.
    Put32(descriptor, offsetField, static_cast<DWORD>(descriptor.size()));
    descriptor.insert(descriptor.end(), part.begin(), part.end());
  };
  // The header keeps the owner's offset at 4, the group's at 8 and the DACL's at 16; the field at
  // 12, for the system list, stays 0.
  if (owner) append(SidOfUser(status.st_uid), 4);
  if (group) append(SidOfGroup(status.st_gid), 8);
  if (dacl) append(DaclOf(file->fd(), status), 16);

  auto* block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, descriptor.size()));
  if (block == nullptr) return GetLastError();
  memcpy(block, descriptor.data(), descriptor.size());
  const auto at = [&](size_t offsetField) {
    // Reads the offset back low byte first. The top byte is widened to DWORD before the shift,
    // since shifting it by 24 as an int could run into the sign bit.
    const DWORD offset = static_cast<DWORD>(block[offsetField] | (block[offsetField + 1] << 8) |
                                            (block[offsetField + 2] << 16) |
                                            (static_cast<DWORD>(block[offsetField + 3]) << 24));
    return offset == 0 ? nullptr : block + offset;
  };
  // Pointers are computed from the block, not from the vector, which is gone after the return. A
  // part that was not requested gives null, and on an earlier error the outputs are left
  // untouched.
  if (ppsidOwner != nullptr) *ppsidOwner = owner ? at(4) : nullptr;
  if (ppsidGroup != nullptr) *ppsidGroup = group ? at(8) : nullptr;
  if (ppDacl != nullptr) *ppDacl = dacl ? reinterpret_cast<PACL>(at(16)) : nullptr;
  *ppSecurityDescriptor = block;
  return ERROR_SUCCESS;
}

}  // namespace keslet::posix::unguarded

using namespace keslet::posix;

DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType,
                             SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner,
                             PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                             PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
  return WithoutExceptions(ErrorAsResult<DWORD>, unguarded::GetSecurityInfo, handle, ObjectType,
                           SecurityInfo, ppsidOwner, ppsidGroup, ppDacl, ppSacl,
                           ppSecurityDescriptor);
}

/***********************************************************************
 *           GetAclInformation
 */
BOOL WINAPI GetAclInformation(PACL pAcl, LPVOID pAclInformation, DWORD nAclInformationLength,
                              ACL_INFORMATION_CLASS dwAclInformationClass) {
  if (pAcl == nullptr || pAclInformation == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The check comes before any field is read, as the offsets below hold for the Windows layout
  // alone.
  if (!IsReadable(pAcl)) return Fail(ERROR_NOT_SUPPORTED);
  const auto* bytes = reinterpret_cast<const BYTE*>(pAcl);
  if (dwAclInformationClass == AclRevisionInformation) {
    if (nAclInformationLength < sizeof(DWORD)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    *static_cast<DWORD*>(pAclInformation) = bytes[0];
    return TRUE;
  }
  if (dwAclInformationClass != AclSizeInformation) return Fail(ERROR_INVALID_PARAMETER);
  if (nAclInformationLength < sizeof(ACL_SIZE_INFORMATION)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  auto* size = static_cast<ACL_SIZE_INFORMATION*>(pAclInformation);
  size->AceCount = Get16(bytes + 4);
  size->AclBytesInUse = Get16(bytes + 2);
  // DaclOf makes the list exactly as long as its entries, so there is no spare room to report.
  size->AclBytesFree = 0;
  return TRUE;
}

/***********************************************************************
 *           GetAce
 */
BOOL WINAPI GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce) {
  if (pAcl == nullptr || pAce == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!IsReadable(pAcl)) return Fail(ERROR_NOT_SUPPORTED);
  auto* bytes = reinterpret_cast<BYTE*>(pAcl);
  // Valid indexes run from 0 to count - 1, so an empty list has none.
  if (dwAceIndex >= Get16(bytes + 4)) return Fail(ERROR_INVALID_PARAMETER);
  BYTE* ace = bytes + kAclHeaderSize;
  // Entries differ in length, so the way to one leads over the sizes of those before it. With two
  // entries of 36 bytes in front, index 2 is at 8 + 36 + 36 = 80. The result points into the list
  // and is not freed by itself.
  for (DWORD i = 0; i < dwAceIndex; ++i) ace += Get16(ace + 2);
  *pAce = ace;
  return TRUE;
}
