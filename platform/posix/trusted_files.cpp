/*
 * Opens a file or folder by walking its path from / one component at a time, judging who owns and
 * who may write every folder passed before stepping on. The public functions each run one
 * TrustWalk, whose steps note a problem in a shared result and stop, so that the first fault found
 * is the one returned. The walk holds the current folder by descriptor and looks up the next name
 * relative to it. Intermediate links are expanded into the components still to walk, while the
 * last component is handled apart, since a link there is refused.
 */
#include "platform/posix/trusted_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>

#include "platform/posix/file_permissions.h"
#include "platform/posix/posix_path.h"

namespace keslet::posix {
namespace {

using Problem = TrustedOpen::Problem;

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

std::string Number(unsigned long value) { return std::to_string(value); }

std::string ModeText(mode_t mode) {
  char text[8];
  // The mask drops the file type bits and leaves at most four octal digits, so 0100664 becomes
  // "0664" and fits the buffer with its terminator.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string Join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string ParentOf(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  // "/a/b" gives "/a"; "/a" and "/" both give "/", so ".." at the root stays there.
  return slash == 0 || slash == std::string::npos ? std::string("/") : folder.substr(0, slash);
}

std::string OwnerReason(const struct stat& status) {
  if (IsTrustedOwner(status.st_uid)) return {};
  return "is owned by uid " + Number(status.st_uid) + ", not by root or by this process's user (uid " +
         Number(geteuid()) + ")";
}

// Who besides root and the process's user may write it, in words; empty
// when nobody. The mode alone settles it when neither the group class nor
// others have a write bit; the access list is read only otherwise.
std::string WritersReason(int fd, const struct stat& status) {
  // On a file with an access list the group bits of the mode are the list's mask, which caps every
  // named user and group. With them clear, no entry can grant write.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
  if (status.st_mode & S_IWOTH) return "can be written by others (mode " + ModeText(status.st_mode) + ")";
  using Who = PermissionEntry::Who;
  for (const PermissionEntry& entry : PermissionsOf(fd, status)) {
    // A set group bit may come from the mask alone, so an entry is held against the file only when
    // it grants write itself.
    if (!(entry.permissions & kMayWrite)) continue;
    switch (entry.who) {
      case Who::kOwner:
        // The owner is judged by OwnerReason, not here.
        break;
      case Who::kUser:
        if (!IsTrustedOwner(entry.id)) {
          return "can be written by uid " + Number(entry.id) + " through its access list";
        }
        break;
      case Who::kOwningGroup:
        return "can be written by its group (gid " + Number(entry.id) + ", mode " +
               ModeText(status.st_mode) + ")";
      case Who::kGroup:
        return "can be written by gid " + Number(entry.id) + " through its access list";
      case Who::kOthers:
        // The write bit for others was already ruled out before the list was read.
        break;
    }
  }
  return {};
}

// Whether the folder counts on the way to `next`; empty when it does.
std::string FolderReason(int fd, const struct stat& folder, const struct stat& next) {
  if (std::string owner = OwnerReason(folder); !owner.empty()) return owner;
  std::string writers = WritersReason(fd, folder);
  if (writers.empty()) return {};
  // Example: /tmp, owned by root with mode 1777, has writers but is sticky. It passes when the
  // next entry belongs to root or to the effective user, and fails when that entry belongs to
  // another uid.
  if (!(folder.st_mode & S_ISVTX)) return writers;
  if (IsTrustedOwner(next.st_uid)) return {};
  return writers + " and is sticky, but the next entry on the way is owned by uid " + Number(next.st_uid);
}

std::string KindReason(const struct stat& status, bool wantFolder) {
  if (wantFolder) return S_ISDIR(status.st_mode) ? std::string() : "is not a folder";
  if (S_ISREG(status.st_mode)) return {};
  if (S_ISDIR(status.st_mode)) return "is a folder, not a regular file";
  if (S_ISFIFO(status.st_mode)) return "is a FIFO, not a regular file";
  if (S_ISSOCK(status.st_mode)) return "is a socket, not a regular file";
  // Object tests for a link before it asks for the kind, so what is left here is a block or
  // character device.
  return "is a device, not a regular file";
}

// The status of an entry that the process would make itself.
struct stat OwnEntry() {
  // FolderReason reads only the owner of the next entry, so the other fields can stay zero.
  struct stat own {};
  own.st_uid = geteuid();
  return own;
}

// One walk over one path. Run may be called once only, because Take moves the result out.
class TrustWalk {
 public:
  TrustWalk(const std::string& path, bool wantFolder, int flags, mode_t mode)
      : m_wantFolder(wantFolder), m_flags(flags), m_mode(mode) {
    m_result.file = path;
  }

