// The journal's event for what a command did to an entry (cli/journal_events.h):
// its id, original path, detection name and size from the descriptor, the
// SHA-256 of its original data from the data file.
#pragma once

#include <optional>
#include <string>

#include "cli/console.h"
#include "cli/journal_events.h"
#include "cli/quarantine_folder.h"

namespace keslet::cli {

// The event of `kind` for the entry, its facts read now (before the entry
// goes); nullopt when no event is wanted.
std::optional<EntryEvent> PrepareEntryEvent(EventKind kind, const LoadedEntry& loaded);
// Sends a prepared event with its result and message.
void SendEntryEvent(std::optional<EntryEvent> event, const std::string& result, const std::string& message);

// The event of `kind` for the entry; `result` and `message` as EntryEvent
// has them. Reads the data file only when events are wanted.
void ReportEntryEvent(EventKind kind, const LoadedEntry& loaded, const std::string& result,
                      const std::string& message);

// Removes the entry's files (RemoveEntry), saying so on the console and in
// the journal as an event of `kind`; false on failure.
bool RemoveAndReport(Console& console, const LoadedEntry& loaded, EventKind kind);

}  // namespace keslet::cli
