#include "store/trusted_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keslet {
namespace {

using Problem = TrustVerdict::Problem;

// Rights that change what an object holds, what its names lead to, or who
// may do so. Of them, a folder on the way may let others add names only.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                      FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER |
                                      GENERIC_WRITE | GENERIC_ALL;
constexpr ACCESS_MASK kAddRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA | GENERIC_WRITE;

// The entry types that allow (ACCESS_ALLOWED_ACE_TYPE and the compound,
// object and callback forms); the others deny, audit or label.
constexpr BYTE kAllowedAce = 0x0;
constexpr BYTE kAllowedCompoundAce = 0x4;
constexpr BYTE kAllowedObjectAce = 0x5;
constexpr BYTE kAllowedCallbackAce = 0x9;
constexpr BYTE kAllowedCallbackObjectAce = 0xB;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

WideString Widen(const std::string& ascii) { return WideString(ascii.begin(), ascii.end()); }

WideString Hex(DWORD value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  return Widen(text);
}

// "S-1-5-18": a SID is a revision, a count, a 48-bit authority (big-endian)
// and that many 32-bit sub-authorities (little-endian), on every Windows.
WideString SidText(PSID sid) {
  const auto* bytes = static_cast<const BYTE*>(sid);
  uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | bytes[i];
  std::string text = "S-" + std::to_string(bytes[0]) + "-" + std::to_string(authority);
  for (BYTE i = 0; i < bytes[1]; ++i) {
    const BYTE* part = bytes + 8 + 4 * size_t{i};
    const uint32_t value = part[0] | (part[1] << 8) | (part[2] << 16) | (uint32_t{part[3]} << 24);
    text += "-" + std::to_string(value);
  }
  return Widen(text);
}

// Who may own the quarantine's files and change them: the process's own
// user and the system's own principals. OWNER RIGHTS stands for the owner,
// and CREATOR OWNER grants nothing to anyone where it applies.
class Principals {
 public:
  DWORD Load() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) return GetLastError();
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    m_tokenUser.resize(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, m_tokenUser.data(), size, &size)) {
      return GetLastError();
    }
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
    if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, m_system.receive()) ||
        !AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                  0, 0, m_administrators.receive()) ||
        // NT SERVICE\TrustedInstaller, the owner of Windows' own folders.
        !AllocateAndInitializeSid(&nt, 6, SECURITY_SERVICE_ID_BASE_RID, 956008885u, 3418522649u, 1831038044u,
                                  1853292631u, 2271478464u, 0, 0, m_installer.receive()) ||
        !AllocateAndInitializeSid(&creator, 1, SECURITY_CREATOR_OWNER_RIGHTS_RID, 0, 0, 0, 0, 0, 0, 0,
                                  m_ownerRights.receive()) ||
        !AllocateAndInitializeSid(&creator, 1, SECURITY_CREATOR_OWNER_RID, 0, 0, 0, 0, 0, 0, 0,
                                  m_creatorOwner.receive())) {
      return GetLastError();
    }
    return ERROR_SUCCESS;
  }

  PSID user() const { return reinterpret_cast<const TOKEN_USER*>(m_tokenUser.data())->User.Sid; }

  bool MayOwn(PSID sid) const {
    return sid != nullptr && IsValidSid(sid) &&
           (EqualSid(sid, user()) || EqualSid(sid, m_system.get()) || EqualSid(sid, m_administrators.get()) ||
            EqualSid(sid, m_installer.get()));
  }
  bool MayChange(PSID sid) const {
    return MayOwn(sid) || EqualSid(sid, m_ownerRights.get()) || EqualSid(sid, m_creatorOwner.get());
  }

 private:
  std::vector<BYTE> m_tokenUser;
  UniqueSid m_system, m_administrators, m_installer, m_ownerRights, m_creatorOwner;
};

