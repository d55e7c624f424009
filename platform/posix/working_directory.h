// The working directory seen through the drives, for the Windows paths that
// are relative to it ("a\b", "\a\b", "X:a").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/posix/drive_table.h"

namespace keslet::posix {

struct WorkingDirectory {
  // The drive that holds it; none when it lies on no drive.
  std::optional<WCHAR> letter;
  std::string root;                // that drive's Path
  std::vector<std::string> below;  // the components below the root
};

// nullopt, with the last error set, when the working directory is gone.
std::optional<WorkingDirectory> WorkingDirectoryOn(const DriveTable& table);

}  // namespace keslet::posix
