/*
 * Lets Ctrl-C or Ctrl-Break stop a batch of quarantines between items. The console handler only
 * sets a flag, which it reaches through gInterrupted because a handler is passed no context;
 * ForEach checks the flag before each item and Finish reports it. Only one object may exist at a
 * time, as the pointer and the handler are shared by the whole process.
 */
#include "cli/interruption.h"

#include "cli/parallel.h"
#include "platform/win32.h"

namespace keslet::cli {
namespace {

// The work the console's handler stops; one at a time.
std::atomic<bool>* gInterrupted = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (gInterrupted != nullptr) gInterrupted->store(true);
  // TRUE keeps the default handler, which would end the process, from running.
  return TRUE;
}

}  // namespace

struct InterruptibleWork::State {
  std::atomic<bool> interrupted{false};
};

InterruptibleWork::InterruptibleWork(Console& console) : m_console(console), m_state(std::make_unique<State>()) {
  gInterrupted = &m_state->interrupted;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptibleWork::~InterruptibleWork() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  gInterrupted = nullptr;
}

void InterruptibleWork::ForEach(size_t count, unsigned jobs, const std::function<void(size_t)>& work) {
  ForEachInParallel(count, jobs, [&](size_t i) {
    // An item that has passed this check is left to run to its end.
    if (!m_state->interrupted.load()) work(i);
  });
}

bool InterruptibleWork::Finish() {
  if (!m_state->interrupted.load()) return false;
  if (ProgressBar* bar = m_bar.load()) bar->Stop();
  m_console.Error("interrupted: the quarantines under way were finished, the other files were left alone");
  return true;
}

InterruptibleWork::Item::Item(InterruptibleWork& work, QuarantineObserver& progress)
    : m_work(work), m_progress(progress) {}

InterruptibleWork::Item::~Item() = default;

void InterruptibleWork::Item::DataFileCreated(const WideString& path) noexcept { m_progress.DataFileCreated(path); }

}  // namespace keslet::cli
