#include "platform/posix/link_safe_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <string_view>

#include "platform/posix/posix_path.h"
#include "platform/posix/trusted_files.h"
#include "platform/posix/unique_fd.h"

namespace keslet::posix {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

UniqueFd OpenRoot(bool absolute) {
  return UniqueFd(RetryOnEintr(
      [&] { return open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
}

// The folder that `folders` names, walked one component at a time from
// `start`; invalid with errno set when it cannot be reached.
UniqueFd WalkFolders(UniqueFd start, std::deque<std::string> folders) {
  UniqueFd current = std::move(start);
  int links = 0;
  while (current && !folders.empty()) {
    const std::string name = std::move(folders.front());
    folders.pop_front();
    UniqueFd next(RetryOnEintr(
        [&] { return openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    if (!next) return next;
    struct stat status {};
    if (fstat(next.get(), &status) != 0) return UniqueFd();
    if (S_ISDIR(status.st_mode)) {
      current = std::move(next);
      continue;
    }
    if (!S_ISLNK(status.st_mode)) {
      errno = ENOTDIR;
      return UniqueFd();
    }
    if (!IsTrustedOwner(status.st_uid) || ++links > kMostLinks) {
      errno = ELOOP;
      return UniqueFd();
    }
    // The link read is the one whose owner was looked at: it is held open.
    char target[PATH_MAX];
    ssize_t length = readlinkat(next.get(), "", target, sizeof target);
    if (length < 0) return UniqueFd();
    if (static_cast<size_t>(length) == sizeof target) {
      errno = ENAMETOOLONG;
      return UniqueFd();
    }
    const std::string_view text(target, static_cast<size_t>(length));
    AddWalkComponents(text, &folders, true);
    if (!text.empty() && text.front() == '/') current = OpenRoot(true);
  }
  return current;
}

}  // namespace

int OpenWithoutPlantedLinks(const std::string& path, int flags, mode_t mode) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::deque<std::string> folders;
  if (slash != std::string::npos) {
    AddWalkComponents(std::string_view(path).substr(0, slash), &folders, false);
  }
  UniqueFd folder = WalkFolders(OpenRoot(path.front() == '/'), std::move(folders));
  if (!folder) return -1;
  // A path that ends in a separator or a dot names the folder itself.
  const char* last = name.empty() ? "." : name.c_str();
  return RetryOnEintr([&] { return openat(folder.get(), last, flags | O_NOFOLLOW, mode); });
}

}  // namespace keslet::posix
