// The drive letters: Z: is / unless configured otherwise, and the keys
// HKEY_LOCAL_MACHINE\SOFTWARE\Keslet\Drives\X: of registry.reg configure
// more, with "Path" (the POSIX directory, REG_SZ) and "Type" ("fixed",
// "removable", "cdrom", "remote", "ramdisk"; "fixed" when absent).
//
// A drive whose Path is not an absolute POSIX path, holds a NUL or an
// unpaired surrogate, or names something that is not a directory (a file, a
// device, a file on the way) is not configured: mapping paths onto it would
// put them where nobody meant them to be. A Path that does not exist yet
// stays configured, as a drive without its medium does on Windows; calls on
// it fail as for a missing directory.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/types.h"

namespace keslet::posix {

class RegistryHive;

struct Drive {
  std::string path;  // absolute and lexically normal ("/" or "/a/b"); empty: no drive
  UINT type = DRIVE_FIXED;
};

class DriveTable {
 public:
  static constexpr size_t kDriveCount = 26;

  // The drive of a letter (either case); null when none is configured, or
  // when its Path names something that is not a directory now.
  const Drive* Find(WCHAR letter) const;

  // The drive that holds `posixPath` (absolute, lexically normal), and its
  // letter: the one with the longest Path (with `rootMost`, the shortest),
  // the first letter among equals; null when none does.
  const Drive* DriveHolding(std::string_view posixPath, WCHAR* letter, bool rootMost = false) const;

  // The table of a hive (registry_hive.h), built once per hive.
  static DriveTable FromHive(const RegistryHive& hive);

 private:
  std::array<Drive, kDriveCount> m_drives;
};

// The drives as the prefix's registry.reg has them now, shared and never
// changed; null, with the last error set, when registry.reg cannot be read:
// then the drives are unknown, and guessing "Z: is /" could put files outside
// a configured Z:. Safe from any number of threads.
std::shared_ptr<const DriveTable> CurrentDriveTable();

}  // namespace keslet::posix
