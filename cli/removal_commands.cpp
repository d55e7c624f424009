// keslet delete and keslet purge: entries removed, both files of each.
#include <algorithm>
#include <ctime>

#include "cli/commands.h"
#include "cli/entry_removal.h"
#include "cli/entry_text.h"
#include "cli/folder_access.h"
#include "cli/quarantine_folder.h"
#include "cli/quoted_text.h"
#include "cli/text_format.h"

namespace keslet::cli {
namespace {

// "ID  deleted" or the reason, on the console; false on failure.
bool Remove(Context& context, const EntryFiles& files) {
  const std::string error = RemoveEntry(files);
  if (error.empty()) {
    context.console.Out(Quoted(files.id) + "  deleted");
    return true;
  }
  context.console.Error(Quoted(files.id) + ": " + error);
  return false;
}

}  // namespace

int RunDelete(Context& context, const DeleteOptions& options) {
  std::optional<std::vector<EntryFiles>> scanned = ScanFolder(context);
  if (!scanned) return kExitFailure;
  // Every name is resolved before anything is removed: a typing error must
  // not leave the command half done.
  std::vector<size_t> chosen;
  bool named = true;
  for (const std::string& name : options.entries) {
    std::string error;
    std::optional<size_t> found = FindEntry(*scanned, name, error);
    if (!found) {
      context.console.Error(error);
      named = false;
    } else if (std::find(chosen.begin(), chosen.end(), *found) == chosen.end()) {
      chosen.push_back(*found);
    }
  }
  if (!named) return kExitUsage;
  bool all = true;
  for (size_t i : chosen) all = Remove(context, (*scanned)[i]) && all;
  return all ? kExitSuccess : kExitFailure;
}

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
    LoadedEntry loaded = LoadEntry(files);
    std::optional<int64_t> time = loaded.entry ? LatestQuarantineTime(*loaded.entry) : std::nullopt;
    // An entry whose age cannot be read is never purged: `delete` takes it
    // when the person has looked at it.
    if (!time) {
      ++skipped;
      continue;
    }
    if (*time >= cutoff) continue;
    if (options.dryRun) {
      context.console.Out(Quoted(files.id) + "  would be deleted (quarantined " + LocalTime(*time) + ")");
    } else {
      all = Remove(context, loaded.files) && all;
    }
  }
  if (skipped > 0) {
    context.console.Warning(std::to_string(skipped) +
                            " damaged or unfinished entries were left alone (keslet verify shows them)");
  }
  return all ? kExitSuccess : kExitFailure;
}

}  // namespace keslet::cli
