// Paths resolved without a symbolic link that another user could have
// planted on the way (docs/platform.md, "Files", says the rule and why).
//
// Every path call of the stand-in comes to its file through PinLastComponent:
// the directory that holds the last component is reached one component at a
// time and then held open, so that what the call does to the name (create,
// open, stat, rename, unlink) it does in that very directory, whatever
// happens to the path meanwhile. A link on the way is followed only where
// root or the process's own user is the only one who could have made it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/posix/unique_fd.h"

namespace keslet::posix {

// The last component of a path and the directory that holds it.
struct PinnedName {
  UniqueFd directory;  // an O_PATH descriptor of the holding directory
  // The last component; "." when the path names a directory itself (it ends
  // in a separator, or it is "/").
  std::string name;
};

// Resolves `path` (absolute, or relative to the working directory) up to its
// last component, which is not looked at. A symbolic link on the way is
// followed only when root or the process's own (effective) user owns it and
// it lies in a directory that only they can change: one they own that no
// one else may write, or a sticky one they own (/tmp), where no other user
// can remove or rename what is not theirs. Every other link fails with
// ELOOP, as do more than 40 links. A missing directory on the way is ENOENT,
// a file in the place of one ENOTDIR. Returns 0 or the errno.
int PinLastComponent(std::string_view path, PinnedName* pinned);

// open(2) of `path` with `flags` and `mode`, the directories on the way
// resolved as PinLastComponent does, and a link in the place of the file
// itself never followed (ELOOP). -1 with errno set on failure.
int OpenWithoutPlantedLinks(const std::string& path, int flags, mode_t mode);

}  // namespace keslet::posix
