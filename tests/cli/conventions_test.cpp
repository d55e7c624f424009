// The command against the conventions people know from other command lines:
// a mistyped command named with the nearest one, help and -V, every error as
// "keslet: error:", -q and -v on every command, one long help and short ones
// per command, verify --json as list --json.
#include <filesystem>

#include "tests/cli/cli_fixture.h"

namespace keslet::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the built program against the fixture's quarantine folder and checks what a user or script
// sees: exit status, standard output and standard error. A table of command lines covers errors,
// help, version and the -q and -v options while the folder is still empty. The other tests compare
// the long help with each command's short one, and read verify's JSON for one sound and one
// damaged entry. Each test gets a fixture of its own, so entries made in one are not there in
// another.
TEST_F(CliTest, CommandLineFollowsTheUsualConventions) {
  const struct {
    // What follows the program's name; the row with {} runs it with no argument at all.
    std::vector<std::string> arguments;
    // In these rows 2 goes with a command line that cannot be carried out as given and 1 with an
    // entry that show or restore does not find. delete answers 2 for the same missing ZRQF_9.
    int status;
    const char* out;  // a part of standard output; null: nothing there
    const char* err;  // the start of standard error; null: nothing there
  } cases[] = {
      {{"lsit"}, 2, nullptr, "keslet: error: unknown command 'lsit' (did you mean 'list'?)\n"},
      {{"quarantne"}, 2, nullptr, "keslet: error: unknown command 'quarantne' (did you mean 'quarantine'?)\n"},
      {{"xyzzy"}, 2, nullptr, "keslet: error: unknown command 'xyzzy'\n"},
      {{}, 2, nullptr, "keslet: error: no command given\n"},
      {{"help"}, 0, "\nCommands:\n  quarantine  ", nullptr},
      {{"help", "restore"}, 0, "Usage: keslet restore ENTRY [FILE] [--to DIR] [--parents]", nullptr},
      {{"help", "lsit"}, 2, nullptr, "keslet: error: unknown command 'lsit' (did you mean 'list'?)\n"},
      {{"-V"}, 0, "keslet ", nullptr},
      {{"--version"}, 0, "keslet ", nullptr},
      {{"show"}, 2, nullptr, "keslet: error: ENTRY is required\n(keslet show --help shows how to use it)\n"},
      {{"list", "--bogus"}, 2, nullptr, "keslet: error: The following argument was not expected: --bogus\n"},
      {{"list", "--json", "--ids"}, 2, nullptr, "keslet: error: "},
      {{"purge", "--older-than"}, 2, nullptr, "keslet: error: "},
      // -q and -v, before or after the command.
      {{"-q", "list"}, 0, nullptr, nullptr},
      {{"list", "-q"}, 0, nullptr, nullptr},
      {{"list", "--verbose"}, 0, nullptr, "keslet: the quarantine folder is "},
      {{"verify", "-q"}, 0, nullptr, nullptr},
      {{"verify", "-v", "--json"}, 0, "[]", "keslet: the quarantine folder is "},
      {{"pending", "--quiet"}, 0, nullptr, nullptr},
      {{"purge", "--older-than", "1d", "-v"}, 0, nullptr, "keslet: the quarantine folder is "},
      {{"show", "ZRQF_9", "-q"}, 1, nullptr, "keslet: error: no entry"},
      {{"restore", "ZRQF_9", "-v"}, 1, nullptr, "keslet: the quarantine folder is "},
      {{"delete", "ZRQF_9", "-q"}, 2, nullptr, "keslet: error: no entry"},
      {{"quarantine", "-q"}, 2, nullptr, "keslet: error: no file to quarantine"},
      {{"list", "-q", "-v"}, 2, nullptr, "keslet: error: "},
  };
  for (const auto& c : cases) {
    // The rows have no names, so a failure is told apart by its arguments.
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    ProgramRun run = Keslet(c.arguments);
    EXPECT_EQ(run.status, c.status) << Describe(run);
    if (c.out != nullptr) {
      EXPECT_THAT(run.out, HasSubstr(c.out));
    }
    if (c.err != nullptr) {
      // The start is compared, so with -v the folder's line has to come before any error: restore
      // ZRQF_9 -v exits 1, yet its first words name the folder.
      EXPECT_THAT(run.err, StartsWith(c.err));
    } else {
      // Compared whole: one stray warning fails a quiet run or a help page.
      EXPECT_EQ(run.err, "");
    }
  }
}

