/*
 * Registers subcommands with their run functions and, after the parse, finds the one that was
 * given.
 */
#include "cli/commands.h"

namespace keslet::cli {

// The returned app is for adding the command's own options; it belongs to the CLI11 parent.
CLI::App* CommandSet::Add(const std::string& name, const std::string& description, const std::string& synopsis,
                          std::function<int(Context&)> run, bool setsUpQuarantine) {
  CLI::App* command = m_app.add_subcommand(name, description);
  // The long footer belongs to keslet --help alone.
  command->footer("");
  AddVerbosityFlags(*command, m_verbosity);
  m_commands.push_back({command, std::move(run), setsUpQuarantine, synopsis});
  return command;
}

// Null before the parse, or when no command was given.
const Command* CommandSet::Chosen() const {
  for (const Command& command : m_commands) {
    if (command.app->parsed()) return &command;
  }
  return nullptr;
}

// The flags write to `verbosity` during the parse, so it must outlive the app.
void AddVerbosityFlags(CLI::App& app, Verbosity& verbosity) {
  CLI::Option* quiet = app.add_flag_callback(
      "-q,--quiet", [&verbosity] { verbosity = Verbosity::kQuiet; },
      "Say nothing on standard error but errors (no notes, warnings or progress bar)");
  app.add_flag_callback(
         "-v,--verbose", [&verbosity] { verbosity = Verbosity::kVerbose; }, "Say what is done, step by step")
      ->excludes(quiet);
}

}  // namespace keslet::cli
