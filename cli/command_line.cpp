#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/entry_text.h"
#include "cli/machine_setup.h"
#include "cli/quoted_text.h"

#ifndef KESLET_VERSION
#define KESLET_VERSION "0"
#endif

namespace keslet::cli {
namespace {

void Write(const std::string& text, FILE* stream) { std::fwrite(text.data(), 1, text.size(), stream); }

// Every error the parser reports, as the program's own errors are: "keslet:
// error: ..." and where to read more. Its messages repeat the arguments as
// typed, which may be file names with terminal escapes in them.
std::string FailureMessage(const Command* chosen, const CLI::Error& error) {
  const std::string command = chosen != nullptr ? "keslet " + chosen->app->get_name() : "keslet";
  return WithoutControls("keslet: error: " + std::string(error.what()) + "\n(" + command +
                         " --help shows how to use it)\n");
}

void AddHelpCommand(CommandSet& commands, std::string& topic) {
  CLI::App* help = commands.Add("help", "Show this help, or a command's (keslet help COMMAND)",
                                "help [COMMAND]", [](Context&) { return kExitSuccess; });
  help->add_option("COMMAND", topic, "The command to show the help of");
}

}  // namespace

int RunKeslet(const std::vector<std::string>& arguments) {
  Console console;
  Verbosity verbosity = Verbosity::kNormal;
  CLI::App app(kDescription, "keslet");
  app.set_help_flag("-h,--help", "Show this help and stop (keslet COMMAND --help: a command's)");
  app.set_help_all_flag("--help-all", "Show the help of every command, as the manual does, and stop");
  app.set_version_flag("-V,--version", std::string("keslet ") + KESLET_VERSION, "Show the version and stop");

  MachineOptions machineOptions;
  std::string prefix;
  CLI::Option* prefixOption =
      app.add_option("--prefix", prefix, "The prefix to use instead of KESLET_PREFIX")->type_name("DIR");
  app.add_flag("--system", machineOptions.system, "Use the machine's quarantine in /var/lib/keslet (root only)");
  AddVerbosityFlags(app, verbosity);

  // One command a run: a word after it is its argument ("help restore").
  app.require_subcommand(0, 1);
  CommandSet commands(app, verbosity, machineOptions);
  AddQuarantineCommand(commands);
  AddListCommand(commands);
  AddShowCommand(commands);
  AddVerifyCommand(commands);
  AddRestoreCommand(commands);
  AddDeleteCommand(commands);
  AddPurgeCommand(commands);
  AddPendingCommand(commands);
  std::string helpTopic;
  AddHelpCommand(commands, helpTopic);

  // A word that names no command is said to be one, with the nearest
  // command; the parser would take it for a stray argument.
  if (std::optional<std::string> error = UnknownCommandError(arguments, commands)) {
    Write(*error, stderr);
    return kExitUsage;
  }

  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    const Command* chosen = commands.Chosen();
    Write(chosen != nullptr ? CommandHelp(*chosen) : MainHelp(commands), stdout);
    return kExitSuccess;
  } catch (const CLI::CallForAllHelp&) {
    Write(FullHelp(commands), stdout);
    return kExitSuccess;
  } catch (const CLI::Success& done) {
    return app.exit(done);
  } catch (const CLI::ParseError& error) {
    Write(FailureMessage(commands.Chosen(), error), stderr);
    return kExitUsage;
  }
  console.SetVerbosity(verbosity);
  const Command* chosen = commands.Chosen();
  if (chosen == nullptr) {
    Write("keslet: error: no command given\n(keslet --help lists the commands)\n", stderr);
    return kExitUsage;
  }
  if (chosen->app->get_name() == "help") {
    if (helpTopic.empty()) {
      Write(MainHelp(commands), stdout);
      return kExitSuccess;
    }
    for (const Command& command : commands.commands()) {
      if (command.app->get_name() == helpTopic) {
        Write(CommandHelp(command), stdout);
        return kExitSuccess;
      }
    }
    Write(UnknownCommandText(helpTopic, commands), stderr);
    return kExitUsage;
  }

  if (prefixOption->count() > 0) machineOptions.prefix = prefix;
  machineOptions.setUp = chosen->setsUpQuarantine;
  std::optional<Machine> machine = PrepareMachine(machineOptions, console);
  if (!machine) return kExitFailure;
  if (machine->quarantineFolder) console.Detail("the quarantine folder is " + QuotedPath(*machine->quarantineFolder));
  Context context{console, std::move(*machine)};
  try {
    return chosen->run(context);
  } catch (const std::bad_alloc&) {
    console.Error("out of memory");
    return kExitFailure;
  }
}

}  // namespace keslet::cli
