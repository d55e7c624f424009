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

// Makes the name of a new file durable: the directory that holds `path` is
// synced, or, when that directory cannot be opened (a drop folder the caller
// may write but not read, or one the file has since been moved out of), the
// whole file system of `fileFd`. 0, or the errno of the sync that failed.
int SyncNewEntry(const std::string& path, int fileFd);

}  // namespace keslet::posix
