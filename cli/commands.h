// The program's commands. Each command's file registers its own subcommand
// (its options, its short help and what runs it) with a CommandSet; the
// command line (cli/command_line.cpp) only lists the files' Add functions.
// A command gathers its facts once and hands them to a text printer and, where
// it has one, a JSON printer; it reports on the console and returns the exit
// status.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/machine_setup.h"

namespace keslet::cli {

// Exit statuses, documented in keslet --help, the manual and the README; a
// script tells them apart, so their values never change. A run with several
// outcomes exits with the first that applies: 130, 2, 1, 5, 4, 3, 0.
inline constexpr int kExitSuccess = 0;
// Something failed or an entry is damaged.
inline constexpr int kExitFailure = 1;
// The command line was wrong.
inline constexpr int kExitUsage = 2;
// quarantine: the file is in the quarantine, and its deletion is registered
// for the next restart, which carries it out.
inline constexpr int kExitSourceAtRestart = 3;
// quarantine: the file could not be deleted and stays where it is: its file
// system is read-only, it is immutable or append-only, or this user may not
// delete it; no restart helps. Its entry stays in the quarantine as a copy,
// unless the library took it back (then the file was not quarantined).
inline constexpr int kExitSourceStays = 4;
// restore --data-only: the file's data and times are back, but some of its
// metadata (owner, mode, access list, attributes) is not: the target's file
// system cannot keep it. The entry stays unless --remove-entry.
inline constexpr int kExitMetadataLost = 5;
// Interrupted (Ctrl-C): 128 plus the signal's number, as shells report it.
inline constexpr int kExitInterrupted = 130;

struct Context {
  Console& console;
  Machine machine;
};

struct Command {
  CLI::App* app = nullptr;
  std::function<int(Context&)> run;
  // Only quarantine may set up a quarantine where there is none.
  bool setsUpQuarantine = false;
  // The synopsis the main help and the manual show: "quarantine [OPTIONS] PATH...".
  std::string synopsis;
};

class CommandSet {
 public:
  CommandSet(CLI::App& app, Verbosity& verbosity, MachineOptions& machine)
      : m_app(app), m_verbosity(verbosity), m_machine(machine) {}
  CommandSet(const CommandSet&) = delete;
  CommandSet& operator=(const CommandSet&) = delete;

  // A new subcommand `name` with its one-line description and the synopsis
  // after "keslet " (its name first); it takes -q/--quiet and -v/--verbose
  // as the program does. `run` is called when the command line chose it.
  CLI::App* Add(const std::string& name, const std::string& description, const std::string& synopsis,
                std::function<int(Context&)> run, bool setsUpQuarantine = false);

  const std::vector<Command>& commands() const { return m_commands; }
  // The command the parsed command line chose; null for none.
  const Command* Chosen() const;
  CLI::App& app() { return m_app; }
  const CLI::App& app() const { return m_app; }
  // Where the quarantine is, as the program's options choose it; a
  // command's option may add to the choice while the command line is read.
  MachineOptions& machine() { return m_machine; }

 private:
  CLI::App& m_app;
  Verbosity& m_verbosity;
  MachineOptions& m_machine;
  std::vector<Command> m_commands;
};

// -q/--quiet and -v/--verbose on `app`, which set `verbosity`.
void AddVerbosityFlags(CLI::App& app, Verbosity& verbosity);

// The commands, in the order the help lists them; each is defined in its
// own file (quarantine_command.cpp, list_command.cpp, ...).
void AddQuarantineCommand(CommandSet& commands);
void AddListCommand(CommandSet& commands);
void AddShowCommand(CommandSet& commands);
void AddVerifyCommand(CommandSet& commands);
void AddRestoreCommand(CommandSet& commands);
void AddDeleteCommand(CommandSet& commands);
void AddPurgeCommand(CommandSet& commands);
void AddPendingCommand(CommandSet& commands);

// Files quarantined or entries read at once: 1 to this.
inline constexpr unsigned kMaxJobs = 16;

}  // namespace keslet::cli
