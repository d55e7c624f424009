/*
 * Builds the program's help texts and its unknown-command message as strings; nothing here prints.
 * Names, options and descriptions are read from the CommandSet and its CLI11 apps when a function
 * is called, so commands must be registered before that, while the notes are fixed text shared by
 * the short and the long help. Options, Arguments and Commands collect rows of term and
 * description, and Table lays them out. A second path works on the raw arguments without the
 * parser: UnknownCommandError finds the word that stands where a command should, and
 * UnknownCommandText looks for the nearest name by edit distance.
 */
#include "cli/command_help.h"

#include <algorithm>

#include "cli/quoted_text.h"

namespace keslet::cli {
namespace {

// Ends in one newline only, so that FullHelp can put its "or:" lines directly below; MainHelp adds
// the blank line itself.
constexpr char kUsage[] = "Usage: keslet [OPTIONS] COMMAND [ARGS]...\n";

constexpr char kAbout[] =
    "Move suspicious files into a quarantine, check them and bring them back. ENTRY is an\n"
    "entry's id, as keslet list shows it, or any prefix of exactly one id.\n";

// The notes keslet --help shows once, after the commands and options; each
// heading is a section of the manual.
constexpr char kNotes[] =
    "Damaged and unfinished entries:\n"
    "  a data file without its descriptor\n"
    "      A quarantine stopped before its entry was complete, so the file is still in its\n"
    "      place (or a restore stopped after it removed the descriptor, so the file is\n"
    "      back): keslet delete ENTRY.\n"
    "  only unfinished files of an entry\n"
    "      Nothing of the entry is whole, only a descriptor that was being written:\n"
    "      keslet delete ENTRY.\n"
    "  a removal that did not finish\n"
    "      keslet delete ENTRY finishes it.\n"
    "  an unfinished write left PATH beside it\n"
    "      A change of the entry's descriptor stopped; the entry is whole, as it was\n"
    "      before: remove PATH.\n"
    "  the data file is missing\n"
    "      The file's contents are lost; keslet show ENTRY says what the file was, keslet\n"
    "      delete ENTRY removes what is left.\n"
    "  the descriptor cannot be read\n"
    "      Without it the data cannot be restored: keep the entry for a closer look\n"
    "      (keslet show ENTRY), or keslet delete ENTRY.\n"
    "  a file that belongs to no entry\n"
    "      Not the quarantine's: remove it if it is not needed.\n"
    "\n"
    "Environment:\n"
    "  KESLET_PREFIX\n"
    "      The prefix: the folder that holds the quarantine's configuration (registry.reg)\n"
    "      and, unless configured otherwise, the quarantine itself (by default\n"
    "      $XDG_DATA_HOME/keslet or ~/.local/share/keslet; with --system /var/lib/keslet).\n"
    "      Only quarantine sets up a quarantine there; the other commands create nothing,\n"
    "      and where none is set up they say so and find no entries.\n"
    "  CLAM_VIRUSEVENT_FILENAME, CLAM_VIRUSEVENT_VIRUSNAME\n"
    "      The file and the detection name that clamd's VirusEvent hands its command, read\n"
    "      by quarantine --from-env.\n"
    "  NO_COLOR, TERM\n"
    "      No colour when NO_COLOR is set to anything, or TERM is dumb (then no progress\n"
    "      bar either).\n"
    "  KESLET_PROGRESS_DELAY\n"
    "      The seconds of work after which a progress bar appears on a terminal (1).\n"
    "\n"
    "Exit status:\n"
    "Of several outcomes, the first that applies of 130, 2, 1, 5, 4, 3, 0.\n"
    "  0     everything asked for was done\n"
    "  1     something failed, or an entry is damaged\n"
    "  2     the command line is wrong\n"
    "  3     quarantine: a file is in the quarantine, but could not be deleted now; its\n"
    "        deletion waits for the next restart (keslet pending shows it)\n"
    "  4     quarantine: a file could not be deleted and stays where it is, and no restart\n"
    "        helps: its file system is read-only, it is immutable or append-only, or this\n"
    "        user may not delete it (clamd's clamav user, for a file in a home: run keslet\n"
    "        as root); the message says which. Its entry keeps a copy, unless the message\n"
    "        says the file was not quarantined\n"
    "  5     restore --data-only: the data and times are back, but the file system could\n"
    "        not keep some of the file's metadata (owner, mode, access list, attributes:\n"
    "        FAT, exFAT, NTFS without permissions); a warning names each piece. The entry\n"
    "        stays unless --remove-entry\n"
    "  130   interrupted (Ctrl-C): the files being quarantined stay where they were, and\n"
    "        their unfinished data files are removed\n";

// "-q, --quiet" and the value's name: the term of an option's help line.
std::string OptionTerm(const CLI::Option& option) {
  // A positional has no dashes, so its bare name is the whole term; neither the alignment nor the
  // value's name below applies to it.
  if (option.get_positional()) return option.get_name(true);
  std::string names = option.get_name(false, true);
  // Long options alone line up with the long names after a short one.
  if (names.rfind("--", 0) == 0) names.insert(0, "    ");
  // CLI11 joins the names with bare commas: "-q,--quiet" becomes "-q, --quiet". The search goes on
  // at `at` + 2, past the comma and the space just inserted.
  for (size_t at = names.find(','); at != std::string::npos; at = names.find(',', at + 2)) names.insert(at + 1, " ");
  // A flag expects no value, so its minimum is 0 and no value name follows; an option with a value
  // reads like "--prefix DIR".
  if (option.get_expected_min() > 0 && !option.get_type_name().empty()) names += " " + option.get_type_name();
  return names;
}

// Terms and their descriptions, the descriptions lined up after the longest
// term (at most 28 columns; a longer term gets a line of its own).
std::string Table(const std::vector<std::pair<std::string, std::string>>& rows) {
  // With no rows the result is an empty string, which CommandHelp relies on to leave out a
  // heading.
  size_t width = 0;
  for (const auto& [term, text] : rows) width = std::max(width, term.size());
  width = std::min<size_t>(width, 28);
  std::string table;
  for (const auto& [term, text] : rows) {
    table += "  " + term;
    if (term.size() > width) {
      // The 4 is the two spaces before a term and the two after the column. With a width of 11,
      // descriptions start after 15 characters: a term of 4 gets 2 + 4 + 9, and a term on its own
      // line is followed by 15 spaces.
      table += "\n" + std::string(width + 4, ' ');
    } else {
      // The subtraction is unsigned and cannot wrap, because this branch is reached only when the
      // term is no longer than the width.
      table += std::string(width + 2 - term.size(), ' ');
    }
    table += text + "\n";
  }
  return table;
}

// Positionals are left out here and listed by Arguments, so the two tables together show each
// option of an app once.
std::string Options(const CLI::App& app) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional()) continue;
    rows.emplace_back(OptionTerm(*option), option->get_description());
  }
  return Table(rows);
}