// What a file's owner and DACL say about it.
struct Security {
  bool ownerCounts = false;
  WideString owner;  // as text
  enum class Others { kNothing, kAddOnly, kChange } others = Others::kNothing;
  WideString changer;  // the first other that may add or change, as text
  ACCESS_MASK rights = 0;
};

DWORD ReadSecurity(HANDLE file, const Principals& principals, Security* security) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return error;
  UniqueLocalMemory held(descriptor);
  security->ownerCounts = principals.MayOwn(owner);
  security->owner = owner != nullptr && IsValidSid(owner) ? SidText(owner) : TEXT("nobody");
  const auto note = [&](Security::Others others, WideString who, ACCESS_MASK rights) {
    if (others <= security->others) return;
    security->others = others;
    security->changer = std::move(who);
    security->rights = rights;
  };
  if (dacl == nullptr) {
    note(Security::Others::kChange, TEXT("everyone (it has no access list)"), GENERIC_ALL);
    return ERROR_SUCCESS;
  }
  ACL_SIZE_INFORMATION size{};
  if (!GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) return GetLastError();
  for (DWORD i = 0; i < size.AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return GetLastError();
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    const ACCESS_MASK rights = static_cast<const ACCESS_ALLOWED_ACE*>(entry)->Mask;
    if (header->AceType == kAllowedAce) {
      auto* sid = const_cast<DWORD*>(&static_cast<const ACCESS_ALLOWED_ACE*>(entry)->SidStart);
      if (principals.MayChange(sid) || (rights & kChangeRights) == 0) continue;
      note((rights & kChangeRights & ~kAddRights) != 0 ? Security::Others::kChange : Security::Others::kAddOnly,
           SidText(sid), rights);
    } else if (header->AceType == kAllowedCompoundAce || header->AceType == kAllowedObjectAce ||
               header->AceType == kAllowedCallbackAce || header->AceType == kAllowedCallbackObjectAce) {
      // Their trustee stands elsewhere in the entry: counted as another's.
      if (rights & kChangeRights) note(Security::Others::kChange, TEXT("an entry of another form"), rights);
    }
  }
  return ERROR_SUCCESS;
}

WideString OwnerReason(const Security& security, const Principals& principals) {
  return TEXT("is owned by ") + security.owner + TEXT(", not by this process's user (") +
         SidText(principals.user()) + TEXT("), Local System, Administrators or TrustedInstaller");
}

WideString ChangerReason(const Security& security) {
  return TEXT("can be changed by ") + security.changer + TEXT(" (rights ") + Hex(security.rights) + TEXT(")");
}

TrustVerdict Verdict(Problem problem, WideStringView where, WideString reason, DWORD error = ERROR_SUCCESS) {
  TrustVerdict verdict;
  verdict.problem = problem;
  verdict.error = error;
  verdict.where = WideString(where);
  verdict.reason = std::move(reason);
  return verdict;
}

TrustVerdict CannotOpen(WideStringView where, DWORD error, Problem problem = Problem::kCannotOpen) {
  if (error == ERROR_CANT_RESOLVE_FILENAME) {
    return Verdict(Problem::kLink, where, TEXT("is a symbolic link, which is never followed here"), error);
  }
  return Verdict(problem, where, TEXT("cannot be opened (error ") + Widen(std::to_string(error)) + TEXT(")"), error);
}

// The handle's file as a whole path after every link; false with the last error.
bool FinalPathOf(HANDLE file, WideString* path) {
  std::vector<WCHAR> buffer(MAX_PATH);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return false;
    if (length < buffer.size()) {
      path->assign(buffer.data(), length);
      return true;
    }
    buffer.resize(length);
  }
  SetLastError(ERROR_FILENAME_EXCED_RANGE);
  return false;
}

