// The progress bar on standard error: bytes done of bytes total, the rate and
// the time left, redrawn in place a few times a second. It appears only when
// standard error is a terminal and the work has taken longer than about a
// second (KESLET_PROGRESS_DELAY seconds), and it is gone when the work ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "cli/console.h"

namespace keslet::cli {

class ProgressBar {
 public:
  // `sample` tells the bytes done so far; it is called from the bar's own
  // thread and must be safe to call while the work goes on.
  ProgressBar(Console& console, uint64_t total, std::function<uint64_t()> sample);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar();

  // Ends the bar and clears its line; the destructor does it too.
  void Stop();

  // The bar's text for the given figures and width, for the tests of its look.
  static std::string Text(uint64_t done, uint64_t total, double seconds, int columns);

 private:
  void Run();

  Console& m_console;
  const uint64_t m_total;
  const std::function<uint64_t()> m_sample;
  const std::chrono::steady_clock::time_point m_start;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace keslet::cli
