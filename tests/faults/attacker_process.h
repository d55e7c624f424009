// The attacker as a process of its own, with the identity of the user who
// owns the attacker's tree (nobody, where the test runs as root): it races
// the operation as a real one would, told by inotify when to move, or
// swapping two names over and over. Every wait is bounded; the process is
// killed when the test's process dies or the object goes.
#pragma once

#include <sys/inotify.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace keslet::testing {

class AttackerProcess {
 public:
  // What the child does: it writes one byte to `report` for each thing it
  // tells, and returns its exit status.
  using Body = std::function<int(int report)>;

  // `asAttacker`: the child takes nobody's identity where the test runs as
  // root; otherwise it keeps the test's (to make what only root can, a
  // hard link to root's file where fs.protected_hardlinks stops others).
  static std::optional<AttackerProcess> Start(bool asAttacker, Body body);

  AttackerProcess(AttackerProcess&& other) noexcept;
  AttackerProcess& operator=(AttackerProcess&& other) noexcept;
  ~AttackerProcess() { Stop(); }

  // The next byte the child reported, nullopt when none came in time.
  std::optional<char> NextReport(std::chrono::milliseconds timeout);
  // Kills the child and reaps it.
  void Stop();

 private:
  AttackerProcess(pid_t pid, int reports) : m_pid(pid), m_reports(reports) {}
  pid_t m_pid;
  int m_reports;
};

// Reports: the attacker watches, made its move, or waited in vain.
inline constexpr char kWatching = 'w';
inline constexpr char kMoved = 'm';
inline constexpr char kGaveUp = 't';

// Watches `directory` for `events` on a name ending in `nameEnd` (any name
// when empty), and then makes `move`, once; gives up after `patience`.
AttackerProcess::Body WatchThenMove(std::filesystem::path directory, uint32_t events, std::string nameEnd,
                                    std::function<void()> move,
                                    std::chrono::milliseconds patience = std::chrono::seconds(20));

// Exchanges the names `first` and `second` (renameat2 RENAME_EXCHANGE) as
// fast as it can until it is stopped, or for `patience` at most.
AttackerProcess::Body ExchangeOverAndOver(std::filesystem::path first, std::filesystem::path second,
                                          std::chrono::milliseconds patience = std::chrono::seconds(60));

// Starts `body` as the attacker and waits until it reports that it watches.
std::optional<AttackerProcess> StartWatchingAttacker(AttackerProcess::Body body, bool asAttacker = true);

}  // namespace keslet::testing
