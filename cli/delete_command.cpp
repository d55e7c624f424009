// keslet delete: entries removed, both files of each.
#include <algorithm>

#include "cli/commands.h"
#include "cli/entry_events.h"
#include "cli/folder_access.h"
#include "cli/quarantine_folder.h"
#include "cli/quoted_text.h"

namespace keslet::cli {

namespace {

int RunDelete(Context& context, const std::vector<std::string>& entries) {
  std::optional<std::vector<EntryFiles>> scanned = ScanFolder(context);
  if (!scanned) return kExitFailure;
  // Every name is resolved before anything is removed: a typing error must
  // not leave the command half done.
  std::vector<size_t> chosen;
  bool named = true;
  for (const std::string& name : entries) {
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
  for (size_t i : chosen) all = RemoveAndReport(context.console, LoadEntry((*scanned)[i]), EventKind::kDelete) && all;
  return all ? kExitSuccess : kExitFailure;
}

}  // namespace

void AddDeleteCommand(CommandSet& commands) {
  auto entries = std::make_shared<std::vector<std::string>>();
  CLI::App* remove = commands.Add("delete", "Remove entries from the quarantine, both files of each",
                                  "delete ENTRY...", [entries](Context& context) { return RunDelete(context, *entries); });
  remove->add_option("ENTRY", *entries, "The entries")->required();
}

}  // namespace keslet::cli
