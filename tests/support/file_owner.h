// Linux-only tests: who owns a file, to check whose identity created it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <ostream>

namespace keslet::testing {

struct Owner {
  uid_t uid;
  gid_t gid;
  bool operator==(const Owner&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Owner& owner) {
  return os << owner.uid << ':' << owner.gid;
}

// -1:-1 when there is no such file.
inline Owner OwnerOf(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
  return {st.st_uid, st.st_gid};
}

}  // namespace keslet::testing
