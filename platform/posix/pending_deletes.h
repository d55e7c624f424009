// The records of the prefix's pending-deletes (docs/platform.md, "The
// prefix"): the writer that MoveFileExW(path, NULL,
// MOVEFILE_DELAY_UNTIL_REBOOT) uses, the reader a host uses to carry them
// out at boot, and the one deletion that may follow.
//
// A record names the file by its path and by what its owner cannot set and a
// restart does not change: the identity of its file system (its UUID where
// the file system has one), its inode, and its change time to the
// nanosecond. The host deletes the path only when it still holds exactly
// that file, and deletes it in the directory it checked it in.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keslet::posix {

// What identifies a file across a restart.
struct FileFingerprint {
  std::string fileSystem;  // "uuid:HEX", "fsid:HEX" or "dev:MAJOR:MINOR"
  uint64_t inode = 0;
  int64_t changeSeconds = 0;
  uint32_t changeNanoseconds = 0;
  bool operator==(const FileFingerprint&) const = default;
};

struct PendingDelete {
  std::string path;  // absolute POSIX path
  // Absent in a record of an older keslet, which held the path alone: such
  // a record cannot tell the file it meant from one planted since.
  std::optional<FileFingerprint> file;
};

// The fingerprint of the node `name` in the directory `directory` (an
// O_PATH descriptor is enough), not following a link; 0 or the errno.
int FingerprintOf(int directory, const std::string& name, FileFingerprint* fingerprint);

// A record as it is appended to pending-deletes, its NUL included.
std::string EncodePendingDelete(const PendingDelete& record);

// Every record of a pending-deletes file's bytes, in order. Records that
// are neither form (an empty one, a malformed fingerprint) are skipped.
std::vector<PendingDelete> DecodePendingDeletes(std::string_view bytes);

enum class PendingOutcome {
  kDeleted,
  kGone,          // nothing at the path any more
  kChanged,       // the path holds another file, or the file changed since
  kUnverifiable,  // a record of the path alone
  kNotAFile,      // a directory, a device, a FIFO... (never deleted)
  kFailed,        // the path could not be examined, or the deletion failed
};

struct PendingResult {
  PendingOutcome outcome = PendingOutcome::kFailed;
  int error = 0;  // the errno, for kFailed
};

// What carrying `record` out would do now, without doing it.
PendingResult JudgePendingDelete(const PendingDelete& record);

// Deletes the record's file when the path still holds exactly it: the
// directory that holds it is pinned (no link another user could have
// planted is followed on the way), the name's node is checked against the
// fingerprint and unlinked in that directory.
PendingResult CarryOutPendingDelete(const PendingDelete& record);

}  // namespace keslet::posix
