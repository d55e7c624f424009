// keslet's own files on Linux, trusted by who could have written them: the
// prefix and what it holds (registry.reg, pending-deletes, ProgramData/),
// for the stand-in and for hosts' own Linux code (the command line's pending
// deletions) alike. docs/platform.md ("Trusted files") is the contract.
//
// A root host maps every path through registry.reg and deletes what
// pending-deletes names: a file, or a folder on the way to it, that another
// user could have written would let that user choose what root does.
//
//   - A file or folder counts when root or the process's own user (the
//     effective uid) owns it and nobody else may write it: no write bit for
//     its group or for others, and no entry of its access list that lets a
//     group or another user write.
//   - A folder on the way to it counts when it counts in that sense, or when
//     it is sticky (as /tmp is), owned by root or that user, and the next
//     component on the way is owned by root or that user as well: in a
//     sticky folder only an entry's owner and the folder's owner may rename
//     or delete the entry.
//   - A symbolic link on the way is followed only out of a folder that counts
//     for it; the last component is never followed. Only a regular file or a
//     folder is opened, so that a FIFO never blocks and no device is woken.
//
// The walk starts at / (a relative path is taken below the working directory
// as getcwd names it) and holds each folder open while it looks at the next
// component, so that what is checked is what is opened.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/posix/unique_fd.h"

namespace keslet::posix {

struct TrustedOpen {
  enum class Problem {
    kNone,
    kMissing,        // the file or a folder on the way does not exist (error: ENOENT)
    kFailed,         // a system call failed (error: its errno)
    kLink,           // the file is a symbolic link
    kWrongKind,      // not a regular file (a folder, when a folder was asked for)
    kOwner,          // owned by someone other than root and the process's user
    kWritable,       // someone else may write it
    kFolderOnTheWay, // a folder on the way does not count (where names it)
  };

  UniqueFd fd;  // valid exactly when problem is kNone
  Problem problem = Problem::kNone;
  int error = 0;
  std::string file;    // the path asked for
  std::string where;   // the file, or the folder on the way, that is at fault
  std::string reason;  // in this system's own words; holds no name
  // kMissing with ENOENT: whether the folder that lacks the missing
  // component counts for an entry the process makes there itself, so that
  // what is missing may be made (as the process, with no write for others)
  // and would count.
  bool creatable = false;

  explicit operator bool() const { return problem == Problem::kNone; }
  // True for a refusal of a file that exists: link, kind, owner, writers, folder.
  bool refused() const;
  // "FILE REASON", or "FILE: the folder WHERE on the way REASON".
  std::string Describe() const;
};

// Root and the process's own user (the effective uid).
bool IsTrustedOwner(uid_t uid);

// The folder `path` (its last component not followed), as an O_PATH
// descriptor that a caller can name files by (openat).
TrustedOpen OpenTrustedFolder(const std::string& path);

// The regular file `path` (its last component not followed) opened with
// `flags` (O_RDONLY, O_WRONLY | O_APPEND, ...; O_CLOEXEC and O_NOCTTY are
// added). With O_CREAT a missing file is made with `mode` in its folder, which
// must count; an existing one must count itself.
TrustedOpen OpenTrustedFile(const std::string& path, int flags, mode_t mode = 0);

}  // namespace keslet::posix
