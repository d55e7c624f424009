/*
 * Builds an absolute Windows path from a given one by text alone, without checking that the result
 * exists. MakeFull picks the root and the starting names from the form of the input (verbatim,
 * double separator, drive letter or relative), Append folds the remaining components into them,
 * and FullPath::Text joins the result. Relative forms depend on the process's working directory,
 * seen through the current drive table. The exported function validates its arguments first,
 * because MakeFull relies on a non-empty input.
 */
#include "platform/posix/full_path_name.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/drive_table.h"
#include "platform/posix/errors.h"
#include "platform/posix/path_names.h"
#include "platform/posix/text.h"
#include "platform/posix/to_posix_path.h"
#include "platform/posix/without_exceptions.h"
#include "platform/posix/working_directory.h"

namespace keslet::posix {
namespace {

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// A root ("X:\", "\\server\share\") and the names below it.
struct FullPath {
  // Ends in a backslash once filled, so Text puts no separator between it and the first name.
  std::u16string root;
  std::vector<std::u16string> names;
  bool endsInSeparator = false;

  std::u16string Text() const {
    std::u16string text = root;
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) text += u'\\';
      text += names[i];
    }
    // With no names the root already supplies the final backslash, so "C:\" does not become
    // "C:\\".
    if (endsInSeparator && !names.empty()) text += u'\\';
    return text;
  }
};

// Appends the components of `rest` to `path` as Windows normalises them.
void Append(FullPath& path, std::u16string_view rest) {
  path.endsInSeparator = !rest.empty() && IsSeparator(rest.back());
  size_t start = 0;
  // An end equal to the size still gets a pass, which handles the last component; start then moves
  // past the size and ends the loop.
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::u16string_view name = rest.substr(start, end - start);
    const bool last = end == rest.size();
    start = end + 1;
    if (name.empty() || name == u".") continue;
    if (name == u"..") {
      if (!path.names.empty()) path.names.pop_back();
      continue;
    }
    // NormalisedName is told whether the name is the last one. A name it reduces to nothing is
    // left out.
    name = NormalisedName(name, last);
    if (!name.empty()) path.names.emplace_back(name);
  }
}

// The working directory in its Windows form; nullopt with the last error
// when it lies on no drive or is gone.
std::optional<FullPath> WorkingPath(const DriveTable& table) {
  std::optional<WorkingDirectory> working = WorkingDirectoryOn(table);
  if (!working) return std::nullopt;
  if (!working->letter) {
    Fail(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  FullPath path;
  path.root = std::u16string(1, *working->letter) + u":\\";
  // These names bypass Append, so the folders of the working directory do not go through
  // NormalisedName here.
  for (const std::string& name : working->below) path.names.push_back(WindowsNameOf(name));
  return path;
}

std::optional<std::u16string> MakeFull(std::u16string_view given) {
  // The "\\?\" form is returned verbatim: "." and ".." stay, and neither drive table nor working
  // directory is consulted.
  if (given.substr(0, 4) == u"\\\\?\\") return std::u16string(given);
  std::shared_ptr<const DriveTable> table = CurrentDriveTable();
  if (!table) return std::nullopt;
  FullPath path;
  if (given.size() >= 2 && IsSeparator(given[0]) && IsSeparator(given[1])) {
    // "\\server\share\..." and "\\.\X:\...": the first two names are the root.
    path.root = u"\\\\";
    FullPath below;
    Append(below, given.substr(2));
    // "\\s\h\a\b" gives the root "\\s\h\" and the names a, b.
    for (size_t i = 0; i < below.names.size() && i < 2; ++i) path.root += below.names[i] + u"\\";
    if (below.names.size() > 2) path.names.assign(below.names.begin() + 2, below.names.end());
    path.endsInSeparator = below.endsInSeparator;
    return path.Text();
  }
  if (given.size() >= 2 && given[1] == u':') {
    const WCHAR letter = given[0];
    std::u16string_view rest = given.substr(2);
    path.root = std::u16string(1, letter) + u":\\";
    if (rest.empty() || !IsSeparator(rest.front())) {
      // "X:name": below X:'s current directory, the working directory when
      // it is on X:.
      std::optional<WorkingDirectory> working = WorkingDirectoryOn(*table);
      // With C:\w as working directory, "c:x" becomes "c:\w\x", keeping the letter as typed, while
      // "D:x" starts at the root and becomes "D:\x". A working directory that cannot be found is
      // no failure here.
      if (working && working->letter && AsciiLower(*working->letter) == AsciiLower(letter)) {
        for (const std::string& name : working->below) path.names.push_back(WindowsNameOf(name));
      }
    }
    Append(path, rest);
    return path.Text();
  }
  std::optional<FullPath> working = WorkingPath(*table);
  if (!working) return std::nullopt;
  // Reading front() needs a non-empty `given`, which GetFullPathNameW ensures.
  if (IsSeparator(given.front())) working->names.clear();  // "\a": the working drive's root
  Append(*working, given);
  return working->Text();
}

}  // namespace
}  // namespace keslet::posix

using namespace keslet::posix;

namespace keslet::posix::unguarded {

/***********************************************************************
 *           GetFullPathNameW
 */
DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                              LPWSTR* lpFilePart) {
  if (lpFileName == nullptr) return (Fail(ERROR_INVALID_PARAMETER), 0);
  const std::u16string_view given(lpFileName);
  if (given.empty()) return (Fail(ERROR_INVALID_NAME), 0);
  if (given.size() > kMaxWindowsPathCharacters) return (Fail(ERROR_FILENAME_EXCED_RANGE), 0);
  std::optional<std::u16string> full = MakeFull(given);
  if (!full) return 0;
  // "C:\a" has 4 characters: a length of 4 returns 5 and leaves the buffer and lpFilePart
  // untouched, 5 copies the text and returns 4.
  if (full->size() >= nBufferLength || lpBuffer == nullptr) {
    return static_cast<DWORD>(full->size() + 1);  // the size it needs, its NUL counted
  }
  std::copy(full->begin(), full->end(), lpBuffer);
  lpBuffer[full->size()] = 0;
  if (lpFilePart != nullptr) {
    // Each form MakeFull returns contains a backslash, so the search finds one. "C:\a" yields a
    // pointer to "a", and "C:\a\" yields null because nothing follows the last backslash.
    const size_t slash = full->find_last_of(u'\\');
    *lpFilePart = slash + 1 < full->size() ? lpBuffer + slash + 1 : nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(full->size());
}

}  // namespace keslet::posix::unguarded

DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                              LPWSTR* lpFilePart) {
  // Building the strings and vectors can throw bad_alloc, so the call runs inside
  // WithoutExceptions, with 0 as the failure result.
  return WithoutExceptions(FailWith(DWORD{0}), unguarded::GetFullPathNameW, lpFileName,
                           nBufferLength, lpBuffer, lpFilePart);
}
