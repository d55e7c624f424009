#include "platform/posix/link_safe_open.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

#include "platform/posix/posix_path.h"
#include "platform/posix/trusted_files.h"

namespace keslet::posix {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

// No one but root and the process's user can add, remove or rename a name
// in the directory: they own it and no one else may write it, or it is
// sticky, so that others cannot touch the names they do not own.
bool OnlyMachineChangesNames(const struct stat& directory) {
  if (!IsTrustedOwner(directory.st_uid)) return false;
  return (directory.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (directory.st_mode & S_ISVTX) != 0;
}

bool MayFollow(const struct stat& directory, const struct stat& link) {
  return IsTrustedOwner(link.st_uid) && OnlyMachineChangesNames(directory);
}

std::deque<std::string> ComponentsOf(std::string_view path) {
  std::deque<std::string> parts;
  AddWalkComponents(path, &parts, false);
  return parts;
}

struct Level {
  UniqueFd fd;
  struct stat status {};
};

int OpenStart(bool absolute, std::vector<Level>* levels) {
  Level start;
  start.fd.reset(RetryOnEintr(
      [&] { return open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  if (!start.fd || fstat(start.fd.get(), &start.status) != 0) return errno;
  levels->clear();
  levels->push_back(std::move(start));
  return 0;
}

// Walks `folders` from the start, one component at a time, and leaves the
// directory they name last in `levels`.
int WalkFolders(bool absolute, std::deque<std::string> folders, std::vector<Level>* levels) {
  if (int error = OpenStart(absolute, levels); error != 0) return error;
  int links = 0;
  while (!folders.empty()) {
    const std::string name = std::move(folders.front());
    folders.pop_front();
    if (name == "..") {
      // The kernel's ".." of a directory: its parent, never above the start.
      if (levels->size() > 1) {
        levels->pop_back();
      } else {
        Level up;
        up.fd.reset(RetryOnEintr(
            [&] { return openat(levels->back().fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
        if (!up.fd || fstat(up.fd.get(), &up.status) != 0) return errno;
        levels->back() = std::move(up);
      }
      continue;
    }
    Level next;
    next.fd.reset(RetryOnEintr([&] {
      return openat(levels->back().fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!next.fd || fstat(next.fd.get(), &next.status) != 0) return errno;
    if (S_ISDIR(next.status.st_mode)) {
      levels->push_back(std::move(next));
      continue;
    }
    if (!S_ISLNK(next.status.st_mode)) return ENOTDIR;
    if (!MayFollow(levels->back().status, next.status) || ++links > kMostLinks) return ELOOP;
    // The link read is the one whose owner and directory were looked at: it
    // is held open.
    char target[PATH_MAX];
    const ssize_t length = readlinkat(next.fd.get(), "", target, sizeof target);
    if (length < 0) return errno;
    if (static_cast<size_t>(length) == sizeof target) return ENAMETOOLONG;
    const std::string_view text(target, static_cast<size_t>(length));
    std::deque<std::string> replaced = ComponentsOf(text);
    folders.insert(folders.begin(), replaced.begin(), replaced.end());
    if (!text.empty() && text.front() == '/') {
      if (int error = OpenStart(true, levels); error != 0) return error;
    }
  }
  return 0;
}

// One system call for the common case, a path without any link on the way;
// false when the kernel cannot say (no openat2, or a link to look at).
std::atomic<bool> gNoOpenat2{false};

bool PinWithoutLinks(const std::string& folder, UniqueFd* directory, int* error) {
  if (gNoOpenat2.load(std::memory_order_relaxed)) return false;
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = RetryOnEintr(
      [&] { return syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how); });
  if (fd >= 0) {
    directory->reset(static_cast<int>(fd));
    *error = 0;
    return true;
  }
  if (errno == ENOSYS || errno == EPERM || errno == E2BIG || errno == EINVAL) {
    // An older kernel, or a sandbox that filters the call: walk instead.
    if (errno != EPERM) gNoOpenat2.store(true, std::memory_order_relaxed);
    return false;
  }
  if (errno == ELOOP || errno == EXDEV || errno == EAGAIN) return false;  // a link on the way
  *error = errno;
  return true;
}

}  // namespace

int PinLastComponent(std::string_view path, PinnedName* pinned) {
  if (path.empty()) return ENOENT;
  std::deque<std::string> folders = ComponentsOf(path);
  const bool namesFolder = path.back() == '/' || folders.empty() || folders.back() == "..";
  std::string name = ".";
  if (!namesFolder) {
    name = std::move(folders.back());
    folders.pop_back();
  }
  const bool absolute = path.front() == '/';

  std::string folder = absolute ? "/" : ".";
  for (const std::string& component : folders) {
    if (folder.back() != '/') folder += '/';
    folder += component;
  }
  int error = 0;
  UniqueFd directory;
  if (!PinWithoutLinks(folder, &directory, &error)) {
    std::vector<Level> levels;
    error = WalkFolders(absolute, std::move(folders), &levels);
    if (error == 0) directory = std::move(levels.back().fd);
  }
  if (error != 0) return error;
  pinned->directory = std::move(directory);
  pinned->name = std::move(name);
  return 0;
}

int OpenWithoutPlantedLinks(const std::string& path, int flags, mode_t mode) {
  PinnedName pinned;
  if (int error = PinLastComponent(path, &pinned); error != 0) {
    errno = error;
    return -1;
  }
  return RetryOnEintr([&] {
    return openat(pinned.directory.get(), pinned.name.c_str(), flags | O_NOFOLLOW, mode);
  });
}

}  // namespace keslet::posix
