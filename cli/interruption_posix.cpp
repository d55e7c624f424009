#include "cli/interruption.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/native_path.h"
#include "cli/quarantine_folder.h"
#include "cli/terminal.h"

namespace keslet::cli {
namespace {

// What stops the work, and the one that holds the workers.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kHoldSignal = SIGUSR2;
// The value with which the program itself wakes the waiting thread to end it.
constexpr int kEndWaiting = 0x6b65736c;

enum Phase : int { kRunning, kInterrupted, kFinished };

// Where a worker is, as the interrupting thread sees it.
enum WorkerState : int {
  kIdle,         // outside the library
  kUnpublished,  // in a quarantine that has not named its data file yet
  kPublished,    // in a quarantine whose data file is named below
  kDone,         // the thread ends
  kHeld,         // held for good
};

struct Worker {
  pid_t thread = 0;
  std::atomic<int> state{kIdle};
  // Set before the state becomes kPublished and read only once the worker
  // is held: the data file, its descriptor, and the folder with the prefix
  // of the descriptor's temporary names ("ID.xml.saving-").
  std::string dataFile, descriptor, folder, temporaryPrefix;
  std::atomic<bool> named{false};
};

thread_local Worker* tWorker = nullptr;

[[noreturn]] void HoldForever() {
  for (;;) pause();
}

void OnHold(int) {
  if (tWorker != nullptr) tWorker->state.store(kHeld);
  HoldForever();
}

void WriteAll(int fd, const char* text, size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(fd, text, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    text += wrote;
    size -= static_cast<size_t>(wrote);
  }
}

// The descriptor's temporary files beside it: what a quarantine held in the
// middle of writing its descriptor leaves. Read with getdents64 into a
// buffer of its own: nothing here may allocate, since a held thread may hold
// the allocator's lock.
void RemoveTemporaries(const Worker& worker) {
  const int folder = open(worker.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (folder < 0) return;
  alignas(8) char buffer[8192];
  for (;;) {
    const long got = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      if (std::strncmp(entry->d_name, worker.temporaryPrefix.c_str(), worker.temporaryPrefix.size()) == 0) {
        unlinkat(folder, entry->d_name, 0);
      }
      at += entry->d_reclen;
    }
  }
  close(folder);
}

}  // namespace

struct InterruptibleWork::State {
  std::atomic<int> phase{kRunning};
  sigset_t stopSignals{};
  sigset_t previousMask{};
  struct sigaction previousHold {};
  std::mutex workersLock;  // for adding workers only: the interruption reads them held
  std::list<Worker> workers;
  std::thread waiter;
  pthread_t waiterHandle{};
};

namespace {

// The worker the calling thread is, registered for the interruption to see.
Worker& Register(InterruptibleWork::State& state) {
  std::lock_guard<std::mutex> guard(state.workersLock);
  Worker& worker = state.workers.emplace_back();
  worker.thread = static_cast<pid_t>(syscall(SYS_gettid));
  tWorker = &worker;
  return worker;
}

// Whether the calling worker may go on; holds it for good when the work was
// interrupted, after its state says where it is.
void GoOnOrHold(InterruptibleWork::State& state, Worker& worker, int where) {
  worker.state.store(where);
  if (state.phase.load() == kInterrupted) {
    worker.state.store(kHeld);
    HoldForever();
  }
}

void Sleep(long nanoseconds) {
  timespec pause{0, nanoseconds};
  nanosleep(&pause, nullptr);
}

[[noreturn]] void Interrupt(InterruptibleWork::State& state, ProgressBar* bar, int signal) {
  if (bar != nullptr) bar->Stop();
  // Every worker held: one outside the library or in a quarantine that has
  // named its data file at once; one still before that has a moment to
  // name it (or to hold itself), since only a named data file can be
  // removed. A worker that cannot get there in that time (it waits for a
  // lock a held one has) is held too: whatever it made is left as a data
  // file without its descriptor, which list and delete know.
  const timespec start = [] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
  }();
  for (Worker& worker : state.workers) {
    bool sent = false;
    for (;;) {
      const int where = worker.state.load();
      if (where == kHeld || where == kDone) break;
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const bool late = now.tv_sec - start.tv_sec >= 2;
      if (!sent && (where != kUnpublished || late)) {
        syscall(SYS_tgkill, getpid(), worker.thread, kHoldSignal);
        sent = true;
      }
      Sleep(1000000);
    }
  }
  size_t removed = 0;
  for (const Worker& worker : state.workers) {
    if (!worker.named.load()) continue;
    // A descriptor in place is a complete entry: the file is in the
    // quarantine, and is kept there.
    if (access(worker.descriptor.c_str(), F_OK) == 0) continue;
    RemoveTemporaries(worker);
    if (unlink(worker.dataFile.c_str()) == 0) ++removed;
  }
  char message[200];
  const int length = std::snprintf(message, sizeof message,
                                   "keslet: interrupted: the files being quarantined stay where they were; %zu "
                                   "unfinished data file%s removed\n",
                                   removed, removed == 1 ? "" : "s");
  if (length > 0) WriteAll(STDERR_FILENO, message, std::min(sizeof message - 1, static_cast<size_t>(length)));
  _exit(128 + signal);
}

}  // namespace

