// How CreateFileW comes to a descriptor, in the steps its body names: reach
// the node the path names (making it when the disposition says so), check
// that it may be opened as asked, open its data, and carry out what the
// disposition does to an existing file.
//
// Two rules hold on every path, because on Linux every user can plant what
// Windows users cannot (docs/platform.md, "Files"):
// - A symbolic link at the last component is never followed. CREATE_NEW
//   finds it existing; CREATE_ALWAYS replaces the link itself by a new file;
//   every other open of it fails with ERROR_CANT_RESOLVE_FILENAME.
// - A FIFO, socket or device node is never opened, so no open blocks on one
//   and no driver is woken: it fails with ERROR_ACCESS_DENIED. Existing nodes
//   are first reached with O_PATH, which opens nothing, and only a regular
//   file or a directory is then opened for real (through /proc/self/fd, so
//   that it is the very node that was checked).
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/posix/link_safe_open.h"
#include "platform/posix/types.h"
#include "platform/posix/unique_fd.h"

namespace keslet::posix {

// What the caller asked of an open, in POSIX terms.
struct OpenRequest {
  const std::string& path;
  DWORD rights;  // generic rights mapped
  DWORD shareMode;
  DWORD disposition;
  DWORD flagsAndAttributes;

  bool readsData() const;
  bool writesData() const;
  // Only attributes are asked for: on Windows such a handle needs no read
  // permission on the file.
  bool attributesOnly() const;
  bool truncates() const;  // CREATE_ALWAYS or TRUNCATE_EXISTING
  bool creates() const;    // CREATE_NEW, CREATE_ALWAYS or OPEN_ALWAYS
  bool backupSemantics() const;
  // open(2) flags for the data descriptor, without O_CREAT.
  int DataFlags() const;
};

// The node an open has come to.
struct FileNode {
  PinnedName place;  // the directory that holds the node, and its name there
  UniqueFd fd;  // O_PATH until OpenNodeData, unless this open made the file
  struct stat status {};
  bool created = false;  // this open made the file (also in place of a link)
  bool existed = false;  // the name was taken before (ERROR_ALREADY_EXISTS)
  bool pathOnly = false;  // the descriptor stays O_PATH: attributes only

  bool isDirectory() const { return S_ISDIR(status.st_mode); }
};

// The node the request's path names, made when the disposition asks for it;
// nullopt with the last error set. The directories on the way are resolved
// without a link that another user could have planted (link_safe_open.h);
// a refused link is ERROR_CANT_RESOLVE_FILENAME.
std::optional<FileNode> ReachNode(const OpenRequest& request);

// The checks of what is found before anything of it is opened: its kind,
// the directory rules, and the read-only attribute. FALSE with the last error.
BOOL CheckNodeMayOpen(const FileNode& node, const OpenRequest& request);

// Replaces the node's O_PATH descriptor by one open for the data access asked
// for. FALSE with the last error.
BOOL OpenNodeData(FileNode& node, const OpenRequest& request);

// True when the disposition empties the existing regular file it found;
// that is a write, which the share modes of other handles must allow.
bool TruncatesExisting(const FileNode& node, const OpenRequest& request);

// What the disposition does to an existing regular file, through `fd`, the
// node's data descriptor (by then its handle's, so that nothing after this
// change needs memory): CREATE_ALWAYS and TRUNCATE_EXISTING empty it, and
// CREATE_ALWAYS gives it the READONLY attribute asked for. FALSE with the
// last error.
BOOL ApplyDisposition(int fd, const FileNode& node, const OpenRequest& request);

}  // namespace keslet::posix
