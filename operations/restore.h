// The restore of one quarantined file, behind KesletDecryptAndRestore.
#pragma once

#include "keslet.h"

namespace keslet {

// Re-creates the file named `name` in directory `path` of the entry whose
// descriptor is `descriptorPath`, in `destPath` or, when that is null or
// empty, in `path`: its non-data streams, its data streams, times and
// attributes, checked against the entry's size and both digest lists. Then,
// unless `keepEntry`, the file leaves the entry: its record is removed and
// the descriptor replaced, or the entry's two files are deleted when it was
// the only one. The target reaches stable storage before the entry changes,
// and every failure before then leaves the entry as it was. Throws nothing.
ResultCode RestoreFile(const WCHAR* descriptorPath, const WCHAR* name, const WCHAR* path,
                       const WCHAR* destPath, bool keepEntry, bool overwrite) noexcept;

}  // namespace keslet
