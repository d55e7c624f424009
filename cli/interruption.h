// Ctrl-C (and SIGTERM, SIGHUP) while keslet quarantine works: no file is
// lost and nothing unfinished is left behind.
//
// Linux: a thread of its own waits for the signal. It stops the progress bar
// (clearing its line) and then holds every worker still where it is, so that
// no quarantine can get any further: one that has made its entry's
// descriptor is complete and kept; of every other, the data file (which the
// library's QuarantineObserver named as soon as it existed) and a descriptor
// half written beside it are removed, while its source is still where it
// was, since the library deletes a source only once its descriptor is in
// place. The program then exits with 128 plus the signal's number (130 for
// Ctrl-C).
//
// Windows: the console's Ctrl-C handler lets the quarantines under way
// finish, starts no more, and the command exits with 130.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "cli/console.h"
#include "cli/progress_bar.h"
#include "operations/quarantine.h"

namespace keslet::cli {

class InterruptibleWork {
 public:
  class Item;

  explicit InterruptibleWork(Console& console);
  InterruptibleWork(const InterruptibleWork&) = delete;
  InterruptibleWork& operator=(const InterruptibleWork&) = delete;
  ~InterruptibleWork();

  // The bar to stop first; null for none.
  void SetProgressBar(ProgressBar* bar) { m_bar.store(bar); }

  // Calls work(i) for every i below `count` on up to `jobs` threads, as
  // ForEachInParallel does; after an interruption it takes no more items.
  void ForEach(size_t count, unsigned jobs, const std::function<void(size_t)>& work);

  // Whether the work was interrupted (Windows: and the running items were
  // let finish); called once, after ForEach.
  bool Finish();

  struct State;

 private:
  Console& m_console;
  std::atomic<ProgressBar*> m_bar{nullptr};  // read by the thread that waits for the signal
  std::unique_ptr<State> m_state;
};

// One quarantine on a worker thread, for as long as the library works on
// it: the observer to hand the library, which tells `progress` too.
class InterruptibleWork::Item final : public QuarantineObserver {
 public:
  Item(InterruptibleWork& work, QuarantineObserver& progress);
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;
  ~Item();

  void DataFileCreated(const WideString& path) noexcept override;

 private:
  InterruptibleWork& m_work;
  QuarantineObserver& m_progress;
};

}  // namespace keslet::cli
