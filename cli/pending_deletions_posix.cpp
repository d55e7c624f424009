#include "cli/pending_deletions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cli/entry_text.h"
#include "cli/native_path.h"
#include "cli/quoted_text.h"
#include "platform/posix/prefix.h"

namespace keslet::cli {
namespace {

// The list the library appends to, and the names the program gives it while
// carrying it out, so that a quarantine appending meanwhile starts a new list
// and a run cut short is taken up by the next one.
constexpr char kList[] = "pending-deletes";
constexpr char kRunning[] = "pending-deletes.running";
constexpr char kIncoming[] = "pending-deletes.incoming";

// NUL-terminated paths, one after the other.
bool ReadPaths(const std::string& file, std::vector<std::string>& paths, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return true;
    error = "cannot read " + Quoted(file) + ": " + std::strerror(errno);
    return false;
  }
  std::string path;
  while (std::getline(in, path, '\0')) {
    if (!path.empty()) paths.push_back(path);
  }
  return true;
}

// Whether the path still holds the file that an entry of the quarantine was
// made from: the same size and last-write time, and the same creation time
// where both the entry and the file system know it. A restored or re-created
// file has another creation time.
bool MatchesEntry(const std::string& path, const std::vector<LoadedEntry>& entries) {
  std::optional<WideString> libraryPath = LibraryPath(path);
  if (!libraryPath) return false;
  WIN32_FILE_ATTRIBUTE_DATA facts{};
  if (!GetFileAttributesExW(libraryPath->c_str(), GetFileExInfoStandard, &facts)) return false;
  auto value = [](const FILETIME& time) {
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  };
  const LONGLONG size =
      static_cast<LONGLONG>((static_cast<ULONGLONG>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow);
  for (const LoadedEntry& loaded : entries) {
    if (!loaded.entry) continue;
    for (const OriginalFileRecord& record : loaded.entry->files()) {
      if (OriginalPath(record) != *libraryPath || loaded.entry->size != size) continue;
      if (record.lwt != value(facts.ftLastWriteTime)) continue;
      const LONGLONG created = value(facts.ftCreationTime);
      if (record.crt != 0 && created != 0 && record.crt != created) continue;
      return true;
    }
  }
  return false;
}

PendingDeletion Judge(const std::string& path, const std::vector<LoadedEntry>& entries) {
  PendingDeletion deletion{path, std::nullopt, false, false};
  struct stat facts {};
  if (lstat(path.c_str(), &facts) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      deletion.gone = true;
    } else {
      deletion.keepReason = std::string("it cannot be examined: ") + std::strerror(errno);
    }
  } else if (S_ISLNK(facts.st_mode)) {
    deletion.keepReason = "it is a symbolic link now";
  } else if (S_ISDIR(facts.st_mode)) {
    deletion.keepReason = "it is a directory now";
  } else if (!S_ISREG(facts.st_mode)) {
    deletion.keepReason = "it is not a regular file now";
  } else if (!MatchesEntry(path, entries)) {
    deletion.keepReason = "it is another file now (no entry of the quarantine matches its size and times)";
  }
  return deletion;
}

// Moves the library's list to the running list, appending when a run cut
// short left one.
bool TakeOverList(std::string& error) {
  const std::string list = posix::PrefixPath(kList);
  const std::string running = posix::PrefixPath(kRunning);
  const std::string incoming = posix::PrefixPath(kIncoming);
  if (access(running.c_str(), F_OK) != 0) {
    if (rename(list.c_str(), running.c_str()) != 0 && errno != ENOENT) {
      error = "cannot take over " + Quoted(list) + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  if (rename(list.c_str(), incoming.c_str()) != 0) {
    if (errno == ENOENT) return true;
    error = "cannot take over " + Quoted(list) + ": " + std::strerror(errno);
    return false;
  }
  std::ifstream in(incoming, std::ios::binary);
  std::ofstream out(running, std::ios::binary | std::ios::app);
  out << in.rdbuf();
  out.close();
  if (!out) {
    error = "cannot append to " + Quoted(running);
    return false;
  }
  unlink(incoming.c_str());
  return true;
}

}  // namespace

PendingList ReadPendingDeletions(const std::vector<LoadedEntry>& entries) {
  PendingList list;
  std::vector<std::string> paths;
  if (!ReadPaths(posix::PrefixPath(kRunning), paths, list.error) ||
      !ReadPaths(posix::PrefixPath(kList), paths, list.error)) {
    return list;
  }
  for (const std::string& path : paths) list.deletions.push_back(Judge(path, entries));
  return list;
}

PendingRun RunPendingDeletions(const std::vector<LoadedEntry>& entries) {
  PendingRun run;
  std::vector<std::string> paths;
  if (!TakeOverList(run.error) || !ReadPaths(posix::PrefixPath(kRunning), paths, run.error)) return run;
  for (const std::string& path : paths) {
    PendingDeletion deletion = Judge(path, entries);
    if (!deletion.gone && !deletion.keepReason) {
      if (unlink(path.c_str()) == 0) {
        deletion.deleted = true;
      } else if (errno == ENOENT) {
        deletion.gone = true;
      } else {
        run.failures.push_back(Quoted(path) + ": " + std::strerror(errno));
      }
    }
    run.deletions.push_back(std::move(deletion));
  }
  if (unlink(posix::PrefixPath(kRunning).c_str()) != 0 && errno != ENOENT) {
    run.error = "cannot remove " + Quoted(posix::PrefixPath(kRunning)) + ": " + std::strerror(errno);
  }
  return run;
}

}  // namespace keslet::cli
