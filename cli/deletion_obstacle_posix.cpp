#include "cli/deletion_obstacle.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "cli/quoted_text.h"

namespace keslet::cli {
namespace {

// The folder that holds `path`, whose entry a deletion removes.
std::string ParentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ThisUser() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const uid_t uid = geteuid();
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return Quoted(found->pw_name);
  }
  return "with uid " + std::to_string(uid);
}

bool Facts(const std::string& path, struct statx& facts) {
  return statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
               STATX_TYPE | STATX_MODE | STATX_UID, &facts) == 0;
}

// "immutable (chattr +i)" or "append-only (chattr +a)": the flags that keep
// even root from deleting a file or a name in a folder.
std::optional<std::string> Unchangeable(const struct statx& facts) {
  const auto flag = [&](uint64_t attribute) {
    return (facts.stx_attributes_mask & attribute) != 0 && (facts.stx_attributes & attribute) != 0;
  };
  if (flag(STATX_ATTR_IMMUTABLE)) return "immutable (chattr +i)";
  if (flag(STATX_ATTR_APPEND)) return "append-only (chattr +a)";
  return std::nullopt;
}

}  // namespace

bool OnReadOnlyVolume(const std::string& path) {
  // A folder that could not be made: the volume of the nearest one above it.
  std::string folder = path;
  struct statvfs volume {};
  while (statvfs(folder.c_str(), &volume) != 0) {
    if (errno != ENOENT || folder == "/" || folder == ".") return false;
    folder = ParentFolder(folder);
  }
  return (volume.f_flag & ST_RDONLY) != 0;
}

std::optional<std::string> DeletionObstacle(const std::string& path) {
  const std::string folder = ParentFolder(path);
  struct statvfs volume {};
  if (statvfs(folder.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
    return "its file system is mounted read-only";
  }
  struct statx file {}, directory {};
  if (!Facts(path, file) || !Facts(folder, directory)) return std::nullopt;
  if (std::optional<std::string> flag = Unchangeable(file)) return "it is " + *flag;
  if (std::optional<std::string> flag = Unchangeable(directory)) {
    return "its folder " + Quoted(folder) + " is " + *flag;
  }
  // Deleting a name needs write and search permission on its folder, and in
  // a sticky folder (/tmp) the file's or the folder's ownership as well.
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return "user " + ThisUser() + " may not delete files in " + Quoted(folder);
  }
  const uid_t uid = geteuid();
  if (uid == 0) return std::nullopt;
  if ((directory.stx_mode & S_ISVTX) != 0 && uid != file.stx_uid && uid != directory.stx_uid) {
    return "the file belongs to another user, and in the sticky folder " + Quoted(folder) +
           " only its owner may delete it, not user " + ThisUser();
  }
  // The library makes a read-only file writable before it deletes it, as
  // Windows needs; only the file's owner may.
  if ((file.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 && uid != file.stx_uid) {
    return "it is read-only and belongs to another user, so user " + ThisUser() + " may not make it writable";
  }
  return std::nullopt;
}

}  // namespace keslet::cli
