#include "cli/deletion_obstacle.h"

#include <vector>

#include "platform/owners.h"
#include "store/utf8_text.h"

namespace keslet::cli {

bool OnReadOnlyVolume(const std::string& path) {
  std::optional<WideString> wide = Utf8ToWide(path);
  if (!wide || wide->empty()) return false;
  std::vector<WCHAR> volume(wide->size() + 2);
  if (!GetVolumePathNameW(wide->c_str(), volume.data(), static_cast<DWORD>(volume.size()))) return false;
  DWORD flags = 0;
  if (!GetVolumeInformationW(volume.data(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return false;
  return (flags & FILE_READ_ONLY_VOLUME) != 0;
}

// Windows deletes what a restart may delete itself; the program can tell a
// volume that is read-only, where no restart helps.
std::optional<std::string> DeletionObstacle(const std::string& path) {
  if (OnReadOnlyVolume(path)) return "its volume is read-only";
  return std::nullopt;
}

}  // namespace keslet::cli
