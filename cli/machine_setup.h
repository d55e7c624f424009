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
  // Whether the command may set up a quarantine where there is none. Only
  // quarantine does: every other command finds none, says so and creates
  // nothing (no prefix, no registry.reg, no folder).
  bool setUp = false;
  // Linux: the machine's quarantine when the process is root and neither
  // --prefix nor KESLET_PREFIX chooses one (quarantine --from-env, as clamd's
  // VirusEvent runs it with no other variable).
  bool systemWhenRoot = false;
};

struct Machine {
  // The quarantine folder as the library names it; nullopt when none is set
  // up here, which a command that may not set one up has said on the console.
  std::optional<WideString> quarantineFolder;
  // Linux: whether the prefix exists. Without one there is nothing to read,
  // and the library is left on a prefix where nothing can be made.
  bool prefixExists = true;
};

// Chooses the prefix; when it may set one up, creates the prefix and its
// configuration when none exists yet (saying so once on the console); and
// reads the quarantine folder. nullopt after an error was reported on the
// console.
std::optional<Machine> PrepareMachine(const MachineOptions& options, Console& console);

// Linux: runs before anything of the library (argc, argv as main gets them).
// The library's trace log prepares its log folder in the environment's
// prefix when it is constructed, as the program starts. For a quarantine
// command this puts the prefix that --prefix or --system choose into
// KESLET_PREFIX first, so that the folder is made in the chosen prefix and no
// other. Every other command may create nothing: KESLET_PREFIX then names a
// prefix where nothing can be made, and PrepareMachine takes the
// environment's own value back. A command line the program will refuse
// counts as no quarantine command: the full parse reports it.
void ApplyPrefixOptionEarly(int argc, char** argv) noexcept;

}  // namespace keslet::cli