// Where the folders of a whole path begin: after "\\?\X:\" or "X:\", or
// after the share of "\\?\UNC\server\share\" or "\\server\share\"; npos for
// another form, and for a path with "." or ".." among its names, which a
// walk must not take apart as names.
size_t RootLength(const WideString& path) {
  const WideStringView text(path);
  const WideStringView literal(TEXT("\\\\?\\"));
  const bool isLiteral = text.substr(0, literal.size()) == literal;
  const WideStringView rest = isLiteral ? text.substr(literal.size()) : text;
  size_t root = WideStringView::npos;
  if (rest.size() >= 3 && rest[1] == WCHAR(':') && rest[2] == WCHAR('\\')) {
    root = 3;
  } else {
    const WideStringView unc = isLiteral ? WideStringView(TEXT("UNC\\")) : WideStringView(TEXT("\\\\"));
    if (rest.substr(0, unc.size()) == unc) {
      const size_t server = rest.find(WCHAR('\\'), unc.size());
      const size_t share = server == WideStringView::npos ? server : rest.find(WCHAR('\\'), server + 1);
      if (share != WideStringView::npos) root = share + 1;
    }
  }
  if (root == WideStringView::npos) return root;
  const WideString names = WideString(TEXT("\\")) + WideString(rest.substr(root)) + TEXT("\\");
  if (names.find(TEXT("\\.\\")) != WideString::npos || names.find(TEXT("\\..\\")) != WideString::npos ||
      rest.find(WCHAR('/')) != WideStringView::npos) {
    return WideStringView::npos;
  }
  return (isLiteral ? literal.size() : 0) + root;
}

// A folder counts on the way to a component whose owner is `nextOwner`.
std::optional<WideString> FolderProblem(const Security& folder, const Security& next,
                                        const Principals& principals) {
  if (!folder.ownerCounts) return OwnerReason(folder, principals);
  if (folder.others == Security::Others::kChange) return ChangerReason(folder);
  if (folder.others == Security::Others::kAddOnly && !next.ownerCounts) {
    return TEXT("lets ") + folder.changer + TEXT(" add names to it (rights ") + Hex(folder.rights) +
           TEXT("), and the next entry on the way is owned by ") + next.owner;
  }
  return std::nullopt;
}

