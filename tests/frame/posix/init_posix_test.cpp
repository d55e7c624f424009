// KesletInit in a process without capabilities: the privileges cannot be
// enabled, which the platform reports as a partial success, so the library
// logs them as enabled and is Ready.
#include <atomic>
#include <thread>

#include "frame/module_state.h"
#include "platform/posix/privileges.h"
#include "tests/frame/frame_test_support.h"
#include "tests/support/user_process.h"

namespace {

using namespace keslet;
using namespace keslet::testing;

using KesletInitPosixTest = FrameTest;

TEST_F(KesletInitPosixTest, WithoutCapabilitiesInitStillSucceeds) {
  SetQuarantineFolder(m_dir.windows("quarantine"));
  RunInChildProcess([this] {
    ASSERT_TRUE(DropAllCapabilities());
    m_output.Clear();
    EXPECT_EQ(KesletInit(1), KESLET_ERROR_SUCCESS);
    EXPECT_EQ(InitialisedFlag, 1);
    EXPECT_EQ(Logged(), InitMessages());
    EXPECT_FALSE(posix::PrivilegeInForce(posix::Privilege::Restore));
  });
}

TEST_F(KesletInitPosixTest, InitEnablesBackupAndRestoreForThreadsThatRunAlready) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs the capabilities of root";
  SetQuarantineFolder(m_dir.windows("quarantine"));
  RunInChildProcess([] {
    std::atomic<int> step{0};
    // A thread of the host that exists before KesletInit, with the
    // privileges disabled.
    std::thread host([&step] {
      UniqueHandle token;
      EXPECT_TRUE(
          OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.receive()));
      EXPECT_TRUE(AdjustTokenPrivileges(token.get(), TRUE, nullptr, 0, nullptr, nullptr));
      EXPECT_FALSE(posix::PrivilegeInForce(posix::Privilege::Backup));
      step = 1;
      while (step != 2) std::this_thread::yield();
      EXPECT_TRUE(posix::PrivilegeInForce(posix::Privilege::Backup));
      EXPECT_TRUE(posix::PrivilegeInForce(posix::Privilege::Restore));
    });
    while (step != 1) std::this_thread::yield();
    EXPECT_EQ(KesletInit(0), KESLET_ERROR_SUCCESS);
    step = 2;
    host.join();
  });
}

}  // namespace
