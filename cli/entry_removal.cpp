#include "cli/entry_removal.h"

#include "cli/entry_text.h"
#include "operations/file_by_handle.h"

namespace keslet::cli {
namespace {

std::string Failure(const char* what, const WideString& path) {
  return std::string(what) + " " + QuotedPath(path) + " (error " + std::to_string(GetLastError()) + ")";
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The data file, held with the lock a quarantine holds while it writes one:
// a file that another process is still writing (its entry not yet whole, or
// its source not yet dealt with) is left to it. Invalid, with the last
// error, when the file is busy or cannot be opened.
UniqueHandle TakeDataFile(const WideString& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return file;
  OVERLAPPED from = {};
  if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                  MAXDWORD, &from)) {
    const DWORD error = GetLastError();
    file.reset();
    SetLastError(error);
  }
  return file;
}

bool IsBusy(DWORD error) { return error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION; }

}  // namespace

std::string RemoveEntry(const EntryFiles& files) {
  if (files.stranger) return "it belongs to no entry; remove it by hand if it is not needed";
  UniqueHandle dataFile;
  if (files.dataFile) {
    dataFile = TakeDataFile(*files.dataFile);
    if (!dataFile && IsBusy(GetLastError())) {
      return "another process is still writing " + DisplayPath(*files.dataFile) +
             " (a quarantine that has not finished); the entry is unchanged";
    }
    if (!dataFile) return Failure("cannot open", *files.dataFile) + "; the entry is unchanged";
  }
  std::optional<WideString> setAside;
  if (files.descriptor) {
    setAside = *files.descriptor + kRemovalSuffix;
    if (!MoveFileExW(files.descriptor->c_str(), setAside->c_str(), MOVEFILE_REPLACE_EXISTING)) {
      return Failure("cannot move aside", *files.descriptor) + "; the entry is unchanged";
    }
  }
  if (dataFile && !DeleteThroughHandle(dataFile.get())) {
    std::string error = Failure("cannot delete", *files.dataFile);
    if (setAside && !MoveFileExW(setAside->c_str(), files.descriptor->c_str(), 0)) {
      return error + "; the descriptor stays as " + QuotedPath(*setAside);
    }
    return error + "; the entry is unchanged";
  }
  if (setAside && !DeleteFileW(setAside->c_str())) {
    return Failure("the data file is gone, but cannot delete", *setAside);
  }
  std::string error;
  for (const Leftover& leftover : files.leftovers) {
    if (setAside && leftover.path == *setAside) continue;
    if (!DeleteFileW(leftover.path.c_str())) {
      error += (error.empty() ? "" : "; ") + Failure("cannot delete", leftover.path);
    }
  }
  return error;
}

}  // namespace keslet::cli