std::string Arguments(const CLI::App& app) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional()) rows.emplace_back(OptionTerm(*option), option->get_description());
  }
  return Table(rows);
}

// Rows keep the order of the command set. Descriptions are shown bare, whereas the texts for a
// single command add a full stop.
std::string Commands(const CommandSet& commands) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const Command& command : commands.commands()) {
    rows.emplace_back(command.app->get_name(), command.app->get_description());
  }
  return Table(rows);
}

// Damerau-Levenshtein distance of two short words: how many letters must
// be typed, left out, changed or swapped to get from one to the other.
size_t Distance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b. The extra row
  // and column stand for the empty prefix, which is i or j letters away.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      // The three candidates are leaving out a letter of a, adding a letter of b, and keeping or
      // changing the letter both prefixes end in.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // Two neighbouring letters in swapped order cost 1 instead of two changes: for "lsit" and
      // "list", d[3][3] becomes d[1][1] + 1 = 1. The bounds on i and j must be tested first, as
      // they keep the indexes from going below zero.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string MainHelp(const CommandSet& commands) {
  const CLI::App& app = commands.app();
  return std::string(kUsage) + "\n" + kAbout + "\nCommands:\n" + Commands(commands) + "\nOptions:\n" +
         Options(app) + "\n" + kNotes;
}

