/*
 * Windows explicit access entries become POSIX ACLs here in two stages. SetEntriesInAclW resolves
 * the trustee names and merges the entries into a private list inside a LocalAlloc block, without
 * touching a file. SetNamedSecurityInfoW takes such a list, opens the path once and lets SetAcls
 * build, check and write the access ACL and, for a directory, the default ACL. The marker at the
 * head of the block ties the stages together: a list without it is refused. The caller owns the
 * block and releases it with LocalFree.
 */
#include "platform/posix/security_acl.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/drives.h"
#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/file_object.h"
#include "platform/posix/path_errors.h"
#include "platform/posix/text.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/utf8.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {

// One allowing entry of an access list made here.
struct AllowEntry {
  bool isGroup = true;
  uint32_t id = 0;
  bool others = false;  // Everyone: the access list's "other" entry
  acl_perm_t permissions = 0;  // ACL_READ | ACL_WRITE | ACL_EXECUTE
  // This and inheritable are independent: an entry may count for the access ACL, for the default
  // ACL or for both, and BuildAcl picks by these two flags.
  bool onObject = true;        // an entry of the access ACL
  bool inheritable = false;    // an entry of a directory's default ACL
};

}  // namespace keslet::posix

// The block SetEntriesInAclW hands out (released with LocalFree): a header
// and the entries right after it, all trivially destructible.
struct _ACL {
  // Holds kAclMagic, which IsOurs compares before the entries behind the header are read.
  uint32_t magic;
  uint32_t count;
};

