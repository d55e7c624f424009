/*
 * Starts a program with fork and execv, gathers what it writes to two pipes until both end, then
 * reaps it for its exit status. The functions outside the unnamed namespace all end in Run and
 * differ in what they hand it: a program path, text for standard input, or a user and group to
 * take on. A setup step that fails in the child ends it with 125, 126 or 127, which the caller
 * sees as an ordinary exit status, except that RunProgramAsUser turns 126 into -1.
 */
#include "tests/cli/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace keslet::testing {

namespace {

struct Identity {
  uid_t uid;
  gid_t gid;
};

ProgramRun Run(const std::string& program, const std::vector<std::string>& arguments, const Environment& extra,
               std::optional<Identity> identity, const std::string* input = nullptr) {
  ProgramRun run;
  int out[2], err[2];
  // Close-on-exec keeps the pipe ends themselves out of the program; the copies that dup2 makes on
  // descriptors 1 and 2 do not carry the flag and stay open.
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : extra) setenv(name.c_str(), value.c_str(), 1);
    int nothing = open("/dev/null", O_RDONLY);
    if (input != nullptr) {
      // The input in a file of its own, so that no pipe can fill up while
      // the program has not read it yet.
      nothing = memfd_create("keslet-test-input", 0);
      for (size_t at = 0; at < input->size();) {
        const ssize_t wrote = write(nothing, input->data() + at, input->size() - at);
        if (wrote <= 0) _exit(125);
        at += static_cast<size_t>(wrote);
      }
      // Writing left the offset at the end of the file, where the program would read nothing.
      lseek(nothing, 0, SEEK_SET);
    }
    dup2(nothing, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // Groups go first and the user last: once the user is no longer root, the process may not
    // change its groups.
    if (identity && (setgroups(0, nullptr) != 0 || setresgid(identity->gid, identity->gid, identity->gid) != 0 ||
                     setresuid(identity->uid, identity->uid, identity->uid) != 0)) {
      _exit(126);
    }
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  // While this process held a write end, read would never report the end of the stream and the
  // loop below would not finish.
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll passes over a negative descriptor and sets its revents to 0, so the other stream
        // can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  if (pid > 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}

}  // namespace

ProgramRun RunProgramAt(const std::string& program, const std::vector<std::string>& arguments,
                        const Environment& extra) {
  return Run(program, arguments, extra, std::nullopt);
}

ProgramRun RunProgram(const std::vector<std::string>& arguments, const Environment& extra) {
  return RunProgramAt(KESLET_PROGRAM, arguments, extra);
}

ProgramRun RunProgramWithInput(const std::vector<std::string>& arguments, const std::string& input,
                               const Environment& extra) {
  return Run(KESLET_PROGRAM, arguments, extra, std::nullopt, &input);
}

ProgramRun RunProgramAsUser(unsigned uid, unsigned gid, const std::vector<std::string>& arguments,
                            const Environment& extra) {
  ProgramRun run = Run(KESLET_PROGRAM, arguments, extra, Identity{uid, gid});
  if (run.status == 126) run.status = -1;
  return run;
}

}  // namespace keslet::testing
