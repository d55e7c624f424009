#include "platform/posix/drive_table.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <utility>

#include "platform/byte_order.h"
#include "platform/posix/errors.h"
#include "platform/posix/posix_path.h"
#include "platform/posix/registry_file.h"
#include "platform/posix/text.h"
#include "platform/posix/utf8.h"

namespace keslet::posix {
namespace {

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
                                          std::u16string_view name) {
  const RegistryValue* value = hive.FindValue(key, name);
  if (value == nullptr || value->type != REG_SZ) return std::nullopt;
  std::u16string text;
  for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
    text += static_cast<WCHAR>(LoadLittleEndian16(&value->data[i]));
  }
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// The POSIX directory a "Path" value names, lexically normal; empty when it
// names none exactly (a NUL would cut the path short in every system call,
// an unpaired surrogate has no UTF-8 form, a relative path depends on the
// working directory).
std::string DrivePathOf(std::u16string_view value) {
  if (value.find(u'\0') != std::u16string_view::npos) return {};
  std::optional<std::string> path = Utf16ToUtf8Exactly(value);
  if (!path || path->empty() || path->front() != '/') return {};
  return NormalPosixPath(*path);
}

// False when the Path names something other than a directory, or a file
// stands on the way to it; a missing directory is a drive without its medium.
bool NamesADirectoryOrNothing(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
  return errno == ENOENT || errno == EACCES;
}

}  // namespace

const Drive* DriveTable::Find(WCHAR letter) const {
  letter = AsciiLower(letter);
  if (letter < u'a' || letter > u'z') return nullptr;
  const Drive& drive = m_drives[static_cast<size_t>(letter - u'a')];
  if (drive.path.empty() || !NamesADirectoryOrNothing(drive.path)) return nullptr;
  return &drive;
}

const Drive* DriveTable::DriveHolding(std::string_view posixPath, WCHAR* letter, bool rootMost) const {
  const Drive* best = nullptr;
  for (size_t i = 0; i < kDriveCount; ++i) {
    const Drive& drive = m_drives[i];
    if (drive.path.empty() || !IsAtOrBelow(posixPath, drive.path)) continue;
    if (best != nullptr && (rootMost ? drive.path.size() >= best->path.size()
                                     : drive.path.size() <= best->path.size())) {
      continue;
    }
    if (NamesADirectoryOrNothing(drive.path)) {
      best = &drive;
      *letter = static_cast<WCHAR>(u'A' + i);
    }
  }
  return best;
}

DriveTable DriveTable::FromHive(const RegistryHive& hive) {
  DriveTable table;
  const std::u16string drivesKey = FoldRegistryPath(u"SOFTWARE\\Keslet\\Drives");
  for (size_t i = 0; i < kDriveCount; ++i) {
    const WCHAR letter = static_cast<WCHAR>(u'A' + i);
    Drive& drive = table.m_drives[i];
    const std::u16string key = drivesKey + u'\\' + letter + u':';
    if (!hive.HasKey(key)) {
      if (letter == u'Z') drive.path.assign(1, '/');
      continue;
    }
    if (std::optional<std::u16string> path = StringValue(hive, key, u"PATH")) {
      drive.path = DrivePathOf(*path);
    } else if (letter == u'Z') {
      drive.path.assign(1, '/');
    }
    std::optional<std::u16string> type = StringValue(hive, key, u"TYPE");
    drive.type = type ? DriveTypeOf(*type) : DRIVE_FIXED;
  }
  return table;
}

std::shared_ptr<const DriveTable> CurrentDriveTable() {
  std::shared_ptr<const RegistryHive> hive;
  if (LSTATUS status = LoadRegistryHive(&hive); status != ERROR_SUCCESS) {
    Fail(static_cast<DWORD>(status));
    return nullptr;
  }
  // The table of the hive last asked about: registry_file.h hands out the
  // same hive while the file keeps its bytes, so this is rebuilt only when
  // they change. Holding the hive keeps its address from being reused.
  static std::mutex lock;
  static std::shared_ptr<const RegistryHive> lastHive;
  static std::shared_ptr<const DriveTable> lastTable;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (lastHive == hive) return lastTable;
  }
  try {
    auto table = std::make_shared<const DriveTable>(DriveTable::FromHive(*hive));
    std::shared_ptr<const RegistryHive> replacedHive;  // released outside the lock
    std::shared_ptr<const DriveTable> replacedTable;
    std::lock_guard<std::mutex> guard(lock);
    replacedHive = std::exchange(lastHive, std::move(hive));
    replacedTable = std::exchange(lastTable, table);
    return table;
  } catch (const std::bad_alloc&) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

}  // namespace keslet::posix