namespace keslet::posix {
namespace {

constexpr uint32_t kAclMagic = 0x4C43414B;  // "KACL"
constexpr DWORD kProtectionFlags = 0xF0000000;  // (UN)PROTECTED_DACL/SACL_SECURITY_INFORMATION

// The entries start directly behind the header, so the header's size must leave them aligned; a
// new field in either struct can break that.
static_assert(alignof(AllowEntry) <= alignof(_ACL) || sizeof(_ACL) % alignof(AllowEntry) == 0);

// The address just past the header, where SetEntriesInAclW constructs the entries. It may be read
// for indexes below acl->count.
AllowEntry* EntriesOf(PACL acl) { return reinterpret_cast<AllowEntry*>(acl + 1); }

bool IsOurs(PACL acl) { return acl != nullptr && acl->magic == kAclMagic; }

// Everyone is {false, 0, true} and the user with id 0 is {false, 0, false}: the comparison takes
// in `others`, so the two stay distinct.
struct Trustee {
  bool isGroup;
  uint32_t id;
  bool others = false;  // Everyone
  bool operator==(const Trustee&) const = default;
};

// getgrnam_r / getpwnam_r with a buffer that grows while it is too small.
template <class Record, class Lookup>
const Record* LookUpRecord(Lookup lookup, const std::string& name, Record* record,
                           std::vector<char>* buffer) {
  // Starts at 1024 bytes and doubles on ERANGE up to 1 MiB, ten doublings; ERANGE at that size
  // gives null. The strings of the record point into the buffer, so it must outlive any use of
  // them.
  buffer->resize(1024);
  for (;;) {
    Record* found = nullptr;
    int error = lookup(name.c_str(), record, buffer->data(), buffer->size(), &found);
    if (error == ERANGE && buffer->size() < (1u << 20)) {
      buffer->resize(buffer->size() * 2);
      continue;
    }
    // A lookup that succeeds without finding the name leaves `found` null, so an unknown name and
    // a failed lookup look the same to the caller.
    return error == 0 ? found : nullptr;
  }
}

std::optional<Trustee> LookUpName(const std::string& name) {
  // Both lookups can share one buffer because just the numeric id is kept from a record.
  std::vector<char> buffer;
  group groupRecord{};
  if (const group* found = LookUpRecord(getgrnam_r, name, &groupRecord, &buffer)) {
    return Trustee{true, found->gr_gid};
  }
  passwd userRecord{};
  if (const passwd* found = LookUpRecord(getpwnam_r, name, &userRecord, &buffer)) {
    return Trustee{false, found->pw_uid};
  }
  return std::nullopt;
}

// The two special names are compared before any lookup, so a local group called Everyone cannot
// take the place of the "other" class. "BUILTIN\Users" loses its prefix and becomes the group
// "users"; "BUILTIN\" with nothing behind it keeps it and is looked up as it stands.
std::optional<Trustee> ResolveTrustee(std::u16string_view name) {
  constexpr std::u16string_view kBuiltin = u"BUILTIN\\";
  if (name.size() > kBuiltin.size() && EqualsIgnoringCase(name.substr(0, kBuiltin.size()), kBuiltin)) {
    name.remove_prefix(kBuiltin.size());
  }
  if (EqualsIgnoringCase(name, u"Users")) return LookUpName("users");
  if (EqualsIgnoringCase(name, u"Everyone")) return Trustee{false, 0, true};
  std::string utf8 = Utf16ToUtf8(name);
  if (auto trustee = LookUpName(utf8)) return trustee;
  std::string lower = utf8;
  // Lowers ASCII letters alone; the bytes of other UTF-8 characters lie outside 'A' to 'Z' and
  // stay as they are. "Admins" is thus tried as "Admins" and then as "admins".
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (lower != utf8) return LookUpName(lower);
  return std::nullopt;
}

// Generic rights are mapped to file rights first, since the tests below look at file rights.
// FILE_READ_DATA | FILE_EXECUTE gives r-x. Rights without a POSIX counterpart, such as DELETE,
// drop out, and a mask of nothing else yields an entry with no permissions.
acl_perm_t PermissionsOf(DWORD accessMask) {
  DWORD rights = MapGenericFileAccess(accessMask);
  acl_perm_t permissions = 0;
  if (rights & FILE_READ_DATA) permissions |= ACL_READ;
  if (rights & (FILE_WRITE_DATA | FILE_APPEND_DATA)) permissions |= ACL_WRITE;
  if (rights & FILE_EXECUTE) permissions |= ACL_EXECUTE;
  return permissions;
}

// Ignores onObject and inheritable, so the trustee's entries for both ACLs go at once.
void RemoveTrustee(std::vector<AllowEntry>* entries, const Trustee& trustee) {
  std::erase_if(*entries, [&](const AllowEntry& entry) {
    return Trustee{entry.isGroup, entry.id, entry.others} == trustee;
  });
}

// GRANT_ACCESS adds to an entry of the same trustee and inheritance.
void Grant(std::vector<AllowEntry>* entries, const AllowEntry& added) {
  // Entries with different inheritance stay apart. If a trustee has r on the object and is granted
  // w as inherit-only, merging the two would give w on the object as well.
  for (AllowEntry& entry : *entries) {
    if (entry.isGroup == added.isGroup && entry.id == added.id && entry.others == added.others &&
        entry.onObject == added.onObject && entry.inheritable == added.inheritable) {
      entry.permissions |= added.permissions;
      return;
    }
  }
  entries->push_back(added);
}

// Applies one entry to the working list. The checks come before the first change to the list, and
// later entries see the effect of earlier ones, so their order matters.
DWORD ApplyExplicitEntry(const EXPLICIT_ACCESS_W& explicitEntry, std::vector<AllowEntry>* entries) {
  // Skipped before the trustee is looked at, so an unused entry may leave its trustee unfilled.
  if (explicitEntry.grfAccessMode == NOT_USED_ACCESS) return ERROR_SUCCESS;
  const TRUSTEE_W& trustee = explicitEntry.Trustee;
  if (trustee.pMultipleTrustee != nullptr ||
      trustee.MultipleTrusteeOperation != NO_MULTIPLE_TRUSTEE) {
    return ERROR_NOT_SUPPORTED;
  }
  if (trustee.TrusteeForm != TRUSTEE_IS_NAME) return ERROR_NOT_SUPPORTED;
  if (trustee.ptstrName == nullptr) return ERROR_INVALID_PARAMETER;
  std::optional<Trustee> resolved = ResolveTrustee(trustee.ptstrName);
  if (!resolved) return ERROR_NONE_MAPPED;

  AllowEntry entry;
  entry.isGroup = resolved->isGroup;
  entry.id = resolved->id;
  entry.others = resolved->others;
  entry.permissions = PermissionsOf(explicitEntry.grfAccessPermissions);
  // Either flag is enough, because a default ACL serves new files and new folders alike.
  entry.inheritable = (explicitEntry.grfInheritance & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) != 0;
  entry.onObject = !(explicitEntry.grfInheritance & INHERIT_ONLY_ACE);
  switch (explicitEntry.grfAccessMode) {
    case SET_ACCESS:
      // Setting replaces what the trustee had, including entries with other inheritance, where
      // granting would add to it.
      RemoveTrustee(entries, *resolved);
      entries->push_back(entry);
      return ERROR_SUCCESS;
    case GRANT_ACCESS:
      Grant(entries, entry);
      return ERROR_SUCCESS;
    case REVOKE_ACCESS:
      // The access mask of a revoking entry plays no part: the trustee's entries go whatever
      // rights it names.
      RemoveTrustee(entries, *resolved);
      return ERROR_SUCCESS;
    case DENY_ACCESS:
    case SET_AUDIT_SUCCESS:
    // Reached after the name was resolved, so a denying entry with an unknown name reports
    // ERROR_NONE_MAPPED instead.
    case SET_AUDIT_FAILURE: return ERROR_NOT_SUPPORTED;
    default: return ERROR_INVALID_PARAMETER;
  }
}

// ---- POSIX ACLs --------------------------------------------------------

class UniqueAcl {
 public:
  // Owns one acl_t and releases it with acl_free; null stands for no ACL, which is how BuildAcl
  // reports failure.
  explicit UniqueAcl(acl_t acl = nullptr) : m_acl(acl) {}
  UniqueAcl(const UniqueAcl&) = delete;
  UniqueAcl& operator=(const UniqueAcl&) = delete;
  UniqueAcl(UniqueAcl&& other) noexcept : m_acl(std::exchange(other.m_acl, nullptr)) {}
  UniqueAcl& operator=(UniqueAcl&& other) noexcept {
    // The previous ACL moves into `other` and is freed by its destructor.
    std::swap(m_acl, other.m_acl);
    return *this;
  }
  ~UniqueAcl() {
    if (m_acl != nullptr) acl_free(m_acl);
  }
  acl_t get() const { return m_acl; }
  // For libacl calls that may move the ACL while adding an entry and then store the new pointer
  // here. A value taken from get() before such a call must not be used after it.
  acl_t* address() { return &m_acl; }

