// Crash consistency: quarantines and restores in a child process that is
// killed with SIGKILL, at every call that asks the fault seam (so after each
// write, flush, rename and deletion, and inside the backup calls) and at
// random times, and the invariants of fault_test.h checked on what is left:
// in particular, no source is gone while its entry is incomplete, and no
// restore takes an entry away before its file is back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/faults.h"
#include "tests/faults/fault_test.h"

namespace {

using namespace keslet;
using namespace keslet::testing;
namespace faults = keslet::posix::faults;

enum class Ending { Killed, Finished };

// Runs `operation` in a child; with `killAt` the child dies as that seam
// call begins, with `killAfter` the parent kills it after that long (a
// child that has finished by then is left to end as it did), with neither
// it runs to its end.
template <class Operation>
Ending RunInChild(Operation operation, unsigned killAt, std::optional<std::chrono::microseconds> killAfter) {
  const pid_t child = fork();
  if (child == 0) {
    if (killAt != 0) faults::KillAtCall(killAt);
    const ResultCode result = operation();
    _exit(result == KESLET_ERROR_SUCCESS || result == KESLET_ERROR_NEED_REBOOT ? 0 : 1);
  }
  EXPECT_GT(child, 0);
  if (killAfter) {
    std::this_thread::sleep_for(*killAfter);
    kill(child, SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? Ending::Killed : Ending::Finished;
}

struct CrashCount {
  size_t killPoints = 0;
  std::vector<std::string> violations;
};

class CrashTest : public FaultTest, public ::testing::WithParamInterface<SourceKind> {
 protected:
  // Sixteen chunks of the transfer buffer, so that kills land inside the
  // chunk loops of both operations.
  const std::string m_contents = PatternBytes(1024 * 1024, 11);

  ResultCode Quarantine() {
    return KesletCopyAndCrypt(SourceWindowsPath().c_str(), TEXT("Crash"), 1);
  }

  // Kills the operation at seam call 1, 2, ... until it runs to its end,
  // then `randomKills` times after a random part of its running time.
  template <class Prepare, class Operation, class Check>
  CrashCount KillEverywhere(Prepare prepare, Operation operation, Check check, size_t randomKills) {
    CrashCount count;
    auto judge = [&](const std::string& where) {
      ++count.killPoints;
      if (std::string wrong = check(); !wrong.empty()) count.violations.push_back(where + ": " + wrong);
    };
    for (unsigned k = 1;; ++k) {
      prepare();
      if (RunInChild(operation, k, std::nullopt) == Ending::Finished) break;
      judge("killed at call " + std::to_string(k));
    }
    // The running time of a whole operation in a child: the median of five,
    // since one run on a busy machine can take many times the others.
    std::vector<long> runs;
    for (int i = 0; i < 5; ++i) {
      prepare();
      const auto start = std::chrono::steady_clock::now();
      RunInChild(operation, 0, std::nullopt);
      runs.push_back(static_cast<long>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()));
    }
    std::sort(runs.begin(), runs.end());
    std::mt19937 random(20261222);
    std::uniform_int_distribution<long> when(0, runs[runs.size() / 2]);
    // A kill that comes after the end is no kill point; try again, within bounds.
    size_t randomKilled = 0;
    for (size_t attempt = 0; randomKilled < randomKills && attempt < 4 * randomKills; ++attempt) {
      prepare();
      const std::chrono::microseconds after(when(random));
      if (RunInChild(operation, 0, after) == Ending::Killed) {
        ++randomKilled;
        judge("killed after " + std::to_string(after.count()) + " us");
      }
    }
    EXPECT_EQ(randomKilled, randomKills) << "the operation ended before most random kills";
    return count;
  }

  static std::string Report(const char* operation, const CrashCount& count) {
    std::ostringstream all;
    all << operation << ": " << count.violations.size() << " of " << count.killPoints
        << " kill points broke an invariant:";
    for (const std::string& v : count.violations) all << "\n  " << v;
    return all.str();
  }
};

TEST_P(CrashTest, AQuarantineKilledAnywhereLosesNothing) {
  const SourceKind kind = GetParam();
  FileFacts original;
  const CrashCount count = KillEverywhere(
      [&] {
        ClearQuarantine();
        MakeFreshSource(kind, m_contents);
        original = *FactsOf(SourcePath());
      },
      [&] { return Quarantine(); }, [&] { return KilledQuarantineViolation(original); }, 250);
  EXPECT_TRUE(count.violations.empty()) << Report("quarantine", count);
  RecordProperty("kill_points", static_cast<int>(count.killPoints));
}

TEST_P(CrashTest, ARestoreKilledAnywhereLosesNothing) {
  KeepEntryOf(GetParam(), m_contents);
  const CrashCount count = KillEverywhere([&] { PutKeptEntryBack(); }, [&] { return RestoreKept(); },
                                          [&] { return KilledRestoreViolation(); }, 250);
  EXPECT_TRUE(count.violations.empty()) << Report("restore", count);
  RecordProperty("kill_points", static_cast<int>(count.killPoints));
}

INSTANTIATE_TEST_SUITE_P(Sources, CrashTest, ::testing::Values(SourceKind::DataOnly, SourceKind::StreamsAndAcl),
                         [](const ::testing::TestParamInfo<SourceKind>& info) { return NameOf(info.param); });

}  // namespace
