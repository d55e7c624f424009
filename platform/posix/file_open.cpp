#include "platform/posix/file_open.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/attribute_mode.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_object.h"
#include "platform/posix/pinned_path.h"

namespace keslet::posix {
namespace {

// Another process making and removing the name as fast as this one looks at
// it could keep an open going round for ever; this many rounds are plenty
// for any honest race.
constexpr int kReachAttempts = 16;

int OpenName(const PinnedName& place, int flags, mode_t mode = 0) {
  return RetryOnEintr(
      [&] { return ::openat(place.directory.get(), place.name.c_str(), flags, mode); });
}

// A failure at the last component: its directory is pinned, so ENOENT
// means the file alone is missing.
std::optional<FileNode> FailedNode(int error) {
  FailFromErrno(error, ErrnoContext::CreateFile);
  return std::nullopt;
}

std::optional<FileNode> FailedWith(DWORD error) {
  Fail(error);
  return std::nullopt;
}

// A file this open has just made, open for data already.
std::optional<FileNode> MadeNode(PinnedName place, UniqueFd fd, bool replacedLink) {
  FileNode node;
  if (fstat(fd.get(), &node.status) != 0) return FailedNode(errno);
  node.place = std::move(place);
  node.fd = std::move(fd);
  node.created = true;
  node.existed = replacedLink;
  return node;
}

// Opens the checked node again for data. /proc/self/fd reaches the very
// inode behind the O_PATH descriptor, whatever has happened to the name since.
int ReopenNode(const FileNode& node, int flags) {
  const std::string self = "/proc/self/fd/" + std::to_string(node.fd.get());
  int fd = RetryOnEintr([&] { return ::open(self.c_str(), flags); });
  if (fd >= 0 || errno != ENOENT) return fd;
  // No /proc: the name once more, in the directory that was pinned, not
  // through a link and without waiting, and only while it still names the
  // node that was checked.
  UniqueFd again(OpenName(node.place, flags | O_NOFOLLOW | O_NONBLOCK));
  if (!again) return -1;
  struct stat now {};
  if (fstat(again.get(), &now) != 0) return -1;
  if (now.st_dev != node.status.st_dev || now.st_ino != node.status.st_ino) {
    errno = EBUSY;  // another process changed the name meanwhile
    return -1;
  }
  if (fcntl(again.get(), F_SETFL, fcntl(again.get(), F_GETFL) & ~O_NONBLOCK) != 0) return -1;
  return again.release();
}

}  // namespace

bool OpenRequest::readsData() const { return rights & FILE_READ_DATA; }
bool OpenRequest::writesData() const { return rights & kWriteDataRights; }
bool OpenRequest::attributesOnly() const { return !readsData() && !writesData() && !truncates(); }
bool OpenRequest::truncates() const {
  return disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
}
bool OpenRequest::creates() const {
  return disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
}
bool OpenRequest::backupSemantics() const {
  return flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS;
}

int OpenRequest::DataFlags() const {
  // Truncating needs a descriptor open for writing, whatever the handle is
  // granted; WriteFile checks the handle's own rights.
  const bool write = writesData() || truncates();
  int flags = O_CLOEXEC | O_NOCTTY;
  flags |= write ? (readsData() ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (writesData() && !(rights & FILE_WRITE_DATA)) flags |= O_APPEND;
  if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;
  return flags;
}

std::optional<FileNode> ReachNode(const OpenRequest& request) {
  std::optional<PinnedName> place = PinPosixPath(request.path);
  if (!place) return std::nullopt;
  bool replacedLink = false;
  int lastError = ENOENT;
  for (int attempt = 0; attempt < kReachAttempts; ++attempt) {
    if (request.creates()) {
      // Exclusive creation first: it never follows a link, and it tells
      // whether the file was there.
      UniqueFd made(OpenName(*place, request.DataFlags() | O_CREAT | O_EXCL,
                             CreationPermissions(request.flagsAndAttributes, request.rights)));
      if (made) return MadeNode(std::move(*place), std::move(made), replacedLink);
      if (errno != EEXIST || request.disposition == CREATE_NEW) {
        return FailedNode(errno);
      }
    }
    UniqueFd found(OpenName(*place, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!found) {
      lastError = errno;
      // Removed between the exclusive creation and this look: create again.
      if (lastError == ENOENT && request.creates()) continue;
      return FailedNode(lastError);
    }
    FileNode node;
    if (fstat(found.get(), &node.status) != 0) return FailedNode(errno);
    if (S_ISLNK(node.status.st_mode)) {
      if (request.disposition != CREATE_ALWAYS) return FailedWith(ERROR_CANT_RESOLVE_FILENAME);
      // The link goes, never what it points to; the next round makes the file.
      if (unlinkat(place->directory.get(), place->name.c_str(), 0) != 0 && errno != ENOENT) {
        return FailedNode(errno);
      }
      replacedLink = true;
      lastError = EEXIST;
      continue;
    }
    node.place = std::move(*place);
    node.fd = std::move(found);
    node.existed = true;
    return node;
  }
  return FailedNode(lastError);
}

BOOL CheckNodeMayOpen(const FileNode& node, const OpenRequest& request) {
  if (node.isDirectory()) {
    // As on Windows: a directory opens only with backup semantics, and never
    // to be replaced or truncated.
    if (!request.backupSemantics() || request.truncates()) return Fail(ERROR_ACCESS_DENIED);
    return TRUE;
  }
  // Windows has no FIFOs, sockets or devices among files.
  if (!S_ISREG(node.status.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (!node.created && IsGuardedByReadOnly(node.status.st_mode) &&
      (request.writesData() || request.truncates())) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  return TRUE;
}

BOOL OpenNodeData(FileNode& node, const OpenRequest& request) {
  if (node.created) return TRUE;  // opened for data when it was made
  // Linux gives no descriptor that writes a directory: it opens for reading
  // whatever was asked.
  const int flags = node.isDirectory() ? (O_RDONLY | O_DIRECTORY | O_CLOEXEC) : request.DataFlags();
  UniqueFd data(ReopenNode(node, flags));
  if (!data) {
    // A handle for attributes alone needs no read permission on Windows.
    if (errno == EACCES && request.attributesOnly()) {
      node.pathOnly = true;
      return TRUE;
    }
    return FailFromErrno(errno, ErrnoContext::CreateFile);
  }
  node.fd = std::move(data);
  return TRUE;
}

bool TruncatesExisting(const FileNode& node, const OpenRequest& request) {
  return request.truncates() && !node.created && S_ISREG(node.status.st_mode);
}

BOOL ApplyDisposition(int fd, const FileNode& node, const OpenRequest& request) {
  if (!TruncatesExisting(node, request)) return TRUE;
  if (RetryOnEintr([&] { return ftruncate(fd, 0); }) != 0) {
    return FailFromErrno(errno, ErrnoContext::Write);
  }
  // CREATE_ALWAYS gives the replaced file the attributes asked for.
  if (request.disposition == CREATE_ALWAYS &&
      (request.flagsAndAttributes & FILE_ATTRIBUTE_READONLY)) {
    fchmod(fd, PermissionsWithReadOnly(node.status.st_mode, true));
  }
  return TRUE;
}

}  // namespace keslet::posix