 private:
  acl_t m_acl;
};

// The three entries that correspond to the mode bits. Named entries and the mask fall outside, so
// copying by this test drops them.
bool IsBaseTag(acl_tag_t tag) { return tag == ACL_USER_OBJ || tag == ACL_GROUP_OBJ || tag == ACL_OTHER; }

// Copies the owner, owning group and others entries of `from` into `to`.
bool CopyBaseEntries(acl_t from, acl_t* to) {
  acl_entry_t entry;
  // acl_get_entry returns 1 for as long as it delivers an entry; the first call must pass
  // ACL_FIRST_ENTRY to start from the beginning.
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(from, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) return false;
    if (!IsBaseTag(tag)) continue;
    acl_entry_t copy;
    if (acl_create_entry(to, &copy) != 0 || acl_copy_entry(copy, entry) != 0) return false;
  }
  return true;
}

// Clears the set first, so the entry ends up with exactly `permissions` and not with a union of
// old and new bits.
bool SetPermissions(acl_entry_t entry, acl_perm_t permissions) {
  acl_permset_t permset;
  if (acl_get_permset(entry, &permset) != 0 || acl_clear_perms(permset) != 0) return false;
  for (acl_perm_t bit : {ACL_READ, ACL_WRITE, ACL_EXECUTE}) {
    if ((permissions & bit) && acl_add_perm(permset, bit) != 0) return false;
  }
  return acl_set_permset(entry, permset) == 0;
}

// The "other" entry of `acl` given `permissions`.
bool SetOthers(acl_t acl, acl_perm_t permissions) {
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) return false;
    if (tag == ACL_OTHER) return SetPermissions(entry, permissions);
  }
  // An ACL without an "other" entry counts as a failure; BuildAcl calls this after CopyBaseEntries
  // has brought one over.
  return false;
}