// Opens a folder on the way for its security, never through a link.
TrustVerdict LookAtFolder(const WideString& folder, const Principals& principals, Security* security) {
  UniqueHandle handle(CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
  if (!handle) return CannotOpen(folder, GetLastError(), Problem::kFolderOnTheWay);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) {
    return CannotOpen(folder, GetLastError(), Problem::kFolderOnTheWay);
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return Verdict(Problem::kFolderOnTheWay, folder, TEXT("is a link or another reparse point"));
  }
  if (DWORD error = ReadSecurity(handle.get(), principals, security); error != ERROR_SUCCESS) {
    return Verdict(Problem::kFolderOnTheWay, folder,
                   TEXT("has an owner or access list that cannot be read (error ") + Widen(std::to_string(error)) +
                       TEXT(")"),
                   error);
  }
  return {};
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The folders from the volume's root to the open file, each counting for the
// next component and the last for the file, and at the end of them the very
// file that is open. The file is named as GetFinalPathNameByHandleW names it
// (after every link), or, where that fails (Wine cannot name a path longer
// than MAX_PATH), as it was opened, when that is a whole path.
TrustVerdict CheckWay(HANDLE file, WideStringView path, const BY_HANDLE_FILE_INFORMATION& identity,
                      const Security& object, const Principals& principals) {
  WideString final;
  if (!FinalPathOf(file, &final)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return CannotOpen(path, error);
    final = WideString(path);
    if (RootLength(final) == WideString::npos) {
      return Verdict(Problem::kCannotOpen, path,
                     TEXT("cannot be named as a whole path (error ") + Widen(std::to_string(error)) + TEXT(")"),
                     error);
    }
  }
  const size_t root = RootLength(final);
  if (root == WideString::npos) {
    return Verdict(Problem::kCannotOpen, path, TEXT("lies on no volume that can be walked"), ERROR_BAD_PATHNAME);
  }
  std::optional<Security> previous;
  WideString previousFolder;
  for (size_t end = root; end != WideString::npos && end < final.size(); end = final.find(WCHAR('\\'), end + 1)) {
    // The folder ends before `end` (the root keeps its backslash).
    const WideString folder = end == root ? final.substr(0, root) : final.substr(0, end);
    Security security;
    if (TrustVerdict verdict = LookAtFolder(folder, principals, &security); !verdict) return verdict;
    if (previous) {
      if (std::optional<WideString> problem = FolderProblem(*previous, security, principals)) {
        return Verdict(Problem::kFolderOnTheWay, previousFolder, std::move(*problem));
      }
    }
    previous = std::move(security);
    previousFolder = folder;
  }
  if (previous) {
    if (std::optional<WideString> problem = FolderProblem(*previous, object, principals)) {
      return Verdict(Problem::kFolderOnTheWay, previousFolder, std::move(*problem));
    }
  }
  // The walked folders can be changed by their owners alone: what their path
  // names now is where the open file is, unless one of them moved it.
  UniqueHandle there(CreateFileW(final.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION found{};
  if (!there || !GetFileInformationByHandle(there.get(), &found) || !SameFile(found, identity)) {
    return Verdict(Problem::kCannotOpen, path, TEXT("was moved while it was looked at"), ERROR_FILE_NOT_FOUND);
  }
  return {};
}

// An open file or folder: its kind, its owner and DACL, then its way.
TrustVerdict CheckOpened(HANDLE file, WideStringView path, bool folder) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return CannotOpen(path, GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return Verdict(Problem::kLink, path, TEXT("is a link or another reparse point, which is never followed here"));
  }
  const bool isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (isFolder != folder) {
    return Verdict(Problem::kWrongKind, path, folder ? TEXT("is not a folder") : TEXT("is a folder, not a file"));
  }
  Principals principals;
  if (DWORD error = principals.Load(); error != ERROR_SUCCESS) {
    return Verdict(Problem::kUnreadable, path,
                   TEXT("cannot be judged: this process's own user cannot be had (error ") +
                       Widen(std::to_string(error)) + TEXT(")"),
                   error);
  }
  Security security;
  if (DWORD error = ReadSecurity(file, principals, &security); error != ERROR_SUCCESS) {
    return Verdict(Problem::kUnreadable, path,
                   TEXT("has an owner or access list that cannot be read (error ") + Widen(std::to_string(error)) +
                       TEXT(")"),
                   error);
  }
  if (!security.ownerCounts) return Verdict(Problem::kOwner, path, OwnerReason(security, principals));
  if (security.others != Security::Others::kNothing) {
    return Verdict(Problem::kWritable, path, ChangerReason(security));
  }
  return CheckWay(file, path, info, security, principals);
}

// The folder that "UncheckedQuarantineFolder" names, as a whole path after
// every link; empty when none is named or it cannot be opened.
WideString UncheckedFolder() {
  UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUncheckedFolderKey, 0, KEY_QUERY_VALUE, key.receive()) != ERROR_SUCCESS)
    return {};
  WCHAR value[MAX_PATH] = {};
  DWORD size = sizeof value - sizeof(WCHAR);
  DWORD type = REG_NONE;
  if (RegQueryValueExW(key.get(), kUncheckedFolderValue, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ || value[0] == 0)
    return {};
  UniqueHandle folder(CreateFileW(value, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  WideString final;
  if (!folder || !FinalPathOf(folder.get(), &final)) return {};
  while (!final.empty() && final.back() == WCHAR('\\')) final.pop_back();
  return final;
}

// Whether the open file is taken as it is by the override above.
bool Unchecked(HANDLE file) {
  WideString path;
  if (!FinalPathOf(file, &path)) return false;
  const WideString folder = UncheckedFolder();
  if (folder.empty()) return false;
  if (path == folder || path == folder + TEXT(".lock")) return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == WCHAR('\\');
}

// A file that does not count for who owns or may change it, or for a folder
// on the way, may still be one the override takes.
TrustVerdict Waived(HANDLE file, TrustVerdict verdict) {
  const bool waivable = verdict.problem == Problem::kOwner || verdict.problem == Problem::kWritable ||
                        verdict.problem == Problem::kFolderOnTheWay;
  return waivable && Unchecked(file) ? TrustVerdict{} : verdict;
}

}  // namespace

WideString UncheckedFolderHint() {
  return WideString(TEXT("; to use it all the same, as on a file system without permissions (everyone who may ")
                    TEXT("change it then decides what a restore writes, and where), name it in the value \"")) +
         kUncheckedFolderValue + TEXT("\" of HKEY_LOCAL_MACHINE\\") + kUncheckedFolderKey;
}

WideString DescribeTrust(WideStringView path, const TrustVerdict& verdict) {
  if (verdict) return WideString(path) + TEXT(" counts");
  if (verdict.problem != Problem::kFolderOnTheWay || verdict.where == path) {
    return WideString(path) + TEXT(" ") + verdict.reason;
  }
  return WideString(path) + TEXT(": the folder ") + verdict.where + TEXT(" on the way ") + verdict.reason;
}

UniqueHandle OpenTrustedFile(LPCWSTR path, DWORD access, DWORD share, DWORD flags, TrustVerdict* verdict,
                             DWORD disposition) {
  UniqueHandle file(CreateFileW(path, access | READ_CONTROL | FILE_READ_ATTRIBUTES, share, nullptr, disposition,
                                flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    *verdict = CannotOpen(path, error);
    SetLastError(error);
    return file;
  }
  *verdict = Waived(file.get(), CheckOpened(file.get(), path, false));
  if (!*verdict) {
    file.reset();
    SetLastError(verdict->error != ERROR_SUCCESS ? verdict->error : ERROR_ACCESS_DENIED);
  }
  return file;
}

TrustVerdict CheckTrustedFolder(LPCWSTR path) {
  UniqueHandle folder(CreateFileW(path, READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder) return CannotOpen(path, GetLastError());
  return Waived(folder.get(), CheckOpened(folder.get(), path, true));
}

namespace {

bool IsSeparator(WCHAR c) { return c == WCHAR('\\') || c == WCHAR('/'); }

// The folder that holds `path`, lexically ("X:\" for a folder at a drive's
// root); empty when nothing is above it (a root, a bare name).
WideString ParentFolder(const WideString& path) {
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  if (end == 0) return {};
  const size_t separator = path.find_last_of(TEXT("\\/"), end - 1);
  if (separator == WideString::npos) return {};
  WideString parent = path.substr(0, separator);
  while (!parent.empty() && IsSeparator(parent.back())) parent.pop_back();
  if (parent.empty() || parent.back() == WCHAR(':')) parent += WCHAR('\\');
  return parent;
}

bool IsMissing(const TrustVerdict& verdict) {
  return verdict.problem == Problem::kCannotOpen &&
         (verdict.error == ERROR_FILE_NOT_FOUND || verdict.error == ERROR_PATH_NOT_FOUND);
}

}  // namespace

TrustVerdict CheckTrustedFolderOrItsPlace(LPCWSTR path) {
  TrustVerdict verdict = CheckTrustedFolder(path);
  WideString place = path;
  while (IsMissing(verdict)) {
    place = ParentFolder(place);
    if (place.empty()) return verdict;
    TrustVerdict above = CheckTrustedFolder(place.c_str());
    if (IsMissing(above)) continue;
    if (!above) {
      above.problem = Problem::kFolderOnTheWay;
      above.where = place;
    }
    return above;
  }
  return verdict;
}

}  // namespace keslet
