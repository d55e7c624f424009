// What the program shows a person at a terminal, against what it writes into
// a pipe: the progress bar and colour appear only on a terminal (here a
// pseudo-terminal), and colour never with NO_COLOR or TERM=dumb.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/cli/cli_fixture.h"

namespace keslet::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The program with standard output and standard error on one
// pseudo-terminal; everything the terminal showed.
ProgramRun RunOnTerminal(const std::vector<std::string>& arguments, const Environment& extra) {
  ProgramRun run;
  std::vector<std::string> argv = {KESLET_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  int terminal = -1;
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid < 0) return run;
  if (pid == 0) {
    // A terminal that shows colour, whatever the tests' own environment says.
    setenv("TERM", "xterm", 1);
    for (const auto& [name, value] : extra) setenv(name.c_str(), value.c_str(), 1);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      run.out.append(buffer, size_t(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has closed the terminal
    }
  }
  close(terminal);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class TerminalOutput : public CliTest {
 public:
  // An entry of `size` bytes of data.
  void MakeEntryOf(size_t size) {
    EntrySpec spec;
    spec.id = "ZRQF_1_0";
    spec.streams = {StreamSpec{BACKUP_DATA, u"", PatternBytes(size)}};
    MakeEntry(quarantine(), spec);
  }
  const Environment kNoDelay = {{"KESLET_PROGRESS_DELAY", "0"}};
};

TEST_F(TerminalOutput, ProgressBarOnATerminalOnly) {
  // Enough data that reading it takes a while: the bar is drawn at once (no
  // delay). A fast machine may finish before the next drawing a fifth of a
  // second later, so only what the first one shows is asserted: its rate
  // may still be 0 B/s.
  MakeEntryOf(96u << 20);
  ProgramRun terminal = RunOnTerminal({"verify", "--jobs", "1"}, kNoDelay);
  ASSERT_EQ(terminal.status, 0) << Describe(terminal);
  EXPECT_THAT(terminal.out, HasSubstr("/ 96.0 MiB"));
  EXPECT_THAT(terminal.out, HasSubstr("B/s"));
  EXPECT_THAT(terminal.out, HasSubstr(" left"));
  EXPECT_THAT(terminal.out, HasSubstr("\r"));
  // The bar's line is cleared before the result.
  EXPECT_THAT(terminal.out, HasSubstr("\x1b[K"));
  EXPECT_THAT(terminal.out, HasSubstr("ZRQF_1_0  "));

  ProgramRun pipe = Keslet({"verify", "--jobs", "1"}, kNoDelay);
  ASSERT_EQ(pipe.status, 0) << Describe(pipe);
  EXPECT_EQ(pipe.out, "ZRQF_1_0  ok\n");
  EXPECT_EQ(pipe.err, "");
}

TEST_F(TerminalOutput, NoBarOnADumbTerminalNorWithQuiet) {
  MakeEntryOf(96u << 20);
  for (const Environment& environment :
       {Environment{{"KESLET_PROGRESS_DELAY", "0"}, {"TERM", "dumb"}}, Environment{{"KESLET_PROGRESS_DELAY", "0"}}}) {
    const bool dumb = environment.count("TERM") > 0;
    std::vector<std::string> arguments = {"verify", "--jobs", "1"};
    if (!dumb) arguments.push_back("-q");
    ProgramRun terminal = RunOnTerminal(arguments, environment);
    ASSERT_EQ(terminal.status, 0) << Describe(terminal);
    // No bar; on the dumb terminal no escape at all, not even colour.
    EXPECT_THAT(terminal.out, Not(HasSubstr(dumb ? "\x1b" : "\x1b[K"))) << terminal.out;
    EXPECT_THAT(terminal.out, Not(HasSubstr(" left"))) << terminal.out;
  }
}

TEST_F(TerminalOutput, ColourOnATerminalUnlessNoColorIsSet) {
  MakeEntryOf(1000);
  const struct {
    Environment environment;
    bool colour;
  } cases[] = {
      {{}, true},
      {{{"NO_COLOR", "1"}}, false},
      {{{"NO_COLOR", ""}}, true},  // an empty NO_COLOR does not count
      {{{"TERM", "dumb"}}, false},  // a terminal that shows escapes as text
  };
  for (const auto& c : cases) {
    Environment environment = c.environment;
    environment["KESLET_PROGRESS_DELAY"] = "1000";
    ProgramRun terminal = RunOnTerminal({"verify"}, environment);
    ASSERT_EQ(terminal.status, 0) << Describe(terminal);
    EXPECT_EQ(terminal.out.find("\x1b[32mok\x1b[0m") != std::string::npos, c.colour) << terminal.out;
    EXPECT_EQ(terminal.out.find("\x1b[") != std::string::npos, c.colour) << terminal.out;
  }
  ProgramRun pipe = Keslet({"verify"});
  EXPECT_THAT(pipe.out, Not(HasSubstr("\x1b[")));
}

}  // namespace
}  // namespace keslet::testing
