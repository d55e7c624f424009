// Real Linux conditions for the Linux-only tests: a small tmpfs that fills up
// (or is read-only), and the text of a file's POSIX access list.
#pragma once

#include <sys/acl.h>
#include <sys/mount.h>

#include <acl/libacl.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace keslet::testing {

// A tmpfs of `size` mounted on a temporary directory of its own, detached when
// the test ends. Mounting needs CAP_SYS_ADMIN: check mounted() and skip.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const char* size = "16k", unsigned long flags = 0) {
    std::string options = std::string("size=") + size + ",mode=0755";
    m_mounted = mount("keslet-test", m_dir.native().c_str(), "tmpfs", MS_NOSUID | MS_NODEV | flags,
                      options.c_str()) == 0;
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  ~SmallTmpfs() {
    if (m_mounted) umount2(m_dir.native().c_str(), MNT_DETACH);
  }

  bool mounted() const { return m_mounted; }
  const TempDir& dir() const { return m_dir; }

 private:
  TempDir m_dir;
  bool m_mounted = false;
};

// The access list (ACL_TYPE_ACCESS) or default list (ACL_TYPE_DEFAULT) of
// `path` in short text form, e.g. "user::rwx,group::r-x,group:users:rwx,...".
inline std::string AclText(const std::filesystem::path& path, acl_type_t type) {
  acl_t acl = acl_get_file(path.c_str(), type);
  if (acl == nullptr) return "error " + std::to_string(errno);
  char* text = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE);
  std::string result = text != nullptr ? text : "";
  acl_free(text);
  acl_free(acl);
  return result;
}

}  // namespace keslet::testing
