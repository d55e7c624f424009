// Removing an entry from the quarantine folder: both of its files or neither.
#pragma once

#include <string>

#include "cli/quarantine_folder.h"

namespace keslet::cli {

// Removes the entry's data file, its descriptor and any files that
// unfinished writes left beside them. The descriptor is first renamed aside,
// so that a data file that cannot be deleted leaves the entry as it was.
// Empty on success, else what went wrong, in words.
std::string RemoveEntry(const EntryFiles& files);

}  // namespace keslet::cli