bool AddNamedEntry(acl_t* acl, bool isGroup, uint32_t id, acl_perm_t permissions) {
  acl_entry_t entry;
  id_t qualifier = id;
  // The tag has to be set before the qualifier, since libacl accepts a qualifier just for user and
  // group entries.
  return acl_create_entry(acl, &entry) == 0 && acl_set_tag_type(entry, isGroup ? ACL_GROUP : ACL_USER) == 0 &&
         acl_set_qualifier(entry, &qualifier) == 0 && SetPermissions(entry, permissions);
}

// The base entries of `base` and the named entries of the list that `wanted`
// picks, one per trustee, with the mask they need.
template <class Wanted>
UniqueAcl BuildAcl(acl_t base, PACL list, Wanted wanted) {
  // The 8 is a starting capacity, not a limit: the ACL grows as entries are added.
  UniqueAcl acl(acl_init(8));
  if (acl.get() == nullptr || !CopyBaseEntries(base, acl.address())) return UniqueAcl();
  std::vector<AllowEntry> named;
  // Empty means the list says nothing about Everyone and the base's "other" entry stays; a value
  // of 0 takes its permissions away.
  std::optional<acl_perm_t> others;
  for (uint32_t i = 0; i < list->count; ++i) {
    const AllowEntry& entry = EntriesOf(list)[i];
    if (!wanted(entry)) continue;
    if (entry.others) {
      others = others.value_or(0) | entry.permissions;
      continue;
    }
    // The list may hold a trustee twice with different inheritance, but a valid POSIX ACL has one
    // entry per id. An object-only r (4) and an inheritable w (2) on the object become one rw (6)
    // in the access ACL, while the default ACL gets w alone.
    auto same = std::find_if(named.begin(), named.end(), [&](const AllowEntry& other) {
      return other.isGroup == entry.isGroup && other.id == entry.id;
    });
    if (same != named.end()) {
      same->permissions |= entry.permissions;
    } else {
      named.push_back(entry);
    }
  }
  for (const AllowEntry& entry : named) {
    if (!AddNamedEntry(acl.address(), entry.isGroup, entry.id, entry.permissions)) return UniqueAcl();
  }
  if (others && !SetOthers(acl.get(), *others)) return UniqueAcl();
  // Named entries require a mask. It is computed as the union of the named entries and the owning
  // group, so it cuts none of them; without named entries the ACL needs no mask.
  if (!named.empty() && acl_calc_mask(acl.address()) != 0) return UniqueAcl();
  return acl;
}

// ENOTSUP is what a file system without ACL support answers.
DWORD ErrorOfAclCall(int error) {
  if (error == ENOTSUP) return ERROR_NOT_SUPPORTED;
  return Win32ErrorFromErrno(error);
}

