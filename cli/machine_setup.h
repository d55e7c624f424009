// Where the program keeps its state, and its set-up on first use: on Linux
// the prefix with its registry.reg and a quarantine folder inside it, on
// Windows the quarantine folder value in the registry. One file per target.
#pragma once

#include <optional>
#include <string>

#include "cli/console.h"
#include "platform/owners.h"

namespace keslet::cli {

struct MachineOptions {
  // --prefix: the prefix to use instead of KESLET_PREFIX or the default.
  std::optional<std::string> prefix;
  // --system: the machine-wide prefix of a service, for root only.
  bool system = false;
};

struct Machine {
  // The quarantine folder as the library names it.
  WideString quarantineFolder;
};

// Chooses the prefix, creates it and its configuration when none exists yet
// (saying so once on the console), and reads the quarantine folder. nullopt
// after an error was reported on the console.
std::optional<Machine> PrepareMachine(const MachineOptions& options, Console& console);

// Linux: puts the prefix that --prefix or --system on the command line
// (argc, argv as main gets them) chooses into KESLET_PREFIX, before anything
// of the library has run. The library's trace log prepares its log folder in
// the environment's prefix when it is constructed, as the program starts, so
// without this a prefix chosen on the command line would still see a folder
// made in another. A command line the program will refuse changes nothing:
// the full parse reports it.
void ApplyPrefixOptionEarly(int argc, char** argv) noexcept;

}  // namespace keslet::cli
