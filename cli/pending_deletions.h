// The deletions the library registered for the next restart, when it could
// not delete a quarantined file at once. Linux keeps them in the prefix's
// pending-deletes and the program carries them out (at boot, from a systemd
// unit); Windows keeps them in the registry and carries them out itself. One
// file per target.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/quarantine_folder.h"

namespace keslet::cli {

struct PendingDeletion {
  std::string path;  // as a person reads it
  // Whether the path still holds the file that was quarantined, as the
  // record identifies it: nullopt when it does, else why it is kept ("it is
  // not a regular file now", ...). "gone" paths have nothing left to delete.
  std::optional<std::string> keepReason;
  bool gone = false;
  bool deleted = false;  // carried out by this run
};

struct PendingList {
  std::vector<PendingDeletion> deletions;
  std::string error;  // why the list cannot be read; empty when it was read
};

// The deletions waiting, each judged by whether its path still holds the
// file that was quarantined (pending_deletes.h on Linux).
PendingList ReadPendingDeletions();

struct PendingRun {
  std::vector<PendingDeletion> deletions;
  std::vector<std::string> failures;  // "PATH: reason", PATH quoted, for deletions that failed
  std::string error;                  // why the list cannot be read or carried out
};

// Takes the list over, deletes what still is the quarantined file, reports
// the rest, and empties the list, as a restart does on Windows.
PendingRun RunPendingDeletions();

}  // namespace keslet::cli
