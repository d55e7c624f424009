/*
 * Forks a child that runs a given body and reports to its parent one byte at a time through a
 * pipe. One of the bodies made here waits for an inotify event and then makes a single move; the
 * other exchanges two names until its time is up. The parent holds the child's pid and the pipe's
 * read end, and Stop gives up both. The last function returns only once the child has said that it
 * is ready, so a test starts the operation it wants raced after that call.
 */
#include "tests/faults/attacker_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "tests/support/user_process.h"

namespace keslet::testing {
namespace {

bool TakeAttackersIdentity() {
  if (!RunningAsRoot()) return true;
  // The user id goes last, because without root's the process could no longer change its groups.
  // Setting the real, effective and saved ids together leaves no way back to root.
  return setgroups(0, nullptr) == 0 && setresgid(kNobodyGid, kNobodyGid, kNobodyGid) == 0 &&
         setresuid(kNobodyUid, kNobodyUid, kNobodyUid) == 0;
}

void Report(int report, char what) {
  while (write(report, &what, 1) < 0 && errno == EINTR) {
  }
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::optional<AttackerProcess> AttackerProcess::Start(bool asAttacker, Body body) {
  int reports[2];
  if (pipe2(reports, O_CLOEXEC) != 0) return std::nullopt;
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(reports[0]);
    close(reports[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    close(reports[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (asAttacker && !TakeAttackersIdentity()) _exit(2);
    _exit(body(reports[1]));
  }
  // With the parent's copy closed, the child's end closes the pipe, and NextReport returns nullopt
  // at once instead of waiting out its timeout.
  close(reports[1]);
  return AttackerProcess(pid, reports[0]);
}

AttackerProcess::AttackerProcess(AttackerProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_reports(std::exchange(other.m_reports, -1)) {}

AttackerProcess& AttackerProcess::operator=(AttackerProcess&& other) noexcept {
  if (this != &other) {
    Stop();
    m_pid = std::exchange(other.m_pid, -1);
    m_reports = std::exchange(other.m_reports, -1);
  }
  return *this;
}

std::optional<char> AttackerProcess::NextReport(std::chrono::milliseconds timeout) {
  if (m_reports < 0) return std::nullopt;
  pollfd wanted{m_reports, POLLIN, 0};
  int ready;
  do {
    ready = poll(&wanted, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  char what = 0;
  if (ready != 1 || read(m_reports, &what, 1) != 1) return std::nullopt;
  return what;
}

void AttackerProcess::Stop() {
  // The guard matters: kill with a pid of -1 would signal every process it may. Reaping before the
  // pid is forgotten leaves no zombie, and a second call does nothing.
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
  }
  if (m_reports >= 0) close(m_reports);
  m_reports = -1;
}

AttackerProcess::Body WatchThenMove(std::filesystem::path directory, uint32_t events, std::string nameEnd,
                                    std::function<void()> move, std::chrono::milliseconds patience) {
  return [=](int report) {
    const int watcher = inotify_init1(IN_CLOEXEC);
    if (watcher < 0 || inotify_add_watch(watcher, directory.c_str(), events) < 0) return 3;
    // Sent only after the watch is in place, so events from then on queue up and none is lost
    // before the first poll.
    Report(report, kWatching);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    alignas(inotify_event) char buffer[64 * 1024];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd wanted{watcher, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (poll(&wanted, 1, static_cast<int>(left.count()) + 1) != 1) continue;
      const ssize_t got = read(watcher, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Records vary in length with the name, so the step comes before the `continue` below,
        // which would otherwise read the same record forever.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len > 0 ? event->name : "";
        if ((event->mask & events) == 0 || !EndsWith(name, nameEnd)) continue;
        try {
          move();
        } catch (...) {
          return 4;
        }
        Report(report, kMoved);
        return 0;
      }
    }
    Report(report, kGaveUp);
    return 1;
  };
}

AttackerProcess::Body ExchangeOverAndOver(std::filesystem::path first, std::filesystem::path second,
                                          std::chrono::milliseconds patience) {
  return [=](int report) {
    Report(report, kWatching);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      for (int i = 0; i < 1000; ++i) {
        // The exchange is atomic: each name exists at every moment, and only what it leads to
        // changes.
        if (renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) return 3;
      }
    }
    return 0;
  };
}

std::optional<AttackerProcess> StartWatchingAttacker(AttackerProcess::Body body, bool asAttacker) {
  std::optional<AttackerProcess> attacker = AttackerProcess::Start(asAttacker, std::move(body));
  // Any other answer, or none within ten seconds, ends the child and returns nullopt.
  if (attacker && attacker->NextReport(std::chrono::seconds(10)) != kWatching) attacker.reset();
  return attacker;
}

}  // namespace keslet::testing