InterruptibleWork::InterruptibleWork(Console& console) : m_console(console), m_state(std::make_unique<State>()) {
  State& state = *m_state;
  sigemptyset(&state.stopSignals);
  for (int signal : kStopSignals) sigaddset(&state.stopSignals, signal);
  struct sigaction hold {};
  hold.sa_handler = OnHold;
  sigfillset(&hold.sa_mask);
  sigaction(kHoldSignal, &hold, &state.previousHold);
  // Blocked here, and so in every thread started from now on: only the
  // waiting thread takes them.
  pthread_sigmask(SIG_BLOCK, &state.stopSignals, &state.previousMask);
  state.waiter = std::thread([this] {
    State& own = *m_state;
    for (;;) {
      siginfo_t info{};
      const int signal = sigwaitinfo(&own.stopSignals, &info);
      if (signal < 0) continue;
      if (info.si_code == SI_QUEUE && info.si_pid == getpid() && info.si_value.sival_int == kEndWaiting) return;
      int running = kRunning;
      if (own.phase.compare_exchange_strong(running, kInterrupted)) Interrupt(own, m_bar.load(), signal);
    }
  });
  state.waiterHandle = state.waiter.native_handle();
}

InterruptibleWork::~InterruptibleWork() {
  State& state = *m_state;
  sigval end{};
  end.sival_int = kEndWaiting;
  pthread_sigqueue(state.waiterHandle, SIGHUP, end);
  state.waiter.join();
  pthread_sigmask(SIG_SETMASK, &state.previousMask, nullptr);
  sigaction(kHoldSignal, &state.previousHold, nullptr);
}

void InterruptibleWork::ForEach(size_t count, unsigned jobs, const std::function<void(size_t)>& work) {
  State& state = *m_state;
  std::atomic<size_t> next{0};
  auto worker = [&] {
    Worker& self = Register(state);
    for (;;) {
      GoOnOrHold(state, self, kIdle);
      const size_t i = next++;
      if (i >= count || state.phase.load() != kRunning) break;
      work(i);
    }
    self.state.store(kDone);
    tWorker = nullptr;
  };
  const size_t threads = std::min<size_t>(std::max(jobs, 1u), count);
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < threads; ++i) helpers.emplace_back(worker);
  worker();
  for (std::thread& helper : helpers) helper.join();
}

bool InterruptibleWork::Finish() {
  State& state = *m_state;
  int running = kRunning;
  if (state.phase.compare_exchange_strong(running, kFinished)) return false;
  // Interrupted: the waiting thread ends the program.
  HoldForever();
}

InterruptibleWork::Item::Item(InterruptibleWork& work, QuarantineObserver& progress)
    : m_work(work), m_progress(progress) {
  if (tWorker != nullptr) GoOnOrHold(*work.m_state, *tWorker, kUnpublished);
}

InterruptibleWork::Item::~Item() {
  if (tWorker == nullptr) return;
  tWorker->named.store(false);
  GoOnOrHold(*m_work.m_state, *tWorker, kIdle);
}

void InterruptibleWork::Item::DataFileCreated(const WideString& path) noexcept {
  m_progress.DataFileCreated(path);
  Worker* worker = tWorker;
  if (worker == nullptr) return;
  try {
    const std::optional<std::filesystem::path> dataFile = FileSystemPath(path);
    const std::optional<std::filesystem::path> descriptor = FileSystemPath(DescriptorPathOf(path));
    if (dataFile && descriptor) {
      worker->dataFile = dataFile->string();
      worker->descriptor = descriptor->string();
      worker->folder = descriptor->parent_path().string();
      worker->temporaryPrefix = descriptor->filename().string() + ".saving-";
      worker->named.store(true);
    }
  } catch (const std::bad_alloc&) {
    // Left, when interrupted, as a data file without its descriptor.
  }
  GoOnOrHold(*m_work.m_state, *worker, kPublished);
}

}  // namespace keslet::cli
