/*
 * Answers what kind of drive a root or a path lies on, from the drive table that registry.reg
 * gives. The global calls wrap the unguarded ones, and each of these works with a single table
 * from CurrentDriveTable, so one answer does not mix two configurations. The shared pointer must
 * stay in scope while the Drive is read, since Find points into the table.
 */
#include "platform/posix/drives.h"

#include <memory>
#include <string_view>

#include "platform/posix/drive_table.h"
#include "platform/posix/working_directory.h"
#include "platform/posix/without_exceptions.h"

using keslet::posix::CurrentDriveTable;
using keslet::posix::Drive;
using keslet::posix::DriveTable;

namespace {

// Takes "C:", "C:\" and "C:/" but not "C:\dir". The first character is not checked here: "1:\"
// passes, and Find then returns null for it.
bool IsDriveRoot(std::u16string_view root) {
  return root.size() >= 2 && root[1] == u':' &&
         (root.size() == 2 || (root.size() == 3 && (root[2] == u'\\' || root[2] == u'/')));
}

}  // namespace

namespace keslet::posix::unguarded {

/***********************************************************************
 *           GetDriveTypeW
 *
 * Only a drive root ("X:\", "X:/", "X:") has a type; NULL means the working
 * directory's drive.
 */
UINT WINAPI GetDriveTypeW(LPCWSTR lpRootPathName) {
  std::shared_ptr<const DriveTable> table = CurrentDriveTable();
  // The drives are unknown here, which is not the same as knowing that the letter has none.
  if (!table) return DRIVE_UNKNOWN;
  WCHAR letter = 0;
  if (lpRootPathName == nullptr) {
    std::optional<keslet::posix::WorkingDirectory> working = keslet::posix::WorkingDirectoryOn(*table);
    if (!working || !working->letter) return DRIVE_NO_ROOT_DIR;
    letter = *working->letter;
  } else {
    std::u16string_view root(lpRootPathName);
    // "\\?\C:\" is treated as "C:\".
    if (root.substr(0, 4) == u"\\\\?\\") root.remove_prefix(4);
    if (!IsDriveRoot(root)) return DRIVE_NO_ROOT_DIR;
    letter = root[0];
  }
  const Drive* drive = table->Find(letter);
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
  // A path without a drive letter is answered before the table is loaded. "C:x" goes on, since
  // only the first two characters count.
  if (path.size() < 2 || path[1] != u':') return FALSE;
  std::shared_ptr<const DriveTable> table = CurrentDriveTable();
  if (!table) return FALSE;
  const Drive* drive = table->Find(path[0]);
  return drive != nullptr && drive->type == DRIVE_REMOTE;
}

}  // namespace keslet::posix::unguarded

using keslet::posix::Fail;
using keslet::posix::FailWith;
using keslet::posix::WithoutExceptions;

UINT WINAPI GetDriveTypeW(LPCWSTR lpRootPathName) {
  return WithoutExceptions(FailWith<UINT>(DRIVE_UNKNOWN), keslet::posix::unguarded::GetDriveTypeW,
                           lpRootPathName);
}

BOOL WINAPI PathIsNetworkPathW(LPCWSTR pszPath) {
  return WithoutExceptions(Fail, keslet::posix::unguarded::PathIsNetworkPathW, pszPath);
}