// Builds and validates both ACLs before the first write, so an error up to that point leaves the
// file as it was.
DWORD SetAcls(const std::string& procPath, bool isDirectory, PACL list) {
  UniqueAcl current(acl_get_file(procPath.c_str(), ACL_TYPE_ACCESS));
  if (current.get() == nullptr) return ErrorOfAclCall(errno);
  UniqueAcl access = BuildAcl(current.get(), list, [](const AllowEntry& e) { return e.onObject; });
  if (access.get() == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  if (acl_valid(access.get()) != 0) return ERROR_INVALID_ACL;

  UniqueAcl defaults;
  bool inherits = false;
  for (uint32_t i = 0; i < list->count; ++i) inherits = inherits || EntriesOf(list)[i].inheritable;
  if (isDirectory && inherits) {
    // A default ACL of its own (from the parent) keeps its base entries;
    // otherwise they start as those of the access ACL, as setfacl does.
    UniqueAcl currentDefault(acl_get_file(procPath.c_str(), ACL_TYPE_DEFAULT));
    if (currentDefault.get() == nullptr) return ErrorOfAclCall(errno);
    // A directory without a default ACL yields an empty ACL, not null, hence the count. With the
    // new access ACL as base, its named entries are not copied, but an "other" entry that Everyone
    // has just changed is.
    acl_t base = acl_entries(currentDefault.get()) > 0 ? currentDefault.get() : access.get();
    defaults = BuildAcl(base, list, [](const AllowEntry& e) { return e.inheritable; });
    if (defaults.get() == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    if (acl_valid(defaults.get()) != 0) return ERROR_INVALID_ACL;
  }

  if (acl_set_file(procPath.c_str(), ACL_TYPE_ACCESS, access.get()) != 0) return ErrorOfAclCall(errno);
  if (!isDirectory) return ERROR_SUCCESS;
  // Without inheritable entries in the list the default ACL is deleted as a whole; ENODATA then
  // means there was none and counts as success.
  if (defaults.get() != nullptr) {
    if (acl_set_file(procPath.c_str(), ACL_TYPE_DEFAULT, defaults.get()) != 0) {
      return ErrorOfAclCall(errno);
    }
  } else if (acl_delete_def_file(procPath.c_str()) != 0 && errno != ENODATA) {
    return ErrorOfAclCall(errno);
  }
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace keslet::posix

using namespace keslet::posix;

/***********************************************************************
 *           BuildExplicitAccessWithNameW
 */
VOID WINAPI BuildExplicitAccessWithNameW(PEXPLICIT_ACCESS_W pExplicitAccess, LPWSTR pTrusteeName,
                                         DWORD AccessPermissions, ACCESS_MODE AccessMode,
                                         DWORD Inheritance) {
  // Fills the structure without checking anything; mistakes show up when SetEntriesInAclW reads
  // it.
  pExplicitAccess->grfAccessPermissions = AccessPermissions;
  pExplicitAccess->grfAccessMode = AccessMode;
  pExplicitAccess->grfInheritance = Inheritance;
  pExplicitAccess->Trustee.pMultipleTrustee = nullptr;
  pExplicitAccess->Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
  pExplicitAccess->Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  // The type can stay unknown because ResolveTrustee finds out by itself whether the name is a
  // group or a user.
  pExplicitAccess->Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
  // Stores the pointer, not the text: the string must live until SetEntriesInAclW has been called.
  pExplicitAccess->Trustee.ptstrName = pTrusteeName;
}

namespace keslet::posix::unguarded {

/***********************************************************************
 *           SetEntriesInAclW
 */
DWORD WINAPI SetEntriesInAclW(ULONG cCountOfExplicitEntries,
                              PEXPLICIT_ACCESS_W pListOfExplicitEntries, PACL OldAcl, PACL* NewAcl) {
  if (NewAcl == nullptr) return ERROR_INVALID_PARAMETER;
  *NewAcl = nullptr;
  // The result is already null here, so a caller finds null there after any of the errors below.
  if (cCountOfExplicitEntries > 0 && pListOfExplicitEntries == nullptr) return ERROR_INVALID_PARAMETER;
  if (OldAcl != nullptr && !IsOurs(OldAcl)) return ERROR_INVALID_ACL;
  if (faults::InjectedFailure("SetEntriesInAclW")) return GetLastError();

  std::vector<AllowEntry> entries;
  // Works on a copy: OldAcl stays unchanged and remains the caller's to free.
  if (OldAcl != nullptr) entries.assign(EntriesOf(OldAcl), EntriesOf(OldAcl) + OldAcl->count);
  for (ULONG i = 0; i < cCountOfExplicitEntries; ++i) {
    if (DWORD error = ApplyExplicitEntry(pListOfExplicitEntries[i], &entries); error != ERROR_SUCCESS) {
      return error;
    }
  }

  // An empty list still gets a block with count 0; setting it on a file removes the named entries.
  void* block = LocalAlloc(LMEM_FIXED, sizeof(_ACL) + entries.size() * sizeof(AllowEntry));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  PACL acl = new (block) _ACL{kAclMagic, static_cast<uint32_t>(entries.size())};
  for (size_t i = 0; i < entries.size(); ++i) new (EntriesOf(acl) + i) AllowEntry(entries[i]);
  *NewAcl = acl;
  return ERROR_SUCCESS;
}

/***********************************************************************
 *           SetNamedSecurityInfoW
 */
DWORD WINAPI SetNamedSecurityInfoW(LPWSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                   SECURITY_INFORMATION SecurityInfo, PSID, PSID, PACL pDacl,
                                   PACL) {
  if (pObjectName == nullptr) return ERROR_INVALID_PARAMETER;
  if (ObjectType != SE_FILE_OBJECT) return ERROR_NOT_SUPPORTED;
  // Inheritance from the parent happens only at creation on POSIX: the
  // protection flags change nothing.
  SECURITY_INFORMATION information = SecurityInfo & ~kProtectionFlags;
  if (information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION)) {
    return ERROR_NOT_SUPPORTED;
  }
  if (information & ~static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION)) {
    return ERROR_INVALID_PARAMETER;
  }
  // With nothing but protection flags the call succeeds before the path is looked at, so even a
  // missing file gives ERROR_SUCCESS.
  if (information == 0) return ERROR_SUCCESS;
  if (pDacl == nullptr) return ERROR_NOT_SUPPORTED;
  if (!IsOurs(pDacl)) return ERROR_INVALID_ACL;
  if (faults::InjectedFailure("SetNamedSecurityInfoW")) return GetLastError();

  std::optional<std::string> path = ToPosixPath(pObjectName);
  if (!path) return GetLastError();
  // One descriptor for the whole change, so that a rename meanwhile cannot
  // send the second ACL to another file.
  UniqueFd fd(RetryOnEintr([&] { return ::open(path->c_str(), O_PATH | O_CLOEXEC); }));
  // O_PATH asks for no read or write permission on the file itself.
  if (!fd) return Win32ErrorForPath(errno, *path);
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) return Win32ErrorForPath(errno, *path);
  // A descriptor opened with O_PATH does not serve for reading or writing ACLs directly, so the
  // calls go through its /proc link, for example "/proc/self/fd/7". `fd` must stay open until
  // SetAcls returns.
  std::string procPath = "/proc/self/fd/" + std::to_string(fd.get());
  return SetAcls(procPath, S_ISDIR(status.st_mode), pDacl);
}

/***********************************************************************
 *           LocalAlloc
 */
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  if (faults::InjectedFailure("LocalAlloc")) return nullptr;
  if (uFlags & ~static_cast<UINT>(LMEM_ZEROINIT)) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // malloc(0) may return null, which a caller would take for failure; one byte gives a distinct
  // block.
  size_t size = uBytes > 0 ? uBytes : 1;
  void* block = (uFlags & LMEM_ZEROINIT) ? calloc(1, size) : malloc(size);
  if (block == nullptr) Fail(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

}  // namespace keslet::posix::unguarded

// The access-list calls return their error, as advapi32's do.
DWORD WINAPI SetEntriesInAclW(ULONG cCountOfExplicitEntries,
                              PEXPLICIT_ACCESS_W pListOfExplicitEntries, PACL OldAcl, PACL* NewAcl) {
  return WithoutExceptions(ErrorAsResult<DWORD>, unguarded::SetEntriesInAclW,
                           cCountOfExplicitEntries, pListOfExplicitEntries, OldAcl, NewAcl);
}

DWORD WINAPI SetNamedSecurityInfoW(LPWSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                   SECURITY_INFORMATION SecurityInfo, PSID psidOwner,
                                   PSID psidGroup, PACL pDacl, PACL pSacl) {
  return WithoutExceptions(ErrorAsResult<DWORD>, unguarded::SetNamedSecurityInfoW, pObjectName,
                           ObjectType, SecurityInfo, psidOwner, psidGroup, pDacl, pSacl);
}

// It asks the fault seam, whose lock is a std::mutex.
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  return WithoutExceptions(FailWith<HLOCAL>(nullptr), unguarded::LocalAlloc, uFlags, uBytes);
}

/***********************************************************************
 *           LocalFree
 */
HLOCAL WINAPI LocalFree(HLOCAL hMem) {
  // Matches the malloc and calloc in LocalAlloc. A null handle is accepted, as free ignores it.
  free(hMem);
  return nullptr;
}
