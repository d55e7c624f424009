#include "platform/posix/prefix.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/posix/directory_sync.h"
#include "platform/posix/impersonation.h"
#include "platform/posix/unique_fd.h"

namespace keslet::posix {
namespace {

// An unset variable and an empty one mean the same, as the XDG base directory
// rules have it.
const char* NonEmptyEnv(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// A service started without HOME still has a home in the user database.
std::string HomeFromUserDatabase() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return {};
  }
  return found->pw_dir;
}

constexpr mode_t kPrefixFolderMode = 0700;

// `path` as a folder, made with the missing folders above it.
int MakeFolders(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  if (std::string parent = ParentDirectory(path); parent != path && parent != ".") {
    if (int error = MakeFolders(parent); error != 0) return error;
  }
  if (RetryOnEintr([&] { return mkdir(path.c_str(), kPrefixFolderMode); }) == 0) return 0;
  // Made by another caller meanwhile: as good, when it is a folder.
  if (errno == EEXIST && stat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
  return errno;
}

}  // namespace

std::string PrefixDirectory() {
  if (const char* prefix = NonEmptyEnv("KESLET_PREFIX")) return prefix;
  // The base directory rules ignore a relative XDG_DATA_HOME.
  const char* data = NonEmptyEnv("XDG_DATA_HOME");
  if (data != nullptr && *data == '/') return std::string(data) + "/keslet";
  std::string home = NonEmptyEnv("HOME") != nullptr ? NonEmptyEnv("HOME") : HomeFromUserDatabase();
  // No home at all: relative to the working directory, rather than a path
  // that would land at the file system root.
  if (home.empty()) return ".local/share/keslet";
  return home + "/.local/share/keslet";
}

int MakePrefixDirectory(std::string_view relative) {
  ScopedOwnFileIdentity ownIdentity;
  std::string folder = relative.empty() ? PrefixDirectory() : PrefixPath(relative);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return MakeFolders(folder);
}

std::string PrefixPath(std::string_view name) {
  std::string path = PrefixDirectory();
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace keslet::posix