  TrustedOpen Run() {
    std::string absolute = m_result.file;
    if (absolute.empty()) {
      Fail(Problem::kMissing, ENOENT, absolute);
      return Take();
    }
    if (absolute.front() != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd) == nullptr) {
        Fail(Problem::kFailed, errno, ".");
        return Take();
      }
      absolute = Join(cwd, absolute);
    }
    std::deque<std::string> folders;
    AddWalkComponents(absolute, &folders, false);
    if (!StartAtRoot()) return Take();
    // A path of "/" has no components, so the root folder itself is the object.
    if (folders.empty()) return Object(nullptr);
    // The last component is kept out of WalkFolders, which would follow it if it were a link.
    const std::string last = std::move(folders.back());
    folders.pop_back();
    if (!WalkFolders(std::move(folders))) return Take();
    return Object(&last);
  }

 private:
  // What went wrong, kept for Take: the steps of the walk note it and stop.
  void Fail(Problem problem, int error, std::string where) {
    m_result.problem = problem;
    m_result.error = error;
    m_result.where = std::move(where);
    m_result.reason = std::string("cannot be opened: ") + std::strerror(error);
  }
  // Leaves `error` as it was: a refusal is a judgement about an entry, not a failed system call.
  void Refuse(Problem problem, std::string where, std::string reason) {
    m_result.problem = problem;
    m_result.where = std::move(where);
    m_result.reason = std::move(reason);
  }
  TrustedOpen Take() { return std::move(m_result); }

