// Child processes for the Linux-only tests: one that runs as another user
// while the test needs it, and a test body run in a process of its own, so
// that what it changes (its capabilities, the library's module-wide state)
// ends with it. Also the process facts those tests check (root, open
// descriptors).
#pragma once

#include <gtest/gtest.h>
#include <sys/capability.h>
#include <dirent.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace keslet::testing {

// The unprivileged user of the tests: nobody/nogroup on Debian.
inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNobodyGid = 65534;

inline bool RunningAsRoot() { return geteuid() == 0; }

// The descriptors the process has open: no call may leave one behind.
inline size_t OpenDescriptors() {
  size_t count = 0;
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return 0;
  while (readdir(directory) != nullptr) ++count;
  closedir(directory);
  return count;
}

// A child that takes on an identity, reports that it has, and then waits
// until the object goes (it is killed and reaped then).
class UserProcess {
 public:
  // The effective ids are `uid` and `gid`; the real ones stay 0 when
  // `keepRealRoot`, so that the test can tell effective from real.
  static std::optional<UserProcess> Start(uid_t uid, gid_t gid, std::vector<gid_t> groups = {},
                                          bool keepRealRoot = false) {
    int ready[2];
    if (pipe(ready) != 0) return std::nullopt;
    pid_t pid = fork();
    if (pid < 0) {
      close(ready[0]);
      close(ready[1]);
      return std::nullopt;
    }
    if (pid == 0) {
      close(ready[0]);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const bool ok = setgroups(groups.size(), groups.data()) == 0 &&
                      (keepRealRoot ? setresgid(0, gid, 0) : setresgid(gid, gid, gid)) == 0 &&
                      (keepRealRoot ? setresuid(0, uid, 0) : setresuid(uid, uid, uid)) == 0;
      const char answer = ok ? 'y' : 'n';
      if (write(ready[1], &answer, 1) != 1) _exit(2);
      for (;;) pause();
    }
    close(ready[1]);
    char answer = 0;
    ssize_t got;
    do {
      got = read(ready[0], &answer, 1);
    } while (got < 0 && errno == EINTR);
    close(ready[0]);
    UserProcess process(pid);
    if (got != 1 || answer != 'y') return std::nullopt;
    return process;
  }

  UserProcess(UserProcess&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}
  UserProcess& operator=(UserProcess&& other) noexcept {
    if (this != &other) {
      Stop();
      m_pid = std::exchange(other.m_pid, -1);
    }
    return *this;
  }
  ~UserProcess() { Stop(); }

  pid_t pid() const { return m_pid; }

  // Ends the child and reaps it: its id then names no process.
  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
  }

 private:
  explicit UserProcess(pid_t pid) : m_pid(pid) {}
  pid_t m_pid;
};

// Runs `body` in a forked child and expects it to pass there: the child's
// failures are printed by GoogleTest in the child and reported here by its
// exit status.
inline void RunInChildProcess(const std::function<void()>& body) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(status)) << "the child process did not end normally";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the test failed in the child process";
}

// A thread that exists before the test's thread impersonates (a thread
// created by an impersonating thread starts with its creator's identity on
// Linux) and runs its work when asked, or at the latest when it goes.
class OtherThread {
 public:
  explicit OtherThread(std::function<void()> work)
      : m_thread([this, work = std::move(work)] {
          while (!m_go) std::this_thread::yield();
          work();
        }) {}
  OtherThread(const OtherThread&) = delete;
  OtherThread& operator=(const OtherThread&) = delete;
  ~OtherThread() { Run(); }
  // Runs the work now and waits until it is done.
  void Run() {
    m_go = true;
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  std::atomic<bool> m_go{false};
  std::thread m_thread;
};

// Clears every capability of the calling thread (the process, when it has
// only the one thread); false when that did not work.
inline bool DropAllCapabilities() {
  cap_t none = cap_init();
  if (none == nullptr) return false;
  const bool dropped = cap_set_proc(none) == 0;
  cap_free(none);
  return dropped;
}

// Clears `capabilities` from the calling thread's effective and permitted
// sets (the process's, when it has only the one thread), so that nothing can
// raise them again; false when that did not work.
inline bool DropCapabilities(std::span<const cap_value_t> capabilities) {
  cap_t caps = cap_get_proc();
  if (caps == nullptr) return false;
  const int count = static_cast<int>(capabilities.size());
  const bool dropped = cap_set_flag(caps, CAP_EFFECTIVE, count, capabilities.data(), CAP_CLEAR) == 0 &&
                       cap_set_flag(caps, CAP_PERMITTED, count, capabilities.data(), CAP_CLEAR) == 0 &&
                       cap_set_proc(caps) == 0;
  cap_free(caps);
  return dropped;
}

}  // namespace keslet::testing
