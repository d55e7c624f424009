/*
 * Finds the drive that holds the current directory and splits the rest of the path into
 * components.
 */
#include "platform/posix/working_directory.h"

#include "platform/posix/posix_path.h"

namespace keslet::posix {

std::optional<WorkingDirectory> WorkingDirectoryOn(const DriveTable& table) {
  std::optional<std::string> cwd = CurrentPosixDirectory();
  if (!cwd) return std::nullopt;
  std::string normal = NormalPosixPath(*cwd);
  WCHAR letter = 0;
  const Drive* drive = table.DriveHolding(normal, &letter);
  if (drive == nullptr) return WorkingDirectory{};
  // A root of "/" has nothing to cut off; with a drive at /mnt/c, /mnt/c/a leaves /a.
  std::string_view below = std::string_view(normal).substr(drive->path == "/" ? 0 : drive->path.size());
  return WorkingDirectory{letter, drive->path, SplitPosixPath(below)};
}

}  // namespace keslet::posix
