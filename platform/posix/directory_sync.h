// Durable directory entries. fsync of a file makes its data durable, but its
// name lives in the directory that holds it: a power loss after the file's
// fsync can still take a new file, or a rename, away unless that directory
// is synced too.
#pragma once

#include <string>
#include <string_view>

namespace keslet::posix {

// The directory that holds `path`: "." for a bare name, "/" for a name in
// the root.
std::string ParentDirectory(std::string_view path);

// fsync of `directory`; 0, or the errno of the open or the fsync that failed.
int SyncDirectory(const std::string& directory);

}  // namespace keslet::posix
