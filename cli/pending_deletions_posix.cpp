#include "cli/pending_deletions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "cli/quoted_text.h"
#include "platform/posix/pending_deletes.h"
#include "platform/posix/prefix.h"
#include "platform/posix/trusted_files.h"
#include "platform/posix/unique_fd.h"

namespace keslet::cli {
namespace {

// The list the library appends to, and the names the program gives it while
// carrying it out, so that a quarantine appending meanwhile starts a new list
// and a run cut short is taken up by the next one.
constexpr char kList[] = "pending-deletes";
constexpr char kRunning[] = "pending-deletes.running";
constexpr char kIncoming[] = "pending-deletes.incoming";

// Why the stand-in's rule (trusted_files.h) refuses a file, in words.
std::string Refusal(const posix::TrustedOpen& trusted) {
  if (trusted.problem == posix::TrustedOpen::Problem::kFolderOnTheWay) {
    return "the folder " + Quoted(trusted.where) + " on the way " + trusted.reason;
  }
  return "it " + trusted.reason;
}

// The records of a pending-deletes file. It lives in the prefix, which is
// the machine's: no link in its place is followed, no FIFO waited on, and a
// file that someone else could have written, or one reached through a folder
// that someone else could change, is refused.
bool ReadRecords(const std::string& file, std::vector<posix::PendingDelete>& records,
                 std::string& error) {
  posix::TrustedOpen trusted = posix::OpenTrustedFile(file, O_RDONLY);
  if (!trusted.fd) {
    if (trusted.problem == posix::TrustedOpen::Problem::kMissing) return true;
    error = (trusted.refused() || trusted.problem == posix::TrustedOpen::Problem::kFolderOnTheWay)
                ? "cannot trust " + Quoted(file) + ": " + Refusal(trusted)
                : "cannot read " + Quoted(file) + ": " + std::strerror(trusted.error);
    return false;
  }
  const posix::UniqueFd fd = std::move(trusted.fd);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = posix::RetryOnEintr([&] { return read(fd.get(), buffer, sizeof buffer); });
    if (got < 0) {
      error = "cannot read " + Quoted(file) + ": " + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  std::vector<posix::PendingDelete> read = posix::DecodePendingDeletes(bytes);
  records.insert(records.end(), std::make_move_iterator(read.begin()),
                 std::make_move_iterator(read.end()));
  return true;
}

// What the outcome of carrying a record out, or of looking at it, means for
// the person.
PendingDeletion Describe(const posix::PendingDelete& record, const posix::PendingResult& result) {
  PendingDeletion deletion{record.path, std::nullopt, false, false};
  switch (result.outcome) {
    case posix::PendingOutcome::kDeleted:
      break;
    case posix::PendingOutcome::kGone:
      deletion.gone = true;
      break;
    case posix::PendingOutcome::kChanged:
      deletion.keepReason = "it is not the quarantined file (another file, or the file changed since)";
      break;
    case posix::PendingOutcome::kUnverifiable:
      deletion.keepReason =
          "the record names a path but not the file that was meant (an older keslet wrote it); "
          "delete it by hand if it must go";
      break;
    case posix::PendingOutcome::kNotAFile:
      deletion.keepReason = "it is not a regular file now";
      break;
    case posix::PendingOutcome::kFailed:
      deletion.keepReason = std::string("it cannot be examined: ") + std::strerror(result.error);
      break;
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

PendingList ReadPendingDeletions() {
  PendingList list;
  std::vector<posix::PendingDelete> records;
  if (!ReadRecords(posix::PrefixPath(kRunning), records, list.error) ||
      !ReadRecords(posix::PrefixPath(kList), records, list.error)) {
    return list;
  }
  for (const posix::PendingDelete& record : records) {
    list.deletions.push_back(Describe(record, posix::JudgePendingDelete(record)));
  }
  return list;
}

PendingRun RunPendingDeletions() {
  PendingRun run;
  std::vector<posix::PendingDelete> records;
  if (!TakeOverList(run.error) || !ReadRecords(posix::PrefixPath(kRunning), records, run.error)) {
    return run;
  }
  for (const posix::PendingDelete& record : records) {
    const posix::PendingResult result = posix::CarryOutPendingDelete(record);
    PendingDeletion deletion = Describe(record, result);
    if (result.outcome == posix::PendingOutcome::kDeleted) deletion.deleted = true;
    run.deletions.push_back(std::move(deletion));
  }
  if (unlink(posix::PrefixPath(kRunning).c_str()) != 0 && errno != ENOENT) {
    run.error = "cannot remove " + Quoted(posix::PrefixPath(kRunning)) + ": " + std::strerror(errno);
  }
  return run;
}

}  // namespace keslet::cli
