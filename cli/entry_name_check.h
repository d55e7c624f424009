// A descriptor's `name` and `path` come from a file that anyone able to write
// the quarantine folder could have made. Before a restore writes anything,
// the name must be one file name, and the directory an absolute one.
#pragma once

#include <optional>
#include <string>

#include "platform/owners.h"

namespace keslet::cli {

// Why `name` cannot be restored as one file name (a separator, "..", a drive,
// a NUL, nothing but dots and spaces); nullopt when it can.
std::optional<std::string> UnsafeFileName(WideStringView name);

// Why `directory` is not an absolute directory path ending in a backslash;
// nullopt when it is.
std::optional<std::string> UnsafeDirectory(WideStringView directory);

}  // namespace keslet::cli
