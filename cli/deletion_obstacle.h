// What keeps this process from deleting a file, as far as the program can
// see it: a quarantined source that stays where it is, and a deletion that
// waits for a restart, are reported with the reason, since for these no
// restart helps. One file per target.
#pragma once

#include <optional>
#include <string>

namespace keslet::cli {

// Why this process cannot delete the file at `path` (a path as the person
// names it on this machine), in words: "its file system is mounted
// read-only", "it is immutable (chattr +i)", "user clamav may not delete
// files in '/home/ann'"; nullopt when nothing in the way shows.
std::optional<std::string> DeletionObstacle(const std::string& path);

// True when the folder at `path` (as the person names it) lies on a volume
// mounted read-only: what cannot be written there fails for that reason.
bool OnReadOnlyVolume(const std::string& path);

}  // namespace keslet::cli
