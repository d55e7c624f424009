#include "platform/posix/drives.h"

#include <unistd.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/posix/errors.h"
#include "platform/posix/registry_file.h"
#include "platform/posix/text.h"
#include "platform/posix/utf8.h"

namespace keslet::posix {
namespace {

// Windows' own bound: a UNICODE_STRING holds at most 32767 characters.
constexpr size_t kMaxPathCharacters = 32767;

constexpr size_t kDriveCount = 26;

struct Drive {
  std::string path;  // absolute, without a trailing slash except for "/"
  UINT type = DRIVE_FIXED;
};

// The configured drives, indexed by letter - 'A'; an empty path is no drive.
struct DriveTable {
  std::array<Drive, kDriveCount> drives;

  const Drive* Find(WCHAR letter) const {
    if (letter >= u'a' && letter <= u'z') letter = static_cast<WCHAR>(letter - u'a' + u'A');
    if (letter < u'A' || letter > u'Z') return nullptr;
    const Drive& drive = drives[static_cast<size_t>(letter - u'A')];
    return drive.path.empty() ? nullptr : &drive;
  }
};

UINT DriveTypeOf(std::u16string_view name) {
  if (EqualsIgnoringCase(name, u"fixed")) return DRIVE_FIXED;
  if (EqualsIgnoringCase(name, u"removable")) return DRIVE_REMOVABLE;
  if (EqualsIgnoringCase(name, u"cdrom")) return DRIVE_CDROM;
  if (EqualsIgnoringCase(name, u"remote")) return DRIVE_REMOTE;
  if (EqualsIgnoringCase(name, u"ramdisk")) return DRIVE_RAMDISK;
  return DRIVE_UNKNOWN;
}

// A REG_SZ value's text without its terminator; nullopt for other types.
std::optional<std::u16string> StringValue(const RegistryHive& hive, const std::u16string& key,
                                          const std::u16string& name) {
  const RegistryValue* value = hive.FindValue(key, name);
  if (value == nullptr || value->type != REG_SZ) return std::nullopt;
  std::u16string text;
  for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
    text += static_cast<WCHAR>(value->data[i] | (value->data[i + 1] << 8));
  }
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

std::string NormalPosixPath(std::string_view absolute);

// The drive table as the prefix's registry.reg has it now: Z: is / unless
// configured, a drive whose Path is not an absolute POSIX path is no drive.
// False, with the last error set, when the registry cannot be read.
bool LoadDriveTable(DriveTable* table) {
  *table = DriveTable{};
  std::shared_ptr<const RegistryHive> hive;
  LSTATUS status = LoadRegistryHive(&hive);
  if (status != ERROR_SUCCESS) return Fail(static_cast<DWORD>(status));
  const std::u16string drivesKey = FoldRegistryPath(u"SOFTWARE\\Keslet\\Drives");
  for (size_t i = 0; i < kDriveCount; ++i) {
    const WCHAR letter = static_cast<WCHAR>(u'A' + i);
    Drive& drive = table->drives[i];
    std::u16string key = drivesKey + u'\\' + letter + u':';
    if (!hive->HasKey(key)) {
      if (letter == u'Z') drive.path.assign(1, '/');
      continue;
    }
    std::optional<std::u16string> path = StringValue(*hive, key, u"PATH");
    if (path) {
      std::string posix = Utf16ToUtf8(*path);
      if (!posix.empty() && posix.front() == '/') drive.path = NormalPosixPath(posix);
    } else if (letter == u'Z') {
      drive.path.assign(1, '/');
    }
    std::optional<std::u16string> type = StringValue(*hive, key, u"TYPE");
    drive.type = type ? DriveTypeOf(*type) : DRIVE_FIXED;
  }
  return true;
}

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

bool IsForbiddenInName(WCHAR c) {
  return c < 32 || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

bool HasUnpairedSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    WCHAR c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return true;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return true;
  }
  return false;
}

// A name Linux can hold exactly: the characters Windows refuses in names and
// unpaired surrogates (which have no UTF-8 form) are ERROR_INVALID_NAME.
bool CheckName(std::u16string_view name) {
  for (WCHAR c : name) {
    if (IsForbiddenInName(c)) return Fail(ERROR_INVALID_NAME);
  }
  if (HasUnpairedSurrogate(name)) return Fail(ERROR_INVALID_NAME);
  return true;
}

// Where a path is resolved: a drive's POSIX directory and the components below
// it. ".." never leaves the root.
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

bool StartsWithPath(std::string_view path, std::string_view root) {
  if (root == "/") return !path.empty() && path.front() == '/';
  return path.substr(0, root.size()) == root && (path.size() == root.size() || path[root.size()] == '/');
}

std::vector<std::string> SplitPosix(std::string_view path) {
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (component == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!component.empty() && component != ".") {
      components.emplace_back(component);
    }
    start = end + 1;
  }
  return components;
}

