// The one rule between FILE_ATTRIBUTE_READONLY and the permission bits:
// read-only is "no write bit". Linux has no attribute of that name; the write
// bits are what every tool shows and what a restore of the mode brings back,
// so they carry it in both directions.
#pragma once

#include <sys/stat.h>

#include "platform/posix/types.h"

namespace keslet::posix {

inline constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// FILE_ATTRIBUTE_READONLY as `mode` shows it, for a file or a directory.
constexpr bool ShowsReadOnly(mode_t mode) { return (mode & kWriteBits) == 0; }

// A regular file that the attribute guards: Windows lets nobody, not even an
// administrator, write, truncate, replace or delete it, so the stand-in keeps
// root out of it too, where the permission bits would not.
constexpr bool IsGuardedByReadOnly(mode_t mode) { return S_ISREG(mode) && ShowsReadOnly(mode); }

// The permission bits (07777) of `mode` with the attribute set or cleared:
// set, every write bit goes; cleared on a file that shows it, the owner may
// write again. A file that does not show the attribute keeps its mode, so
// that clearing what is not there changes nothing: a restore sets the
// recorded attributes after the recorded mode (0464, say) and must not turn
// it into another.
constexpr mode_t PermissionsWithReadOnly(mode_t mode, bool readOnly) {
  mode &= 07777;
  if (readOnly) return mode & ~kWriteBits;
  return ShowsReadOnly(mode) ? (mode | S_IWUSR) : mode;
}

// The mode a new file is created with for the attributes CreateFileW was
// given (the umask applies as for any new file). A file made by a caller
// that will set its security itself (it asks for WRITE_DAC, as a restore
// does) is its owner's alone until then: on Windows it would have its
// folder's access list from the start, and a file restored into a folder
// that others may read must not be readable by them for a moment, or for
// good where its recorded security cannot be applied and is left out.
constexpr mode_t CreationPermissions(DWORD attributes, DWORD rights = 0) {
  const mode_t readable = (rights & WRITE_DAC) ? 0600 : 0666;
  return (attributes & FILE_ATTRIBUTE_READONLY) ? (readable & 0444) : readable;
}

}  // namespace keslet::posix
