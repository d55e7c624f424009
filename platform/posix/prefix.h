// The prefix: the directory that holds the emulated machine's state
// (registry.reg, ProgramData/, pending-deletes). KESLET_PREFIX names it; when
// unset, $XDG_DATA_HOME/keslet, or $HOME/.local/share/keslet (the home of the
// user database when HOME is unset too). Empty variables count as unset. The
// library creates only the pieces that a call needs, through
// MakePrefixDirectory.
#pragma once

#include <string>
#include <string_view>

namespace keslet::posix {

// Read from the environment at every call, so a test or host may change it.
std::string PrefixDirectory();

// PrefixDirectory() + "/" + name (one slash even when the prefix ends in one).
std::string PrefixPath(std::string_view name);

// Makes the prefix and the folder `relative` below it (none when empty),
// with every folder missing on the way, each with mode 0700: the prefix is
// the machine's state, and a host deletes what its pending-deletes names.
// Folders that exist are left as they are. They are made with the process's
// own file identity, also from a thread that impersonates a user, so that no
// user comes to own the machine's state. 0, or the errno of the first
// failure (ENOTDIR when something other than a folder is in the way).
int MakePrefixDirectory(std::string_view relative = {});

}  // namespace keslet::posix
