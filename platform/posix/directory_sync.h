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

// fsync of the directory behind an O_PATH descriptor; 0 or the errno.
int SyncPinnedDirectory(int directory);

// Makes the name of a new or renamed file durable: `directory` (an O_PATH
// descriptor of the directory that holds it) is synced, or, when that
// directory cannot be opened for reading (a drop folder the caller may write
// but not read), the whole file system of `fileFd`. 0, or the errno of the
// sync that failed.
int SyncEntryIn(int directory, int fileFd);

}  // namespace keslet::posix
