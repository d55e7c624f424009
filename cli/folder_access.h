// The first steps every command takes: the quarantine folder scanned, and
// an entry found by the name the person gave, each failure reported on the
// console in words.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/quarantine_folder.h"

namespace keslet::cli {

// The entries of the quarantine folder; none where no quarantine is set up;
// nullopt after the reason was reported.
std::optional<std::vector<EntryFiles>> ScanFolder(Context& context);

// The entry `name` names, read; nullopt after the reason was reported.
std::optional<LoadedEntry> LoadNamedEntry(Context& context, const std::string& name);

}  // namespace keslet::cli
