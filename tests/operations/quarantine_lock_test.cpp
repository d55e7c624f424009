// Where the quarantine takes its two module locks: the data file's name
// under NameCounterLock, the opening of the source under BackupApiLock, and
// its messages outside both.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "frame/module_state.h"
#include "tests/frame/frame_test_support.h"
#include "tests/support/operation_test.h"

namespace keslet::testing {
namespace {

using namespace std::chrono_literals;

class QuarantineLockTest : public OperationTest {
 protected:
  // Starts a quarantine on another thread while the test holds `lock`, waits
  // until `reached` says how far it came, then lets it go.
  template <class Reached>
  void QuarantineWhileHolding(CRITICAL_SECTION& lock, Reached reached) {
    const WideString source = MakeSource("locked.bin", PatternBytes(200000));
    std::atomic<bool> done{false};
    ResultCode result = KESLET_ERROR_SUCCESS;
    std::thread quarantine;
    {
      CriticalSectionGuard guard(lock);
      quarantine = std::thread([&] {
        result = KesletCopyAndCrypt(source.c_str(), TEXT("Locked"), 1);
        done = true;
      });
      for (int i = 0; i < 500 && !reached(); ++i) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(reached());
      // It goes no further while the lock is held.
      std::this_thread::sleep_for(100ms);
      EXPECT_FALSE(done.load());
      EXPECT_FALSE(std::filesystem::exists(QuarantineFolder() / (ToUtf8(SessionPrefix) + "_0.xml")));
    }
    quarantine.join();
    EXPECT_EQ(result, KESLET_ERROR_SUCCESS);
    EXPECT_EQ(QuarantineContents().size(), 2u);
  }
};

TEST_F(QuarantineLockTest, TheNameIsTakenUnderNameCounterLockAfterTheFirstMessage) {
  QuarantineWhileHolding(NameCounterLock, [&] { return !m_output.Text().empty(); });
  EXPECT_EQ(EntryCounter, 1u);
}

TEST_F(QuarantineLockTest, TheSourceIsOpenedUnderBackupApiLockAfterTheDataFileExists) {
  QuarantineWhileHolding(BackupApiLock, [&] {
    return std::filesystem::exists(QuarantineFolder() / (ToUtf8(SessionPrefix) + "_0.zrq"));
  });
}

}  // namespace
}  // namespace keslet::testing
