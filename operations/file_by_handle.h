// What the operations do to a file they hold open, through the handle and
// never again through its path: a path can name another file by then (a
// directory on it swapped for a link or a junction), a handle cannot.
#pragma once

#include <optional>

#include "platform/owners.h"

namespace keslet {

// Sets the file's attributes (FileBasicInfo): `attributes` as they are to
// be, FILE_ATTRIBUTE_NORMAL for none; the times stay. The handle needs
// FILE_WRITE_ATTRIBUTES. FALSE with the last error.
BOOL SetAttributesOf(HANDLE file, DWORD attributes);

// Removes the file's name (FileDispositionInfo). The handle needs DELETE; a
// read-only file is refused as on Windows. FALSE with the last error.
BOOL DeleteThroughHandle(HANDLE file);

// Gives the file `newPath` (FileRenameInfo with the full path), replacing
// what is there only when `replace`; a link or hard link at that name is
// replaced, never written through. The handle needs DELETE. FALSE with the
// last error (ERROR_ALREADY_EXISTS for a name taken without `replace`).
// Throws std::bad_alloc when memory is short.
BOOL RenameThroughHandle(HANDLE file, WideStringView newPath, bool replace);

// The file's number of hard links, or nullopt when the handle cannot say.
std::optional<DWORD> LinkCountOf(HANDLE file);

// Reads through the handle no longer move the file's last-access time, where
// the platform lets the caller (SetFileTime with 0xFFFFFFFF'FFFFFFFF).
void KeepAccessTime(HANDLE file);

}  // namespace keslet
