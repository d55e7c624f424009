// Opening a file without going through a symbolic link that another user
// planted on the way to it.
//
// The logger writes into folders that every user may write to: a user who
// puts a link in the place of a folder there (sub -> /etc) would otherwise
// lead a privileged host's records into a file of the link's choosing.
// Windows users cannot make such links.
#pragma once

#include <sys/types.h>

#include <string>

namespace keslet::posix {

// open(2) of `path` (absolute, or relative to the working directory) with
// `flags` and `mode`, except that a symbolic link in the place of one of its
// folders is followed only when root or the process's own user (the
// effective uid) owns it, and a link in the place of the file itself is never
// followed. A refused link fails with ELOOP; everything else fails as open(2)
// does. Retries on EINTR.
int OpenWithoutPlantedLinks(const std::string& path, int flags, mode_t mode);

}  // namespace keslet::posix
