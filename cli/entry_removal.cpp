#include "cli/entry_removal.h"

#include "cli/entry_text.h"

namespace keslet::cli {
namespace {

std::string Failure(const char* what, const WideString& path) {
  return std::string(what) + " " + QuotedPath(path) + " (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

std::string RemoveEntry(const EntryFiles& files) {
  if (files.stranger) return "it belongs to no entry; remove it by hand if it is not needed";
  std::optional<WideString> setAside;
  if (files.descriptor) {
    setAside = *files.descriptor + kRemovalSuffix;
    if (!MoveFileExW(files.descriptor->c_str(), setAside->c_str(), MOVEFILE_REPLACE_EXISTING)) {
      return Failure("cannot move aside", *files.descriptor) + "; the entry is unchanged";
    }
  }
  if (files.dataFile && !DeleteFileW(files.dataFile->c_str())) {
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
