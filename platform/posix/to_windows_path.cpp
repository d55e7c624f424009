#include "platform/posix/to_windows_path.h"

#include <memory>
#include <vector>

#include "platform/posix/drive_table.h"
#include "platform/posix/path_names.h"
#include "platform/posix/posix_path.h"
#include "platform/posix/to_posix_path.h"

namespace keslet::posix {
namespace {

// The absolute, lexically normal form of a POSIX path.
std::optional<std::string> AbsolutePosixPath(std::string_view path) {
  if (path.front() == '/') return NormalPosixPath(path);
  std::optional<std::string> cwd = CurrentPosixDirectory();
  if (!cwd) return std::nullopt;
  return NormalPosixPath(*cwd + "/" + std::string(path));
}

std::optional<std::u16string> WindowsPathThrough(std::string_view posixPath, bool rootMost) {
  if (posixPath.empty()) return std::nullopt;
  std::optional<std::string> absolute = AbsolutePosixPath(posixPath);
  if (!absolute) return std::nullopt;
  std::shared_ptr<const DriveTable> table = CurrentDriveTable();
  if (!table) return std::nullopt;
  WCHAR letter = 0;
  const Drive* drive = table->DriveHolding(*absolute, &letter, rootMost);
  if (drive == nullptr) return std::nullopt;

  const std::vector<std::string> names =
      SplitPosixPath(std::string_view(*absolute).substr(drive->path == "/" ? 0 : drive->path.size()));
  std::u16string windows{letter, u':'};
  bool literal = false;
  for (size_t i = 0; i < names.size(); ++i) {
    std::u16string name = WindowsNameOf(names[i]);
    literal |= NormalisedName(name, i + 1 == names.size()) != name;
    windows += u'\\';
    windows += name;
  }
  if (names.empty()) windows += u'\\';
  if (literal) windows.insert(0, u"\\\\?\\");
  if (windows.size() > kMaxWindowsPathCharacters) return std::nullopt;
  return windows;
}

}  // namespace

std::optional<std::u16string> ToWindowsPath(std::string_view posixPath) {
  return WindowsPathThrough(posixPath, false);
}

std::optional<std::u16string> ToRootMostWindowsPath(std::string_view posixPath) {
  return WindowsPathThrough(posixPath, true);
}

}  // namespace keslet::posix
