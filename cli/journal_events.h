// What the command does to the quarantine, as structured events for the
// fleet: each quarantine, restore, delete, purge and pending deletion it
// carries out goes to the systemd journal, with a MESSAGE_ID of its kind and
// KESLET_* fields (the entry's id, the original path, the detection name,
// the size, the SHA-256 of the original data, the result), so that the
// journal's own forwarding (systemd-journal-upload, or any shipper that reads
// the journal) collects them. One file per target: Windows has no journal,
// and writes none (docs/clamav.md).
//
// KESLET_JOURNAL_SINK=FILE sends the events to FILE instead, one JSON object
// a line with the journal's field names (as journalctl --output=json shows
// them): what the tests read where no journal runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace keslet::cli {

enum class EventKind { kQuarantine, kRestore, kDelete, kPurge, kPendingDeletion };

struct EntryEvent {
  EventKind kind = EventKind::kQuarantine;
  std::string entryId;       // empty when the event has none (a pending deletion)
  std::string originalPath;  // as a person on this machine reads it
  std::string detection;
  std::optional<int64_t> size;
  std::string sha256;        // hexadecimal; empty when it is not known
  // "done", "source-at-restart", "source-stays", "failed", "kept".
  std::string result;
  std::string message;       // the sentence journalctl shows
};

// Whether events go anywhere: a journal that runs, or the test sink. The
// commands compute the SHA-256 of an entry's data only then.
bool EventsWanted();

// Sends the event; a journal that is not there, or refuses it, changes
// nothing of what the command does.
void WriteEvent(const EntryEvent& event) noexcept;

}  // namespace keslet::cli
