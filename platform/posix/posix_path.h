// POSIX paths taken lexically, as the drive mapping needs them: split into
// components, "." and ".." resolved without asking the file system.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keslet::posix {

// The components of a path, empty ones and "." dropped, ".." taking the one
// before it away (never more than there are).
std::vector<std::string> SplitPosixPath(std::string_view path);

// The components of `path` for a walk on the file system, empty ones and
// "." dropped and ".." kept, to be taken after the links before it as the
// kernel takes it; put in front of `components` or after them.
void AddWalkComponents(std::string_view path, std::deque<std::string>* components, bool atFront);

// An absolute path as "/a/b", or "/" for the root.
std::string NormalPosixPath(std::string_view absolute);

// True when `path` is `root` or below it (both lexically normal; a name that
// merely begins like the root's last component is not below it).
bool IsAtOrBelow(std::string_view path, std::string_view root);

// The working directory; nullopt with the last error set when it is gone.
std::optional<std::string> CurrentPosixDirectory();

}  // namespace keslet::posix