// The drive letter whose directory holds `posixPath` (an absolute, lexically
// normal path): the one with the longest Path, the first letter among equals.
std::optional<size_t> DriveOfPosixPath(const DriveTable& table, std::string_view posixPath) {
  std::optional<size_t> best;
  for (size_t i = 0; i < kDriveCount; ++i) {
    const std::string& root = table.drives[i].path;
    if (root.empty() || !StartsWithPath(posixPath, root)) continue;
    if (!best || root.size() > table.drives[*best].path.size()) best = i;
  }
  return best;
}

std::string NormalPosixPath(std::string_view absolute) {
  std::string path;
  for (const std::string& component : SplitPosix(absolute)) path += "/" + component;
  return path.empty() ? "/" : path;
}

// The working directory as a drive letter and a location on it; no letter when
// no drive holds it (then ".." stops at /).
struct WorkingDirectory {
  std::optional<WCHAR> letter;
  Location location;
};

// The working directory; nullopt with the last error set when it is gone.
std::optional<std::string> CurrentPosixDirectory() {
  std::string cwd(256, '\0');
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) {
      FailFromErrno(errno);
      return std::nullopt;
    }
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(strlen(cwd.c_str()));
  return cwd;
}

bool GetWorkingDirectory(const DriveTable& table, WorkingDirectory* working) {
  std::optional<std::string> cwd = CurrentPosixDirectory();
  if (!cwd) return false;
  std::string normal = NormalPosixPath(*cwd);
  std::optional<size_t> drive = DriveOfPosixPath(table, normal);
  if (!drive) {
    *working = WorkingDirectory{std::nullopt, Location{"/", SplitPosix(normal)}};
    return true;
  }
  const std::string& root = table.drives[*drive].path;
  std::string_view below = std::string_view(normal).substr(root == "/" ? 0 : root.size());
  *working = WorkingDirectory{static_cast<WCHAR>(u'A' + *drive), Location{root, SplitPosix(below)}};
  return true;
}

// Appends the components of a Win32 path (either separator) to `location`,
// normalising as Windows does before it opens anything: empty components and
// "." drop out, ".." goes up but never above the root, one trailing dot of an
// inner component and all trailing dots and spaces of the last one are removed.
bool AppendWin32Components(std::u16string_view rest, Location* location) {
  location->directoryOnly = !rest.empty() && IsSeparator(rest.back());
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::u16string_view component = rest.substr(start, end - start);
    bool last = end == rest.size();
    start = end + 1;
    if (component.empty() || component == u".") continue;
    if (component == u"..") {
      if (!location->components.empty()) location->components.pop_back();
      continue;
    }
    if (last) {
      while (!component.empty() && (component.back() == u'.' || component.back() == u' ')) {
        component.remove_suffix(1);
      }
      if (component.empty()) continue;
    } else if (component.back() == u'.') {
      component.remove_suffix(1);
    }
    // "..." and the like: what is left names no file Windows would open.
    if (component == u"." || component == u"..") return Fail(ERROR_INVALID_NAME);
    if (!CheckName(component)) return false;
    location->components.push_back(Utf16ToUtf8(component));
  }
  return true;
}

