#include "platform/posix/to_posix_path.h"

#include <memory>
#include <vector>

#include "platform/posix/drive_table.h"
#include "platform/posix/errors.h"
#include "platform/posix/path_names.h"
#include "platform/posix/text.h"
#include "platform/posix/working_directory.h"

namespace keslet::posix {
namespace {

std::nullopt_t Refuse(DWORD error) {
  Fail(error);
  return std::nullopt;
}

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

bool IsDriveSpec(std::u16string_view path) { return path.size() >= 2 && path[1] == u':'; }

// Where a path is resolved: a drive's POSIX directory and the components
// below it. ".." never leaves the root.
struct Location {
  std::string root;
  std::vector<std::string> components;
  // The Windows path ended in a separator: only a directory may match.
  bool directoryOnly = false;

  std::string PosixPath() const {
    std::string path = root;
    for (const std::string& component : components) {
      if (path.empty() || path.back() != '/') path += '/';
      path += component;
    }
    if (directoryOnly && !components.empty()) path += '/';
    return path;
  }
};

// The Win32 components of `rest` (either separator) below `location`,
// normalised as Windows does before it opens anything: empty components and
// "." drop out, ".." goes up but never above the root, names lose what
// NormalisedName takes from them.
std::optional<std::string> Resolve(Location location, std::u16string_view rest) {
  location.directoryOnly = !rest.empty() && IsSeparator(rest.back());
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::u16string_view component = rest.substr(start, end - start);
    const bool last = end == rest.size();
    start = end + 1;
    if (component.empty() || component == u".") continue;
    if (component == u"..") {
      if (!location.components.empty()) location.components.pop_back();
      continue;
    }
    component = NormalisedName(component, last);
    if (component.empty()) continue;
    // "..." and the like: what is left names no file Windows would open.
    if (component == u"." || component == u"..") return Refuse(ERROR_INVALID_NAME);
    std::optional<std::string> name = PosixNameOf(component);
    if (!name) return std::nullopt;
    location.components.push_back(std::move(*name));
  }
  return location.PosixPath();
}

// "X:\a", "X:a", "X:".
std::optional<std::string> DrivePath(const DriveTable& table, std::u16string_view path) {
  const Drive* drive = table.Find(path[0]);
  if (drive == nullptr) return Refuse(ERROR_PATH_NOT_FOUND);
  std::u16string_view rest = path.substr(2);
  Location location{drive->path, {}};
  // "X:name" is relative to the drive's current directory: the working
  // directory when it is on that drive, the root otherwise.
  if (rest.empty() || !IsSeparator(rest.front())) {
    std::optional<WorkingDirectory> working = WorkingDirectoryOn(table);
    if (!working) return std::nullopt;
    if (working->letter && AsciiLower(*working->letter) == AsciiLower(path[0])) location.components = working->below;
  }
  return Resolve(std::move(location), rest);
}

// "\a\b": from the root of the working directory's drive.
std::optional<std::string> RootedPath(const DriveTable& table, std::u16string_view path) {
  std::optional<WorkingDirectory> working = WorkingDirectoryOn(table);
  if (!working) return std::nullopt;
  if (!working->letter) return Refuse(ERROR_PATH_NOT_FOUND);
  return Resolve(Location{working->root, {}}, path);
}

// "a\b": from the working directory.
std::optional<std::string> RelativePath(const DriveTable& table, std::u16string_view path) {
  std::optional<WorkingDirectory> working = WorkingDirectoryOn(table);
  if (!working) return std::nullopt;
  if (!working->letter) return Refuse(ERROR_PATH_NOT_FOUND);
  return Resolve(Location{working->root, std::move(working->below)}, path);
}

// "\\.\X:\a" (also "//?/X:/a"): the device namespace, parsed like any Win32
// path; devices other than drives do not exist here.
std::optional<std::string> DevicePath(const DriveTable& table, std::u16string_view rest) {
  if (!IsDriveSpec(rest) || (rest.size() > 2 && !IsSeparator(rest[2]))) return Refuse(ERROR_FILE_NOT_FOUND);
  if (rest.size() == 2) {
    // The volume itself: there is no volume device to open.
    if (table.Find(rest[0]) == nullptr) return Refuse(ERROR_PATH_NOT_FOUND);
    return Refuse(ERROR_ACCESS_DENIED);
  }
  return DrivePath(table, rest);
}

// "\\?\X:\a\b": taken literally, as Windows hands it to the file system
// unparsed. Only \ separates; ".", "..", empty components and a / are names no
// Windows file system accepts.
std::optional<std::string> LiteralPath(const DriveTable& table, std::u16string_view rest) {
  if (rest.empty()) return Refuse(ERROR_INVALID_NAME);
  if (rest.size() >= 4 && EqualsIgnoringCase(rest.substr(0, 3), u"UNC") && rest[3] == u'\\') {
    return Refuse(ERROR_BAD_NETPATH);
  }
  // Anything but "X:" or "X:\..." names a device that does not exist here.
  if (!IsDriveSpec(rest) || (rest.size() > 2 && rest[2] != u'\\')) return Refuse(ERROR_FILE_NOT_FOUND);
  const Drive* drive = table.Find(rest[0]);
  if (drive == nullptr) return Refuse(ERROR_PATH_NOT_FOUND);
  // The volume itself: there is no volume device to open.
  if (rest.size() == 2) return Refuse(ERROR_ACCESS_DENIED);
  Location location{drive->path, {}};
  std::u16string_view below = rest.substr(3);
  location.directoryOnly = !below.empty() && below.back() == u'\\';
  size_t start = 0;
  while (start < below.size()) {
    size_t end = below.find(u'\\', start);
    if (end == std::u16string_view::npos) end = below.size();
    std::u16string_view component = below.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == u"." || component == u".." ||
        component.find(u'/') != std::u16string_view::npos) {
      return Refuse(ERROR_INVALID_NAME);
    }
    std::optional<std::string> name = PosixNameOf(component);
    if (!name) return std::nullopt;
    location.components.push_back(std::move(*name));
  }
  return location.PosixPath();
}

