// The restore of one quarantined file, behind KesletDecryptAndRestore.
#pragma once

#include "keslet.h"
#include "operations/metadata_losses.h"

namespace keslet {

// What a caller inside the library's own archives (the command-line
// program) may learn of a restore that the export does not tell. Called on
// the restoring thread; must not throw.
class RestoreObserver {
 public:
  // A record of the file's metadata that the target's file system refused:
  // left out, or the reason the restore failed (MetadataLoss::leftOut).
  virtual void MetadataNotKept(const MetadataLoss& loss) noexcept = 0;
  // The target could not be created or written: the platform's error
  // (ERROR_WRITE_PROTECT for a read-only file system).
  virtual void TargetFailed(DWORD error) noexcept = 0;

 protected:
  ~RestoreObserver() = default;
};

struct RestoreChoices {
  bool keepEntry = false;
  bool overwrite = false;
  // The data and the times first: a security record, the extended
  // attributes or an alternate stream that the target's file system refuses
  // (a USB stick's FAT keeps none of them) is left out and reported,
  // instead of failing the restore. Size and digests are checked as ever:
  // a record left out is still read and digested.
  bool dataOnly = false;
  // With dataOnly, an entry of which anything was left out stays as it
  // was, as a copy of what the file lost, unless this says otherwise.
  bool removeEntryDespiteLosses = false;
  RestoreObserver* observer = nullptr;
};

// Re-creates the file named `name` in directory `path` of the entry whose
// descriptor is `descriptorPath`, in `destPath` or, when that is null or
// empty, in `path`: its non-data streams, its data streams, times and
// attributes, checked against the entry's size and both digest lists. Then,
// unless `keepEntry`, the file leaves the entry: its record is removed and
// the descriptor replaced, or the entry's two files are deleted when it was
// the only one. The target reaches stable storage before the entry changes,
// and every failure before then leaves the entry as it was. A record of
// metadata that the target's file system refuses fails the restore, and its
// trace says which ("[KESLET] not kept: the owner (...)"). Throws nothing.
ResultCode RestoreFile(const WCHAR* descriptorPath, const WCHAR* name, const WCHAR* path,
                       const WCHAR* destPath, bool keepEntry, bool overwrite) noexcept;

// The same, with the choices above.
ResultCode RestoreFile(const WCHAR* descriptorPath, const WCHAR* name, const WCHAR* path,
                       const WCHAR* destPath, const RestoreChoices& choices) noexcept;

}  // namespace keslet
