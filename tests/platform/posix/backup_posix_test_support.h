// Linux files with everything a backup stream carries, made and inspected
// with Linux's own calls (not the stand-in's): extended attributes of every
// namespace, POSIX ACLs, owner, group and the special mode bits.
#pragma once

#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/platform/backup_test_support.h"
#include "tests/support/file_helpers.h"
#include "tests/support/linux_conditions.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_process.h"

namespace keslet::testing {

// An owner and a group that are neither root nor the tests' nobody.
inline constexpr uid_t kOtherUid = 1234;
inline constexpr gid_t kOtherGid = 5678;

inline bool SetXattr(const std::filesystem::path& path, const std::string& name,
                     const std::string& value) {
  return setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

inline std::optional<std::string> GetXattr(const std::filesystem::path& path,
                                           const std::string& name) {
  ssize_t size = getxattr(path.c_str(), name.c_str(), nullptr, 0);
  if (size < 0) return std::nullopt;
  std::string value(static_cast<size_t>(size), '\0');
  size = getxattr(path.c_str(), name.c_str(), value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(static_cast<size_t>(size));
  return value;
}

// Every attribute of the file with its value, ACLs included.
inline std::map<std::string, std::string> AllXattrs(const std::filesystem::path& path) {
  std::map<std::string, std::string> all;
  std::string list(65536, '\0');
  ssize_t size = listxattr(path.c_str(), list.data(), list.size());
  if (size < 0) return all;
  list.resize(static_cast<size_t>(size));
  for (size_t start = 0; start < list.size();) {
    std::string name = list.c_str() + start;
    start += name.size() + 1;
    all[name] = GetXattr(path, name).value_or("<gone>");
  }
  return all;
}

inline bool SetAcl(const std::filesystem::path& path, acl_type_t type, const char* text) {
  acl_t acl = acl_from_text(text);
  if (acl == nullptr) return false;
  const bool set = acl_set_file(path.c_str(), type, acl) == 0;
  acl_free(acl);
  return set;
}

inline struct stat StatOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

// A version 2 file capability granting cap_net_raw (13) permitted and
// effective: the value Linux stores as security.capability.
inline std::string NetRawCapability() {
  std::string value;
  PutLittleEndian(value, 0x02000000 | 0x1, 4);  // VFS_CAP_REVISION_2, effective
  PutLittleEndian(value, 1u << 13, 4);          // permitted, low word
  PutLittleEndian(value, 0, 4);                 // inheritable, low word
  PutLittleEndian(value, 0, 4);                 // permitted, high word
  PutLittleEndian(value, 0, 4);                 // inheritable, high word
  return value;
}

// What a file looks like to Linux, to compare a restored file with its
// original.
struct LinuxFileFacts {
  uid_t owner;
  gid_t group;
  mode_t mode;
  std::string contents;
  std::map<std::string, std::string> attributes;
  bool operator==(const LinuxFileFacts&) const = default;
};

inline LinuxFileFacts FactsOf(const std::filesystem::path& path) {
  struct stat status = StatOf(path);
  LinuxFileFacts facts{status.st_uid, status.st_gid, status.st_mode & 07777, "", AllXattrs(path)};
  if (S_ISREG(status.st_mode)) facts.contents = ReadWholeFile(path);
  return facts;
}

inline void PrintTo(const LinuxFileFacts& facts, std::ostream* out) {
  *out << "owner " << facts.owner << " group " << facts.group << " mode 0" << std::oct << facts.mode
       << std::dec << ", " << facts.contents.size() << " bytes, attributes";
  for (const auto& [name, value] : facts.attributes)
    *out << " " << name << "(" << value.size() << ")";
}

// A regular file with all that a backup carries: `contents`, two user.*
// attributes with stream names, two without (':' and a byte that is not
// UTF-8), a security.* and a trusted.* attribute, an access ACL with named
// user and group entries, another owner and group, and setuid, setgid and
// sticky. Needs root (CAP_SYS_ADMIN for trusted.*, CAP_CHOWN).
inline void MakeRichFile(const std::filesystem::path& path, const std::string& contents) {
  WriteWholeFile(path, contents);
  ASSERT_TRUE(SetXattr(path, "user.b", "second"));
  ASSERT_TRUE(SetXattr(path, "user.a", std::string("first\0value", 11)));
  ASSERT_TRUE(SetXattr(path, "user.a:b", "a colon, which no stream name holds as it is"));
  ASSERT_TRUE(SetXattr(path, "user.\xff", "a byte that is not UTF-8"));
  ASSERT_TRUE(SetXattr(path, "security.keslet", "security value"));
  ASSERT_TRUE(SetXattr(path, "trusted.keslet", "trusted value"));
  ASSERT_TRUE(SetAcl(path, ACL_TYPE_ACCESS, "u::rwx,u:65534:rw-,g::r-x,g:65534:r--,m::rwx,o::r--"));
  ASSERT_EQ(chown(path.c_str(), kOtherUid, kOtherGid), 0);
  ASSERT_EQ(chmod(path.c_str(), 07754), 0);
}

// The access a restore target is opened with when it may take security.
inline constexpr DWORD kRestoreAccess = GENERIC_WRITE | WRITE_OWNER | WRITE_DAC;

inline UniqueHandle OpenBackupSource(const WideString& path) {
  return OpenFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
}

inline UniqueHandle OpenRestoreTarget(const WideString& path, DWORD access = kRestoreAccess,
                                      DWORD disposition = CREATE_NEW) {
  return OpenFile(path, access, 0, disposition, FILE_FLAG_BACKUP_SEMANTICS);
}

}  // namespace keslet::testing
