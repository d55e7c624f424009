// keslet purge: the entries quarantined longer ago than a duration removed.
#include <ctime>

#include "cli/commands.h"
#include "cli/entry_events.h"
#include "cli/folder_access.h"
#include "cli/quarantine_folder.h"
#include "cli/quoted_text.h"
#include "cli/text_format.h"

namespace keslet::cli {

namespace {

// Removes quarantine entries older than a given duration. The registration at the end binds the
// command line to a shared options object, which the run then reads to scan the folder, load each
// entry and compare its time with one cutoff.
struct PurgeOptions {
  std::string olderThan;
  bool dryRun = false;
};

int RunPurge(Context& context, const PurgeOptions& options) {
  std::optional<int64_t> age = ParseDuration(options.olderThan);
  if (!age) {
    context.console.Error(Quoted(options.olderThan) + " is not a duration such as 30d, 12h, 90m or 1w2d");
    return kExitUsage;
  }
  std::optional<std::vector<EntryFiles>> scanned = ScanFolder(context);
  if (!scanned) return kExitFailure;
  const int64_t cutoff = static_cast<int64_t>(std::time(nullptr)) - *age;
  bool all = true;
  size_t skipped = 0;
  for (EntryFiles& files : *scanned) {
    // `files` is passed as a copy, so `files.id` is still there for the dry-run line.
    LoadedEntry loaded = LoadEntry(files);
    // An entry with several files counts as being as young as its newest record.
    std::optional<int64_t> time = loaded.entry ? LatestQuarantineTime(*loaded.entry) : std::nullopt;
    // An entry whose age cannot be read is never purged: `delete` takes it
    // when the person has looked at it.
    if (!time) {
      ++skipped;
      continue;
    }
    // An entry exactly at the cutoff stays: with the clock at 1000000 and 1d (86400 s), 913600 is
    // kept and 913599 goes.
    if (*time >= cutoff) continue;
    if (options.dryRun) {
      context.console.Out(Quoted(files.id) + "  would be deleted (quarantined " + LocalTime(*time) + ")");
    } else {
      // The call stands before `&& all`, so one failed removal doesn't stop the later ones.
      all = RemoveAndReport(context.console, loaded, EventKind::kPurge) && all;
    }
  }
  if (skipped > 0) {
    context.console.Warning(std::to_string(skipped) +
                            " damaged or unfinished entries were left alone (keslet verify shows them)");
  }
  // Skipped entries don't change the exit status.
  return all ? kExitSuccess : kExitFailure;
}

}  // namespace

void AddPurgeCommand(CommandSet& commands) {
  // The callback's copy of this pointer keeps the bound fields alive after this function returns.
  auto options = std::make_shared<PurgeOptions>();
  CLI::App* purge = commands.Add("purge", "Remove the entries quarantined longer ago than a duration",
                                 "purge --older-than DURATION [--dry-run]",
                                 [options](Context& context) { return RunPurge(context, *options); });
  purge->add_option("--older-than", options->olderThan, "For instance 30d, 12h, 1w2d, 90m")
      ->required()
      ->type_name("DURATION");
  purge->add_flag("--dry-run", options->dryRun, "Only show what would be removed");
}

}  // namespace keslet::cli
