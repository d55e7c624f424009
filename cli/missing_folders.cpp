/*
 * Checks for folders and makes the missing ones of a path. MakeMissingFolders climbs from the
 * deepest folder until FolderExists finds one or the root is reached, then creates what it noted
 * in the opposite order, because CreateDirectoryW makes a single level and needs the parent to be
 * there.
 */
#include "cli/missing_folders.h"

#include <vector>

#include "cli/entry_text.h"

namespace keslet::cli {
namespace {

// Where the names begin after the root: "X:\", "\\?\X:\" or "\\server\share\".
size_t RootLength(WideStringView folder) {
  // "X:\a" gives 3 and "\\?\X:\a" gives 7; without a drive letter only the literal prefix, if
  // there is one, is counted.
  const WideStringView literal = TEXT("\\\\?\\");
  size_t at = folder.substr(0, literal.size()) == literal ? literal.size() : 0;
  if (folder.size() >= at + 3 && folder[at + 1] == TEXT(':') && folder[at + 2] == TEXT('\\')) return at + 3;
  return at;
}

}  // namespace

bool FolderExists(WideStringView folder) {
  // The copy supplies the terminating null that a view need not have.
  const WideString path(folder);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::string> MakeMissingFolders(WideStringView folder) {
  while (!folder.empty() && folder.back() == TEXT('\\')) folder.remove_suffix(1);
  // The folders from `folder` up to the first that exists, made top down.
  std::vector<WideString> missing;
  WideStringView at = folder;
  const size_t root = RootLength(folder);
  while (at.size() > root && !FolderExists(at)) {
    missing.emplace_back(at);
    const size_t slash = at.find_last_of(TEXT('\\'));
    // For "X:\a\b" with neither folder there, the root length is 3: both are noted, then the
    // backslash at 2 lies inside the root and ends the climb.
    if (slash == WideStringView::npos || slash < root) break;
    at = at.substr(0, slash);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // A folder that appeared since the check above counts as made.
    if (!CreateDirectoryW(it->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      const DWORD error = GetLastError();
      return "cannot make the folder " + QuotedPath(*it) +
             (error == ERROR_ACCESS_DENIED ? ": permission denied" : " (error " + std::to_string(error) + ")");
    }
  }
  return std::nullopt;
}

}  // namespace keslet::cli