TEST_F(CliTest, TheLongHelpOnceAndShortHelpPerCommand) {
  ProgramRun main = Keslet({"--help"});
  // Without a successful run the section checks would only repeat the same failure.
  ASSERT_EQ(main.status, 0) << Describe(main);
  // The newline before a heading ties it to the start of a line, so the same words inside a
  // sentence do not count.
  for (const char* section : {"Usage: keslet [OPTIONS] COMMAND", "\nCommands:\n", "\nOptions:\n",
                              "\nDamaged and unfinished entries:\n", "\nEnvironment:\n", "\nExit status:\n"}) {
    EXPECT_THAT(main.out, HasSubstr(section));
  }
  for (const char* command : {"quarantine", "list", "show", "verify", "restore", "delete", "purge", "pending"}) {
    SCOPED_TRACE(command);
    ProgramRun help = Keslet({command, "--help"});
    // An assertion leaves the whole test, so the commands after a failing one are not tried.
    ASSERT_EQ(help.status, 0) << Describe(help);
    EXPECT_THAT(help.out, StartsWith(std::string("Usage: keslet ") + command));
    EXPECT_THAT(help.out, HasSubstr("-q, --quiet"));
    EXPECT_THAT(help.out, HasSubstr("-v, --verbose"));
    // The exit statuses are explained in the long help checked above, not again for each command.
    EXPECT_THAT(help.out, Not(HasSubstr("Exit status")));
    // Counts newlines: 24 pass, 25 fail. A new option with a long description can go over.
    EXPECT_LT(std::count(help.out.begin(), help.out.end(), '\n'), 25) << help.out;
    // Both ways of asking must print the same bytes, not just similar help.
    EXPECT_EQ(Keslet({"help", command}).out, help.out);
  }
  // The manual's text: every command's synopsis and options, in sections.
  ProgramRun all = Keslet({"--help-all"});
  ASSERT_EQ(all.status, 0) << Describe(all);
  EXPECT_THAT(all.out, HasSubstr("  or:  keslet quarantine [PATH...]"));
  // help2man's marks of the manual's own sections.
  for (const char* section : {"\n*Commands*\n", "\nOptions:\n", "\nEnvironment:\n", "\n*Exit status*\n"}) {
    EXPECT_THAT(all.out, HasSubstr(section));
  }
  // The leading newline wants the synopsis at the start of a line of its own.
  EXPECT_THAT(all.out, HasSubstr("\nkeslet restore ENTRY [FILE]"));
  EXPECT_THAT(all.out, HasSubstr("--from-clamscan FILE"));
  EXPECT_THAT(all.out, HasSubstr("--parents"));
  // The match is case-sensitive, as for REQUIRED below: "required" in a description does no harm.
  EXPECT_THAT(all.out, Not(HasSubstr("Positionals:")));
  EXPECT_THAT(all.out, Not(HasSubstr("REQUIRED")));
}

// Makes two entries, damages the second and expects both in the array, since a damaged entry must
// be reported without hiding the sound one.
TEST_F(CliTest, VerifyWritesJsonAsListDoes) {
  EntrySpec sound;
  sound.id = "ZRQF_3_0";
  MakeEntry(quarantine(), sound);
  EntrySpec damaged;
  damaged.id = "ZRQF_3_1";
  MakeEntry(quarantine(), damaged);
  {
    // Cuts the last byte off the data file and leaves the descriptor as it was, so the two no
    // longer agree. The entry has to exist first, as the new size is taken from the file.
    std::filesystem::resize_file(quarantine("ZRQF_3_1.zrq"), std::filesystem::file_size(quarantine("ZRQF_3_1.zrq")) - 1);
  }
  ProgramRun run = Keslet({"verify", "--json"});
  // Finding damage makes the status 1, but standard output must still be complete JSON; the
  // summary goes to standard error.
  EXPECT_EQ(run.status, 1) << Describe(run);
  const nlohmann::json list = Json(run);
  // Has to come before the indexing below: reading past the end of a const JSON array is
  // undefined.
  ASSERT_EQ(list.size(), 2u) << run.out;
  EXPECT_EQ(list[0]["id"], "ZRQF_3_0");
  EXPECT_EQ(list[0]["state"], "ok");
  // A sound entry carries an empty array; null would not compare equal.
  EXPECT_EQ(list[0]["problems"], nlohmann::json::array());
  EXPECT_EQ(list[1]["id"], "ZRQF_3_1");
  EXPECT_EQ(list[1]["state"], "damaged");
  // One missing byte must give one problem, not a chain of errors that follow from it.
  ASSERT_EQ(list[1]["problems"].size(), 1u);
  EXPECT_THAT(run.err, HasSubstr("keslet: error: 1 of 2 entries are damaged or unfinished"));
}

}  // namespace
}  // namespace keslet::testing