enum class PathGrammar { Literal, Device, Unc, Drive, Rooted, Relative };

PathGrammar GrammarOf(std::u16string_view path) {
  if (path.substr(0, 4) == u"\\\\?\\" || path.substr(0, 4) == u"\\??\\") return PathGrammar::Literal;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    bool device = path.size() >= 4 && (path[2] == u'.' || path[2] == u'?') && IsSeparator(path[3]);
    return device ? PathGrammar::Device : PathGrammar::Unc;
  }
  if (IsDriveSpec(path)) return PathGrammar::Drive;
  if (IsSeparator(path[0])) return PathGrammar::Rooted;
  return PathGrammar::Relative;
}

}  // namespace

std::optional<std::string> ToPosixPath(std::u16string_view windowsPath) {
  if (windowsPath.size() > kMaxWindowsPathCharacters) return Refuse(ERROR_FILENAME_EXCED_RANGE);
  if (windowsPath.empty()) return Refuse(ERROR_PATH_NOT_FOUND);
  std::shared_ptr<const DriveTable> table = CurrentDriveTable();
  if (!table) return std::nullopt;
  switch (GrammarOf(windowsPath)) {
    case PathGrammar::Literal:
      return LiteralPath(*table, windowsPath.substr(4));
    case PathGrammar::Device:
      return DevicePath(*table, windowsPath.substr(4));
    case PathGrammar::Unc:
      return Refuse(ERROR_BAD_NETPATH);
    case PathGrammar::Drive:
      return DrivePath(*table, windowsPath);
    case PathGrammar::Rooted:
      return RootedPath(*table, windowsPath);
    case PathGrammar::Relative:
      return RelativePath(*table, windowsPath);
  }
  return Refuse(ERROR_INVALID_NAME);
}

}  // namespace keslet::posix
