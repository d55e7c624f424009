/*
 * Scans the quarantine folder for the commands and loads an entry by name. Where no quarantine is
 * set up the list is empty, whereas a failed scan or lookup prints its reason here and gives
 * nullopt.
 */
#include "cli/folder_access.h"

namespace keslet::cli {

std::optional<std::vector<EntryFiles>> ScanFolder(Context& context) {
  // No quarantine set up here (PrepareMachine said so): no entries.
  if (!context.machine.quarantineFolder) return std::vector<EntryFiles>();
  std::string error;
  std::optional<std::vector<EntryFiles>> scanned =
      ScanQuarantineFolder(*context.machine.quarantineFolder, error);
  if (!scanned) context.console.Error(error);
  return scanned;
}

std::optional<LoadedEntry> LoadNamedEntry(Context& context, const std::string& name) {
  std::optional<std::vector<EntryFiles>> scanned = ScanFolder(context);
  // ScanFolder has already printed the reason.
  if (!scanned) return std::nullopt;
  std::string error;
  std::optional<size_t> found = FindEntry(*scanned, name, error);
  if (!found) {
    context.console.Error(error);
    return std::nullopt;
  }
  return LoadEntry(std::move((*scanned)[*found]));
}

}  // namespace keslet::cli
