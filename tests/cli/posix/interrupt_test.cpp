// Ctrl-C while files are being quarantined: the bar's line is cleared, the
// unfinished data files are removed before the program ends, every source
// is still where it was, whole, and the exit status is 130.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>

#include "tests/cli/cli_fixture.h"

namespace keslet::testing {
namespace {

using ::testing::HasSubstr;

class Interrupted : public CliTest {
 public:
  // A large sparse source: quick to read, long enough to interrupt.
  std::filesystem::path Source(const std::string& name) {
    const std::filesystem::path path = m_sources.native(name);
    WriteWholeFile(path, "start of " + name);
    std::filesystem::resize_file(path, 8ull << 30);
    return path;
  }

  // The data files in the quarantine folder, and whether each has data yet.
  size_t WrittenDataFiles() {
    size_t written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(quarantine())) {
      std::error_code code;
      if (entry.path().extension() == ".zrq" && std::filesystem::file_size(entry.path(), code) > 0 && !code) ++written;
    }
    return written;
  }

  // keslet quarantine of `sources` on a pseudo-terminal; SIGINT once
  // `expected` data files have data. Everything the terminal showed.
  ProgramRun RunAndInterrupt(const std::vector<std::filesystem::path>& sources, size_t expected) {
    ProgramRun run;
    std::vector<std::string> argv = {KESLET_PROGRAM, "quarantine", "--jobs", std::to_string(sources.size())};
    for (const auto& source : sources) argv.push_back(source.string());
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
      setenv("TERM", "xterm", 1);
      setenv("KESLET_PROGRESS_DELAY", "0", 1);
      execv(pointers[0], pointers.data());
      _exit(127);
    }
    const auto start = std::chrono::steady_clock::now();
    bool sent = false, killed = false;
    char buffer[4096];
    for (;;) {
      const auto elapsed = std::chrono::steady_clock::now() - start;
      if (!sent && (WrittenDataFiles() >= expected || elapsed > std::chrono::seconds(20))) {
        kill(pid, SIGINT);
        sent = true;
      }
      if (!killed && elapsed > std::chrono::seconds(60)) {
        kill(pid, SIGKILL);
        killed = true;
      }
      pollfd fd{terminal, POLLIN, 0};
      if (poll(&fd, 1, 5) <= 0) continue;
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

  TempDir m_sources;
};

TEST_F(Interrupted, CtrlCClearsTheBarRemovesUnfinishedDataFilesAndExits130) {
  const std::filesystem::path first = Source("first.bin"), second = Source("second.bin");
  ProgramRun run = RunAndInterrupt({first, second}, 2);
  EXPECT_EQ(run.status, 130) << Describe(run);
  // The bar was drawn, then its line cleared before the last words.
  const size_t said = run.out.find("keslet: interrupted: the files being quarantined stay where they were; 2 "
                                   "unfinished data files removed");
  ASSERT_NE(said, std::string::npos) << run.out;
  EXPECT_NE(run.out.rfind(" left", said), std::string::npos) << run.out;
  EXPECT_NE(run.out.rfind("\r\x1b[K", said), std::string::npos) << run.out;
  EXPECT_EQ(QuarantineFiles(), std::vector<std::string>{});
  for (const auto& source : {first, second}) {
    EXPECT_EQ(std::filesystem::file_size(source), 8ull << 30);
    std::ifstream file(source, std::ios::binary);
    std::string start(6, '\0');
    file.read(start.data(), 6);
    EXPECT_EQ(start, "start ");
  }
}

}  // namespace
}  // namespace keslet::testing