  // Used for the start of the walk and again for each absolute link target. Descriptor, path and
  // status must always describe the same folder, so they are set together.
  bool StartAtRoot() {
    m_folder.reset(RetryOnEintr([] { return open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    m_folderPath = "/";
    if (!m_folder || fstat(m_folder.get(), &m_folderStatus) != 0) {
      Fail(Problem::kFailed, errno, "/");
      return false;
    }
    return true;
  }

  // The component `name` of the current folder, not followed, with its status.
  UniqueFd Look(const std::string& name, struct stat* status) {
    UniqueFd next(RetryOnEintr(
        [&] { return openat(m_folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    const std::string where = Join(m_folderPath, name);
    if (!next) {
      const int error = errno;
      Fail(error == ENOENT ? Problem::kMissing : Problem::kFailed, error, where);
      if (error == ENOENT) {
        // Nothing exists whose owner could be judged, so the folder is judged for an entry of the
        // process's own. A root-owned sticky /tmp gives true, a group-writable folder without the
        // sticky bit false.
        m_result.creatable = FolderReason(m_folder.get(), m_folderStatus, OwnEntry()).empty();
      }
      return next;
    }
    if (fstat(next.get(), status) != 0) {
      Fail(Problem::kFailed, errno, where);
      return UniqueFd();
    }
    // The folder can be judged only now, because in a sticky one the verdict depends on who owns
    // the entry found. The descriptor already held is the one whose owner is compared.
    if (std::string reason = FolderReason(m_folder.get(), m_folderStatus, *status); !reason.empty()) {
      Refuse(Problem::kFolderOnTheWay, m_folderPath, std::move(reason));
      return UniqueFd();
    }
    return next;
  }

  bool WalkFolders(std::deque<std::string> folders) {
    int links = 0;
    while (!folders.empty()) {
      const std::string name = std::move(folders.front());
      folders.pop_front();
      struct stat status {};
      UniqueFd next = Look(name, &status);
      if (!next) return false;
      if (S_ISLNK(status.st_mode)) {
        // The count runs over the whole walk, not per component, so links that point at each other
        // end with ELOOP at the 41st.
        if (++links > kMostLinks) {
          Fail(Problem::kFailed, ELOOP, Join(m_folderPath, name));
          return false;
        }
        // The link read is the one that was looked at: it is held open.
        char target[PATH_MAX];
        ssize_t length = readlinkat(next.get(), "", target, sizeof target);
        // readlinkat cuts a long target without saying so; a completely filled buffer therefore
        // counts as too long.
        if (length < 0 || static_cast<size_t>(length) == sizeof target) {
          Fail(Problem::kFailed, length < 0 ? errno : ENAMETOOLONG, Join(m_folderPath, name));
          return false;
        }
        const std::string_view text(target, static_cast<size_t>(length));
        // The target's components have to be walked before what remains of the path. The current
        // folder stays the one that holds the link, which is where a relative target starts.
        AddWalkComponents(text, &folders, true);
        if (!text.empty() && text.front() == '/' && !StartAtRoot()) return false;
        continue;
      }
      if (!S_ISDIR(status.st_mode)) {
        Fail(Problem::kMissing, ENOTDIR, Join(m_folderPath, name));
        return false;
      }
      // Cutting the last name off the text is right for ".." because links never enter
      // m_folderPath: their targets are walked in their place.
      m_folderPath = name == ".." ? ParentOf(m_folderPath) : Join(m_folderPath, name);
      m_folder = std::move(next);
      m_folderStatus = status;
    }
    return true;
  }

  // The last component (null: the walk ended at / itself).
  TrustedOpen Object(const std::string* name) {
    const std::string where = name == nullptr ? m_folderPath : Join(m_folderPath, *name);
    struct stat status {};
    UniqueFd object;
    bool made = false;
    if (name == nullptr) {
      object = std::move(m_folder);
      status = m_folderStatus;
    } else if (!m_wantFolder && (m_flags & O_CREAT)) {
      object = Create(*name, where, &status, &made);
      if (!object) return Take();
    } else {
      object = Look(*name, &status);
      if (!object) return Take();
    }
    // The order decides which fault is named, and a link must come first because KindReason would
    // describe it as a device.
    if (S_ISLNK(status.st_mode)) {
      Refuse(Problem::kLink, where, "is a symbolic link, which is never followed here");
    } else if (std::string kind = KindReason(status, m_wantFolder); !kind.empty()) {
      Refuse(Problem::kWrongKind, where, std::move(kind));
    } else if (std::string owner = OwnerReason(status); !owner.empty()) {
      Refuse(Problem::kOwner, where, std::move(owner));
    } else if (std::string writers = WritersReason(object.get(), status); !writers.empty()) {
      Refuse(Problem::kWritable, where, std::move(writers));
    } else if (!m_wantFolder && !made) {
      // The checked descriptor is an O_PATH one, which cannot read or write. A file just made was
      // already opened with the caller's flags, and a folder is handed out as O_PATH.
      object = Reopen(object, status, name != nullptr ? *name : std::string("."));
      if (!object) Fail(Problem::kFailed, errno, where);
    }
    if (m_result.problem != Problem::kNone) return Take();
    m_result.fd = std::move(object);
    return Take();
  }

  // O_CREAT: the file that is there, not followed, for the checks that
  // every existing file gets; else a new one, made exclusively in a folder
  // that counts for a file of the process's own. `made` tells which.
  UniqueFd Create(const std::string& name, const std::string& where, struct stat* status, bool* made) {
    constexpr int kAttempts = 16;  // a name made and removed as fast as this looks
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      UniqueFd found = Look(name, status);
      if (found && (m_flags & O_EXCL)) {
        Fail(Problem::kFailed, EEXIST, where);
        return UniqueFd();
      }
      // Whatever Look found goes back to Object for its checks, and any failure but a missing name
      // is already noted.
      if (found || m_result.problem != Problem::kMissing || m_result.error != ENOENT) return found;
      if (!m_result.creatable) {
        Refuse(Problem::kFolderOnTheWay, m_folderPath,
               FolderReason(m_folder.get(), m_folderStatus, OwnEntry()));
        return found;
      }
      // Clears the missing entry that Look noted, which would otherwise make Object report a
      // failure after the file was made. Only the path asked for is kept.
      std::string file = std::move(m_result.file);
      m_result = TrustedOpen{};
      m_result.file = std::move(file);
      const int flags = m_flags | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
      UniqueFd fd(RetryOnEintr([&] { return openat(m_folder.get(), name.c_str(), flags, m_mode); }));
      if (fd && fstat(fd.get(), status) == 0) {
        *made = true;
        return fd;
      }
      // Another process made the name after Look missed it, so the next round looks at that entry
      // as an existing one.
      if (!fd && errno == EEXIST) continue;
      Fail(Problem::kFailed, errno, where);
      return UniqueFd();
    }
    Fail(Problem::kFailed, EBUSY, where);
    return UniqueFd();
  }

  // The checked node opened for data: through /proc/self/fd, which reaches
  // that very inode; without /proc, by its name once more, not followed and
  // never waited for, and kept only while it is still that node.
  UniqueFd Reopen(const UniqueFd& node, const struct stat& status, const std::string& name) {
    // The file exists by now, so the flags that create are dropped; O_EXCL would make the open
    // fail.
    const int flags = (m_flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC | O_NOCTTY;
    const std::string self = "/proc/self/fd/" + std::to_string(node.get());
    UniqueFd data(RetryOnEintr([&] { return open(self.c_str(), flags); }));
    // Only ENOENT is taken to mean that /proc is not there. Other errors, such as a denied access,
    // are the answer.
    if (data || errno != ENOENT) return data;
    data.reset(RetryOnEintr(
        [&] { return openat(m_folder.get(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK); }));
    struct stat now {};
    if (!data || fstat(data.get(), &now) != 0) return UniqueFd();
    // Device and inode together identify a file, so a different file now under the name is turned
    // away.
    if (now.st_dev != status.st_dev || now.st_ino != status.st_ino) {
      errno = EBUSY;  // another process changed the name meanwhile
      return UniqueFd();
    }
    if (fcntl(data.get(), F_SETFL, fcntl(data.get(), F_GETFL) & ~O_NONBLOCK) != 0) return UniqueFd();
    return data;
  }

  const bool m_wantFolder;
  const int m_flags;
  const mode_t m_mode;
  TrustedOpen m_result;
  UniqueFd m_folder;
  std::string m_folderPath;
  struct stat m_folderStatus {};
};

}  // namespace

bool TrustedOpen::refused() const {
  // A missing file or a failed call says nothing about who could have written the file, so neither
  // is a refusal.
  return problem != Problem::kNone && problem != Problem::kMissing && problem != Problem::kFailed;
}

std::string TrustedOpen::Describe() const {
  if (problem == Problem::kNone) return file + " counts";
  // For a relative path `where` is absolute and differs from `file`, so a fault of the file itself
  // takes the last form, "x.reg: /home/x.reg REASON".
  if (where == file || (problem != Problem::kFolderOnTheWay && where.empty())) return file + " " + reason;
  if (problem == Problem::kFolderOnTheWay) return file + ": the folder " + where + " on the way " + reason;
  return file + ": " + where + " " + reason;
}

// The effective uid is read on every call, so a change of identity counts from the next check on.
bool IsTrustedOwner(uid_t uid) { return uid == 0 || uid == geteuid(); }

TrustedOpen OpenTrustedFolder(const std::string& path) {
  return TrustWalk(path, true, O_PATH | O_DIRECTORY, 0).Run();
}

TrustedOpen OpenTrustedFile(const std::string& path, int flags, mode_t mode) {
  return TrustWalk(path, false, flags, mode).Run();
}

}  // namespace keslet::posix
