// Which reparse points a quarantine takes. A file system link (a symbolic
// link, a junction, a mount point: a "name surrogate") stands for another
// file: reading through it would copy that file, and deleting would remove
// only the link, so it is never quarantined. Every other reparse point holds
// the file's own data behind a file system filter (cloud placeholders such
// as OneDrive's, deduplicated files, WIM-backed and compressed files): malware
// in a synced folder is quarantined like any file.
#pragma once

#include <optional>

#include "platform/owners.h"

namespace keslet {

// True for the reparse tags of links, which a quarantine refuses.
constexpr bool IsLinkReparseTag(DWORD tag) { return IsReparseTagNameSurrogate(tag); }

// The reparse tag of the file open in `file` (0 when it is no reparse
// point), with its attributes; nullopt when the handle cannot say.
struct TaggedAttributes {
  DWORD attributes;
  DWORD tag;
};
std::optional<TaggedAttributes> TaggedAttributesOf(HANDLE file);

// The same for the file at `path` itself, a link not followed; nullopt when
// it cannot be opened.
std::optional<TaggedAttributes> TaggedAttributesAt(const WCHAR* path);

}  // namespace keslet
