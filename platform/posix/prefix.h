// The prefix: the directory that holds the emulated machine's state
// (registry.reg, ProgramData/, pending-deletes). KESLET_PREFIX names it; when
// unset, $XDG_DATA_HOME/keslet, or $HOME/.local/share/keslet (the home of the
// user database when HOME is unset too). Empty variables count as unset. The
// library never creates the prefix itself; callers create the pieces they write.
#pragma once

#include <string>
#include <string_view>

namespace keslet::posix {

// Read from the environment at every call, so a test or host may change it.
std::string PrefixDirectory();

// PrefixDirectory() + "/" + name (one slash even when the prefix ends in one).
std::string PrefixPath(std::string_view name);

}  // namespace keslet::posix
