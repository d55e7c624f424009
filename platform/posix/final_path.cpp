/*
 * Turns an open handle into the path its file has at the moment of the call. The descriptor is
 * resolved through its /proc link, fstat confirms that the file still has a name, and the POSIX
 * path is then mapped to a Windows one. The global function forwards to the unguarded one through
 * WithoutExceptions.
 */
#include "platform/posix/final_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>

#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/file_object.h"
#include "platform/posix/to_windows_path.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix::unguarded {

/***********************************************************************
 *           GetFinalPathNameByHandleW
 */
DWORD WINAPI GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                       DWORD dwFlags) {
  if (faults::InjectedFailure("GetFinalPathNameByHandleW")) return 0;
  if ((dwFlags & ~DWORD{FILE_NAME_OPENED | VOLUME_NAME_GUID | VOLUME_NAME_NT | VOLUME_NAME_NONE}) != 0) {
    return FailWith<DWORD>(0)(ERROR_INVALID_PARAMETER);
  }
  // VOLUME_NAME_DOS and FILE_NAME_NORMALIZED are both zero, so they pass the two masks without
  // being named.
  if ((dwFlags & (VOLUME_NAME_GUID | VOLUME_NAME_NT | VOLUME_NAME_NONE)) != 0) {
    return FailWith<DWORD>(0)(ERROR_NOT_SUPPORTED);
  }
  std::shared_ptr<FileObject> file = LookupHandle<FileObject>(hFile);
  if (!file) return 0;
  // /proc names the descriptor's file as the kernel knows it now.
  const std::string self = "/proc/self/fd/" + std::to_string(file->fd());
  char target[PATH_MAX];
  const ssize_t length = readlink(self.c_str(), target, sizeof target);
  if (length < 0) return FailWith<DWORD>(0)(errno == ENOENT ? ERROR_NOT_SUPPORTED : Win32ErrorFromErrno(errno));
  // readlink cuts a long target silently and adds no NUL, so a completely filled buffer may hold a
  // partial path.
  if (static_cast<size_t>(length) == sizeof target) return FailWith<DWORD>(0)(ERROR_FILENAME_EXCED_RANGE);
  struct stat status {};
  if (fstat(file->fd(), &status) != 0) return FailWith<DWORD>(0)(Win32ErrorFromErrno(errno));
  const std::string path(target, static_cast<size_t>(length));
  // A link count of 0 means the name is gone, and /proc then appends " (deleted)" to the text.
  // Pipes and sockets read as "pipe:[123]", without a leading slash.
  if (status.st_nlink == 0 || path.empty() || path.front() != '/') {
    return FailWith<DWORD>(0)(ERROR_FILE_NOT_FOUND);
  }
  SetLastError(ERROR_PATH_NOT_FOUND);
  std::optional<std::u16string> windows = ToRootMostWindowsPath(path);
  if (!windows) return 0;
  if (windows->compare(0, 4, u"\\\\?\\") != 0) windows->insert(0, u"\\\\?\\");
  // "\\?\C:\a" has 8 characters: a cchFilePath of 8 returns 9 and writes nothing, 9 writes the
  // text and returns 8.
  if (lpszFilePath == nullptr || cchFilePath <= windows->size()) return static_cast<DWORD>(windows->size() + 1);
  windows->copy(lpszFilePath, windows->size());
  lpszFilePath[windows->size()] = 0;
  return static_cast<DWORD>(windows->size());
}

}  // namespace keslet::posix::unguarded

DWORD WINAPI GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                       DWORD dwFlags) {
  using namespace keslet::posix;
  return WithoutExceptions(FailWith<DWORD>(0), unguarded::GetFinalPathNameByHandleW, hFile,
                           lpszFilePath, cchFilePath, dwFlags);
}
