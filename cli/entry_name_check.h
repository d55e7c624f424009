// A descriptor's `name` and `path` come from a file that anyone able to write
// the quarantine folder could have made. Before a restore writes anything,
// the name must be one file name, and the directory an absolute one.
#pragma once

#include <optional>
#include <string>

#include "platform/owners.h"

namespace keslet::cli {

// Why `name` cannot be restored as one file name in a folder (a separator,
// "." or ".." itself, a drive or stream colon, a NUL), in words: the
// library's rule (operations/recorded_name.h), which its restore applies
// itself; nullopt when it can.
// Names of dots and spaces alone ("...", " ") and names ending in either are
// files like any other: the restore reaches them through the literal path
// form (LiteralFolder).
std::optional<std::string> UnsafeFileName(WideStringView name);

// Why `directory` is not an absolute directory path ending in a backslash;
// nullopt when it is.
std::optional<std::string> UnsafeDirectory(WideStringView directory);

}  // namespace keslet::cli