// The manual's text, which help2man turns into its sections: "Usage:" and
// "or:" lines into SYNOPSIS, "Options:" and "Environment:" into their own,
// and each "*Name*" line into a section of that name (COMMANDS, EXIT STATUS).
std::string FullHelp(const CommandSet& commands) {
  const CLI::App& app = commands.app();
  std::string help = kUsage;
  // The first usage line came from kUsage; each command then adds one "or:" line with its
  // synopsis.
  for (const Command& command : commands.commands()) help += "  or:  keslet " + command.synopsis + "\n";
  help += "\n" + std::string(kAbout) + "\n*Commands*\n";
  // Each command with its synopsis, its description, then its arguments and
  // options.
  for (const Command& command : commands.commands()) {
    // A description must come without a final full stop, since one is added here and in
    // CommandHelp.
    help += "keslet " + command.synopsis + "\n\n" + command.app->get_description() + ".\n" + Arguments(*command.app);
    for (const CLI::Option* option : command.app->get_options()) {
      const std::string name = option->get_name(false, true);
      // The options every command takes are the program's, below.
      if (option->get_positional() || name.find("--help") != std::string::npos || name.find("--quiet") != std::string::npos ||
          name.find("--verbose") != std::string::npos) {
        continue;
      }
      // Each option is a table of its own, so its description is placed by the length of its own
      // term and does not line up with its neighbours'.
      help += Table({{OptionTerm(*option), option->get_description()}});
    }
    help += "\n";
  }
  help += "Options:\n" + Options(app);
  std::string notes = kNotes;
  // Only these two headings are rewritten, "Exit status:" to "*Exit status*" for instance;
  // "Environment:" keeps its colon, the form help2man knows.
  for (const char* heading : {"Damaged and unfinished entries", "Exit status"}) {
    const std::string from = std::string(heading) + ":\n";
    // The heading must stand in kNotes exactly as in the list above, colon and newline included.
    // If it is not found, replace gets npos as its position and throws std::out_of_range, so
    // change both together.
    notes.replace(notes.find(from), from.size(), "*" + std::string(heading) + "*\n");
  }
  return help + "\n" + notes;
}

// Unlike FullHelp, this lists the command's options unfiltered, with --help and the verbosity
// flags among them. The heading for arguments appears only when the command has some.
std::string CommandHelp(const Command& command) {
  std::string help = "Usage: keslet " + command.synopsis + "\n\n" + command.app->get_description() + ".\n";
  const std::string arguments = Arguments(*command.app);
  if (!arguments.empty()) help += "\nArguments:\n" + arguments;
  help += "\nOptions:\n" + Options(*command.app);
  return help + "\n(keslet --help shows the program's options, the environment and the exit statuses)\n";
}

// Finds the command with the smallest distance, the first one winning a tie because only a smaller
// distance replaces it. When none is near enough, `nearest` stays empty and no suggestion is made.
std::string UnknownCommandText(const std::string& word, const CommandSet& commands) {
  std::string nearest;
  size_t best = 3;  // more than two letters off is no typing error
  for (const Command& command : commands.commands()) {
    const std::string& name = command.app->get_name();
    // A word that begins a command's name counts as 0 letters off: "rest" suggests "restore",
    // although three letters are missing. The empty word begins every name, so it is kept out of
    // this rule and measured like any other.
    const size_t distance = name.rfind(word, 0) == 0 && !word.empty() ? 0 : Distance(word, name);
    if (distance < best) {
      best = distance;
      nearest = name;
    }
  }
  // In quotes even where the word needs none, as a word of the message.
  auto quoted = [](const std::string& text) {
    const std::string shell = Quoted(text);
    // Text that Quoted had to alter already carries its own quoting and must not get a second
    // pair.
    return shell == text ? "'" + text + "'" : shell;
  };
  std::string text = "keslet: error: unknown command " + quoted(word);
  if (!nearest.empty()) text += " (did you mean " + quoted(nearest) + "?)";
  return text + "\n(keslet --help lists the commands)\n";
}

// Only the first word that is neither an option nor the value of --prefix is judged; what follows
// a known command is that command's own business.
std::optional<std::string> UnknownCommandError(const std::vector<std::string>& arguments,
                                               const CommandSet& commands) {
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--prefix") {
      // Without this, "--prefix /srv/q list" would report /srv/q as an unknown command. The form
      // "--prefix=/srv/q" is one word and is passed over below. Any other program option that
      // takes a separate value would need the same step.
      ++i;  // its value
      continue;
    }
    if (word == "--") return std::nullopt;
    // A lone "-" is passed over too, while an empty word goes on to the comparison and is reported
    // as unknown.
    if (!word.empty() && word[0] == '-') continue;
    for (const Command& command : commands.commands()) {
      if (command.app->get_name() == word) return std::nullopt;
    }
    return UnknownCommandText(word, commands);
  }
  return std::nullopt;
}

}  // namespace keslet::cli
