/*
 * Declares the whole command line with CLI11, parses it and runs the one command chosen. Each
 * subcommand writes its options into a local struct, and its callback, which CLI11 runs during the
 * parse, only stores in `command` a function that will run it. After a successful parse the
 * machine is prepared from --prefix, --system and whether the command is quarantine, and the
 * stored function is called with the resulting context. Help, version and usage errors return
 * before that, so they never touch a quarantine.
 */
#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/machine_setup.h"
#include "cli/quoted_text.h"

#ifndef KESLET_VERSION
// A build that defines no version still compiles, and --version then prints "keslet 0".
#define KESLET_VERSION "0"
#endif

namespace keslet::cli {
namespace {

// The upper bound of --jobs for quarantine and verify. The range includes both ends, so 0 and 17
// are usage errors. The help strings repeat the 16 as text and must be changed with it.
constexpr unsigned kMaxJobs = 16;

// The description help2man turns into the manual's NAME and DESCRIPTION.
constexpr char kDescription[] =
    "keslet - move suspicious files into a quarantine, check them and bring them back";

// The entry states and exit statuses here describe what the commands report, so a change there has
// to be followed in this text.
constexpr char kFooter[] =
    "ENTRY is an entry's id, as keslet list shows it, or any prefix of exactly one id.\n"
    "\n"
    "Environment: KESLET_PREFIX chooses the prefix, the folder that holds the quarantine's\n"
    "configuration (registry.reg) and, unless configured otherwise, the quarantine itself\n"
    "(by default $XDG_DATA_HOME/keslet or ~/.local/share/keslet; with --system\n"
    "/var/lib/keslet). Only quarantine sets up a quarantine there; the other commands\n"
    "create nothing, and where none is set up they say so and find no entries.\n"
    "NO_COLOR turns colour off. KESLET_PROGRESS_DELAY is the number of\n"
    "seconds of work after which a progress bar appears on a terminal (default 1).\n"
    "\n"
    "Unfinished and damaged entries, as list and verify name them, and what to do:\n"
    "  a data file without its descriptor\n"
    "      A quarantine stopped before its entry was complete, so the file is still\n"
    "      in its place (or a restore stopped after it removed the descriptor, so the\n"
    "      file is back): keslet delete ENTRY.\n"
    "  only unfinished files of an entry\n"
    "      Nothing of the entry is whole, only a descriptor that was being written:\n"
    "      keslet delete ENTRY.\n"
    "  a removal that did not finish\n"
    "      keslet delete ENTRY finishes it.\n"
    "  an unfinished write left PATH beside it\n"
    "      A change of the entry's descriptor stopped; the entry is whole, as it was\n"
    "      before: remove PATH.\n"
    "  the data file is missing\n"
    "      The file's contents are lost; keslet show ENTRY says what the file was,\n"
    "      keslet delete ENTRY removes what is left.\n"
    "  the descriptor cannot be read\n"
    "      Without it the data cannot be restored: keep the entry for a closer look\n"
    "      (keslet show ENTRY), or keslet delete ENTRY.\n"
    "  a file that belongs to no entry\n"
    "      Not the quarantine's: remove it if it is not needed.\n"
    "\n"
    "Exit status (of several outcomes, the first that applies of 2, 1, 5, 4, 3, 0):\n"
    "  0  everything asked for was done\n"
    "  1  something failed, or an entry is damaged\n"
    "  2  the command line is wrong\n"
    "  3  quarantine: a file is in the quarantine, but could not be deleted now; its\n"
    "     deletion waits for the next restart (keslet pending shows it)\n"
    "  4  quarantine: a file could not be deleted and stays where it is, and no restart\n"
    "     helps: its file system is read-only, it is immutable or append-only, or this\n"
    "     user may not delete it; the message says which. Its entry keeps a copy, unless\n"
    "     the message says the file was not quarantined.\n"
    "  5  restore --data-only: the data and times are back, but the file system could not\n"
    "     keep some of the file's metadata; a warning names each piece. The entry stays\n"
    "     unless --remove-entry.";

}  // namespace

// The parser and the callbacks hold references to the locals declared here, so those must outlive
// both the parse and the final call of `command`; none of them may move into a narrower scope.
int RunKeslet(const std::vector<std::string>& arguments) {
  Console console;
  CLI::App app(kDescription, "keslet");
  app.set_version_flag("--version", std::string("keslet ") + KESLET_VERSION,
                       "Show the version and stop");
  // CLI11 copies the parent's footer into a subcommand as it is added, so setting it ahead of the
  // add_subcommand calls puts this text under each command's help as well.
  app.footer(kFooter);
  app.set_help_all_flag("--help-all", "Print the help of every command and exit");
  // Exactly one command must be given. This is what guarantees that `command` is set once the
  // parse succeeds.
  app.require_subcommand(1);

  MachineOptions machineOptions;
  std::string prefix;
  // Kept so that its count can tell after the parse whether --prefix was given at all.
  auto* prefixOption =
      app.add_option("--prefix", prefix, "The prefix to use instead of KESLET_PREFIX")
          ->type_name("DIR");
  app.add_flag("--system", machineOptions.system,
               "Use the machine's quarantine in /var/lib/keslet (root only)");

  // Empty until a subcommand's callback fills it; calling it empty would throw
  // std::bad_function_call.
  std::function<int(Context&)> command;

  QuarantineOptions quarantine;
  CLI::App* quarantineCommand =
      app.add_subcommand("quarantine", "Move files into the quarantine, one entry per file");
  quarantineCommand->add_option("PATH", quarantine.paths, "The files to quarantine")
      ->required();
  quarantineCommand->add_option("--virus", quarantine.virus,
                                "The detection name to record (at most 49 characters)")
      ->type_name("NAME");
  quarantineCommand->add_flag("--keep-source", quarantine.keepSource,
                              "Leave the files where they are (only their attributes are cleared)");
  quarantineCommand
      ->add_option("--jobs", quarantine.jobs, "Files quarantined at once (default: the cores, at most 16)")
      ->check(CLI::Range(1u, kMaxJobs))
      ->type_name("N");
  // The work is put off, not done here: the callback runs inside app.parse, when there is no
  // Context yet. Capturing by reference is what lets the stored function see the parsed options.
  quarantineCommand->callback([&] { command = [&](Context& c) { return RunQuarantine(c, quarantine); }; });

  ListOptions list;
  // The parser fills a string, which the callback below turns into the enum; the initial value is
  // the order used without --sort.
  std::string listOrder = "time";
  CLI::App* listCommand = app.add_subcommand("list", "Show the entries, one line per original file");
  auto* listJson = listCommand->add_flag("--json", list.json, "Write JSON");
  // The exclusion works in both directions, so --ids together with --json is a usage error
  // whichever comes first.
  listCommand
      ->add_flag("--ids", list.ids,
                 "Only the ids, one a line (ids of letters, digits and _ alone; for scripts and completion)")
      ->excludes(listJson);
  listCommand->add_option("--sort", listOrder, "Order by quarantine time, original path or size")
      ->check(CLI::IsMember({"time", "name", "size"}))
      ->type_name("time|name|size");
  listCommand->callback([&] {
    // The membership check has turned away other words by now, so the last branch stands for
    // "time" alone.
    list.order = listOrder == "name" ? ListOrder::kName
                 : listOrder == "size" ? ListOrder::kSize
                                       : ListOrder::kTime;
    command = [&](Context& c) { return RunList(c, list); };
  });

  ShowOptions show;
  CLI::App* showCommand =
      app.add_subcommand("show", "Show every field of an entry, its stream records and security");
  showCommand->add_option("ENTRY", show.entry, "The entry")->required();
  showCommand->add_flag("--json", show.json, "Write JSON");
  showCommand->callback([&] { command = [&](Context& c) { return RunShow(c, show); }; });

  VerifyOptions verify;
  CLI::App* verifyCommand = app.add_subcommand(
      "verify", "Read data files and check their digests against the entries, changing nothing");
  // Not marked required, unlike the ENTRY of delete: with no argument the list stays empty, which
  // the help text gives the meaning of all entries.
  verifyCommand->add_option("ENTRY", verify.entries, "The entries (default: all)");
  verifyCommand->add_option("--jobs", verify.jobs, "Entries read at once (default: the cores, at most 16)")
      ->check(CLI::Range(1u, kMaxJobs))
      ->type_name("N");
  verifyCommand->callback([&] { command = [&](Context& c) { return RunVerify(c, verify); }; });

  RestoreOptions restore;
  // Held apart from the struct, so that restore.file and restore.to are assigned only when the
  // argument was really given.
  std::string restoreFile, restoreTo;
  CLI::App* restoreCommand =
      app.add_subcommand("restore", "Bring a file back from the quarantine");
  restoreCommand->add_option("ENTRY", restore.entry, "The entry")->required();
  auto* fileOption = restoreCommand->add_option(
      "FILE", restoreFile, "Which of the entry's files, by name or original path (needed when it has several)");
  auto* toOption = restoreCommand->add_option("--to", restoreTo, "Restore into this folder instead")
                       ->type_name("DIR");
  restoreCommand->add_flag("--overwrite", restore.overwrite, "Replace a file that is in the way");
  auto* keepEntry = restoreCommand->add_flag("--keep-entry", restore.keepEntry, "Leave the entry in the quarantine");
  auto* dataOnly = restoreCommand->add_flag(
      "--data-only", restore.dataOnly,
      "Where the target's file system cannot keep the owner, mode, access list or attributes (FAT, exFAT), "
      "restore the data and times without them, naming each (exit status 5); the entry stays");
  // "--remove-entry" without --data-only is a usage error, and so is combining it with
  // --keep-entry, which asks for the opposite. Both rules are enforced by the parser, before any
  // file is restored.
  restoreCommand->add_flag("--remove-entry", restore.removeEntry,
                           "With --data-only: take the entry out even when metadata was left out")
      ->needs(dataOnly)->excludes(keepEntry);
  restoreCommand->callback([&] {
    // The count, not an empty string, decides: "--to ''" is still passed on as given, while an
    // omitted option leaves the field at its default.
    if (fileOption->count() > 0) restore.file = restoreFile;
    if (toOption->count() > 0) restore.to = restoreTo;
    command = [&](Context& c) { return RunRestore(c, restore); };
  });

  DeleteOptions remove;
  CLI::App* deleteCommand =
      app.add_subcommand("delete", "Remove entries from the quarantine, both files of each");
  deleteCommand->add_option("ENTRY", remove.entries, "The entries")->required();
  deleteCommand->callback([&] { command = [&](Context& c) { return RunDelete(c, remove); }; });

  PurgeOptions purge;
  CLI::App* purgeCommand =
      app.add_subcommand("purge", "Remove the entries quarantined longer ago than a duration");
  // Required, so a purge without an age is refused by the parser rather than run with some
  // default.
  purgeCommand->add_option("--older-than", purge.olderThan, "For instance 30d, 12h, 1w2d, 90m")
      ->required()
      ->type_name("DURATION");
  purgeCommand->add_flag("--dry-run", purge.dryRun, "Only show what would be removed");
  purgeCommand->callback([&] { command = [&](Context& c) { return RunPurge(c, purge); }; });

  PendingOptions pending;
  CLI::App* pendingCommand =
      app.add_subcommand("pending", "Show the deletions waiting for a restart");
  pendingCommand->add_flag("--run", pending.run,
                           "Carry them out (at boot); a path that is now another file is kept");
  pendingCommand->callback([&] { command = [&](Context& c) { return RunPending(c, pending); }; });

  // The pointers refer to the strings in `arguments`, which must stay unchanged until the parse is
  // over. The first one is the program's name, which CLI11 skips.
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::Success& done) {
    // Success is what CLI11 throws for --help, --help-all and --version. It derives from
    // ParseError, so this handler must stay first; otherwise a request for help would go to
    // standard error and end with the usage status.
    return app.exit(done);
  } catch (const CLI::ParseError& error) {
    // The parser's messages quote the arguments as they were typed, which
    // may be file names with terminal escapes in them.
    std::ostringstream out, err;
    // The message is collected in streams instead of being printed, so that control characters can
    // be taken out first. CLI11's own exit code is dropped in favour of kExitUsage, which keeps to
    // the documented statuses.
    app.exit(error, out, err);
    const std::string text = WithoutControls(out.str()) + WithoutControls(err.str());
    std::fwrite(text.data(), 1, text.size(), stderr);
    return kExitUsage;
  }
  // Without --prefix the field keeps its default, so an omitted option is not mistaken for an
  // empty folder name.
  if (prefixOption->count() > 0) machineOptions.prefix = prefix;
  // Only quarantine may set up a quarantine that does not exist yet, as the footer promises.
  machineOptions.setUp = quarantineCommand->parsed();

  std::optional<Machine> machine = PrepareMachine(machineOptions, console);
  if (!machine) return kExitFailure;
  // The machine is moved into the context, so `machine` must not be used after this line.
  Context context{console, std::move(*machine)};
  try {
    return command(context);
  } catch (const std::bad_alloc&) {
    // Only running out of memory is turned into a message and a status here; other exceptions
    // thrown by a command go on to the caller.
    console.Error("out of memory");
    return kExitFailure;
  }
}

}  // namespace keslet::cli
