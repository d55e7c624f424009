/*
 * Collects the facts of an entry for the journal and sends them once the outcome is known.
 * Preparing and sending are separate steps because RemoveAndReport must read the entry's files,
 * delete them and only then report the result. ReportEntryEvent does both in one go. Where no
 * event is wanted, an empty optional passes through and SendEntryEvent drops it.
 */
#include "cli/entry_events.h"

#include "cli/data_file_check.h"
#include "cli/entry_removal.h"
#include "cli/entry_text.h"
#include "cli/quoted_text.h"

namespace keslet::cli {

std::optional<EntryEvent> PrepareEntryEvent(EventKind kind, const LoadedEntry& loaded) {
  if (!EventsWanted()) return std::nullopt;
  EntryEvent event;
  event.kind = kind;
  event.entryId = loaded.files.id;
  // Without a loaded descriptor the event still carries the kind and the id.
  if (const QuarantineEntry* entry = loaded.entry.get()) {
    event.detection = FixedText(entry->dvirus);
    event.size = entry->size;
    if (entry->FileCount() > 0) event.originalPath = DisplayPath(OriginalPath(entry->files().front()));
  }
  // This reads the whole data file, which is why the check for wanted events comes first.
  if (loaded.files.dataFile) event.sha256 = ReadDataFile(*loaded.files.dataFile, ReadMode::kDigests).dataSha256;
  return event;
}

void SendEntryEvent(std::optional<EntryEvent> event, const std::string& result, const std::string& message) {
  if (!event) return;
  event->result = result;
  event->message = message;
  WriteEvent(*event);
}

void ReportEntryEvent(EventKind kind, const LoadedEntry& loaded, const std::string& result,
                      const std::string& message) {
  SendEntryEvent(PrepareEntryEvent(kind, loaded), result, message);
}

bool RemoveAndReport(Console& console, const LoadedEntry& loaded, EventKind kind) {
  // The event's facts come from the files before they go.
  std::optional<EntryEvent> event = PrepareEntryEvent(kind, loaded);
  const std::string error = RemoveEntry(loaded.files);
  const std::string id = Quoted(loaded.files.id);
  // Any kind other than kPurge is worded as a delete.
  const std::string command = kind == EventKind::kPurge ? "keslet purge " : "keslet delete ";
  if (error.empty()) {
    console.Out(id + "  deleted");
    SendEntryEvent(std::move(event), "done", command + id + ": removed from the quarantine");
    return true;
  }
  console.Error(id + ": " + error);
  SendEntryEvent(std::move(event), "failed", command + id + ": " + error);
  return false;
}

}  // namespace keslet::cli