bool IsDriveSpec(std::u16string_view path) { return path.size() >= 2 && path[1] == u':'; }

std::optional<Location> RootOf(const DriveTable& table, WCHAR letter) {
  const Drive* drive = table.Find(letter);
  if (drive == nullptr) {
    Fail(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  return Location{drive->path, {}};
}

// "\\?\X:\a\b": taken literally, as Windows hands it to the file system
// unparsed. Only \ separates; ".", "..", empty components and a / are names no
// Windows file system accepts.
std::optional<std::string> LiteralPath(const DriveTable& table, std::u16string_view rest) {
  if (rest.empty()) {
    Fail(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  if (rest.size() >= 4 && (rest[0] == u'U' || rest[0] == u'u') && (rest[1] == u'N' || rest[1] == u'n') &&
      (rest[2] == u'C' || rest[2] == u'c') && rest[3] == u'\\') {
    Fail(ERROR_BAD_NETPATH);
    return std::nullopt;
  }
  // Anything but "X:" or "X:\..." names a device that does not exist here.
  if (!IsDriveSpec(rest) || (rest.size() > 2 && rest[2] != u'\\')) {
    Fail(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  std::optional<Location> location = RootOf(table, rest[0]);
  if (!location) return std::nullopt;
  // The volume itself: there is no volume device to open.
  if (rest.size() == 2) {
    Fail(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  std::u16string_view below = rest.substr(3);
  location->directoryOnly = !below.empty() && below.back() == u'\\';
  size_t start = 0;
  while (start < below.size()) {
    size_t end = below.find(u'\\', start);
    if (end == std::u16string_view::npos) end = below.size();
    std::u16string_view component = below.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == u"." || component == u".." ||
        component.find(u'/') != std::u16string_view::npos) {
      Fail(ERROR_INVALID_NAME);
      return std::nullopt;
    }
    if (!CheckName(component)) return std::nullopt;
    location->components.push_back(Utf16ToUtf8(component));
  }
  return location->PosixPath();
}

}  // namespace

std::optional<std::string> ToPosixPath(std::u16string_view windowsPath) {
  if (windowsPath.size() > kMaxPathCharacters) {
    Fail(ERROR_FILENAME_EXCED_RANGE);
    return std::nullopt;
  }
  if (windowsPath.empty()) {
    Fail(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  DriveTable table;
  if (!LoadDriveTable(&table)) return std::nullopt;

  std::u16string_view path = windowsPath;
  if (path.substr(0, 4) == u"\\\\?\\" || path.substr(0, 4) == u"\\??\\") {
    return LiteralPath(table, path.substr(4));
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // "\\.\X:\..." (and "//?/X:/...") is the device namespace, parsed like
    // any Win32 path; other devices do not exist here; the rest is UNC.
    bool device = path.size() >= 4 && (path[2] == u'.' || path[2] == u'?') && IsSeparator(path[3]);
    if (!device) {
      Fail(ERROR_BAD_NETPATH);
      return std::nullopt;
    }
    path.remove_prefix(4);
    if (!IsDriveSpec(path) || (path.size() > 2 && !IsSeparator(path[2]))) {
      Fail(ERROR_FILE_NOT_FOUND);
      return std::nullopt;
    }
    if (path.size() == 2) {
      if (!RootOf(table, path[0])) return std::nullopt;
      Fail(ERROR_ACCESS_DENIED);
      return std::nullopt;
    }
  }

  Location location;
  std::u16string_view rest;
  if (IsDriveSpec(path)) {
    std::optional<Location> root = RootOf(table, path[0]);
    if (!root) return std::nullopt;
    location = std::move(*root);
    rest = path.substr(2);
    // "X:name" is relative to the drive's current directory: the working
    // directory when it is on that drive, the root otherwise.
    if (rest.empty() || !IsSeparator(rest.front())) {
      WorkingDirectory working;
      if (!GetWorkingDirectory(table, &working)) return std::nullopt;
      const Drive* drive = table.Find(path[0]);
      if (working.letter && table.Find(*working.letter) == drive) location = working.location;
    }
  } else {
    WorkingDirectory working;
    if (!GetWorkingDirectory(table, &working)) return std::nullopt;
    rest = path;
    if (IsSeparator(path.front())) {
      // "\a\b" is on the working directory's drive, from its root.
      location = Location{working.location.root, {}};
    } else {
      location = std::move(working.location);
    }
  }
  if (!AppendWin32Components(rest, &location)) return std::nullopt;
  return location.PosixPath();
}

std::optional<std::u16string> ToWindowsPath(std::string_view posixPath) {
  if (posixPath.empty()) return std::nullopt;
  std::string absolute(posixPath);
  if (absolute.front() != '/') {
    std::optional<std::string> cwd = CurrentPosixDirectory();
    if (!cwd) return std::nullopt;
    absolute = *cwd + "/" + absolute;
  }
  DriveTable table;
  if (!LoadDriveTable(&table)) return std::nullopt;
  std::string normal = NormalPosixPath(absolute);
  std::optional<size_t> drive = DriveOfPosixPath(table, normal);
  if (!drive) return std::nullopt;
  const std::string& root = table.drives[*drive].path;
  std::string_view below = std::string_view(normal).substr(root == "/" ? 0 : root.size());
  // A \ in a POSIX name would read back as a separator, and bytes that are
  // not UTF-8 would not read back at all: such paths have no Windows form.
  if (below.find('\\') != std::string_view::npos) return std::nullopt;
  std::optional<std::u16string> converted = Utf8ToUtf16Exactly(below);
  if (!converted) return std::nullopt;
  std::u16string windows = std::move(*converted);
  for (WCHAR& c : windows) {
    if (c == u'/') c = u'\\';
  }
  if (windows.empty()) windows.push_back(u'\\');
  return std::u16string{static_cast<WCHAR>(u'A' + *drive), u':'} + windows;
}

}  // namespace keslet::posix

using keslet::posix::DriveTable;
using keslet::posix::LoadDriveTable;

/***********************************************************************
 *           GetDriveTypeW
 *
 * Only a drive root ("X:\", "X:/", "X:") has a type; NULL means the working
 * directory's drive.
 */
UINT WINAPI GetDriveTypeW(LPCWSTR lpRootPathName) {
  DriveTable table;
  if (!LoadDriveTable(&table)) return DRIVE_UNKNOWN;
  WCHAR letter = 0;
  if (lpRootPathName == nullptr) {
    keslet::posix::WorkingDirectory working;
    if (!keslet::posix::GetWorkingDirectory(table, &working) || !working.letter) return DRIVE_NO_ROOT_DIR;
    letter = *working.letter;
  } else {
    std::u16string_view root(lpRootPathName);
    if (root.substr(0, 4) == u"\\\\?\\") root.remove_prefix(4);
    bool isRoot = keslet::posix::IsDriveSpec(root) &&
                  (root.size() == 2 || (root.size() == 3 && keslet::posix::IsSeparator(root[2])));
    if (!isRoot) return DRIVE_NO_ROOT_DIR;
    letter = root[0];
  }
  const keslet::posix::Drive* drive = table.Find(letter);
  return drive == nullptr ? DRIVE_NO_ROOT_DIR : drive->type;
}

/***********************************************************************
 *           PathIsNetworkPathW
 *
 * As shlwapi: anything that starts with two backslashes, and paths on a drive
 * of type "remote".
 */
BOOL WINAPI PathIsNetworkPathW(LPCWSTR pszPath) {
  if (pszPath == nullptr) return FALSE;
  std::u16string_view path(pszPath);
  if (path.substr(0, 2) == u"\\\\") return TRUE;
  if (!keslet::posix::IsDriveSpec(path)) return FALSE;
  DriveTable table;
  if (!LoadDriveTable(&table)) return FALSE;
  const keslet::posix::Drive* drive = table.Find(path[0]);
  return drive != nullptr && drive->type == DRIVE_REMOTE;
}
