// KesletInit in a process without capabilities: the privileges cannot be
// enabled, which the platform reports as a partial success, so the library
// logs them as enabled and is Ready.
#include <atomic>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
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

// The folder as Linux can spoil it, each refused with a message that names it.
TEST_F(KesletInitPosixTest, RefusesAQuarantineFolderThatSomeoneElseCouldChange) {
  struct Case {
    const char* what;
    std::function<std::filesystem::path()> arrange;  // the folder to configure
    const char* traced;
    bool needsRoot;
  };
  const std::filesystem::path base = m_dir.native();
  const Case cases[] = {
      {"its group can write it",
       [&] {
         std::filesystem::create_directory(base / "group");
         chmod((base / "group").c_str(), 0770);
         return base / "group";
       },
       " can be changed by S-1-22-2-", false},
      {"a link in its place",
       [&] {
         std::filesystem::create_directory(base / "real");
         std::filesystem::create_symlink(base / "real", base / "link");
         return base / "link";
       },
       " is a symbolic link", false},
      {"a folder on the way that others can write",
       [&] {
         std::filesystem::create_directories(base / "open" / "q");
         chmod((base / "open").c_str(), 0777);
         return base / "open" / "q";
       },
       ": the folder \\\\?\\", false},
      {"another user owns it",
       [&] {
         std::filesystem::create_directory(base / "theirs");
         chown((base / "theirs").c_str(), kNobodyUid, kNobodyGid);
         return base / "theirs";
       },
       " is owned by S-1-22-1-65534", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !RunningAsRoot()) continue;
    const std::filesystem::path folder = c.arrange();
    SetQuarantineFolder(WindowsPathOf(folder));
    m_output.Clear();
    EXPECT_EQ(KesletInit(1), KESLET_ERROR_NO_QUARANTINE_FOLDER);
    EXPECT_EQ(Logged().find("[KESLET] refused: " + ToUtf8(WindowsPathOf(folder))), 0u) << Logged();
    EXPECT_NE(Logged().find(c.traced), std::string::npos) << Logged();
  }
}

TEST_F(KesletInitPosixTest, ADanglingRegistryLinkMakesNothingWhereItPoints) {
  const std::filesystem::path registry = m_machine.registryFile();
  const std::filesystem::path elsewhere = m_dir.native("elsewhere.reg");
  std::filesystem::remove(registry);
  std::filesystem::create_symlink(elsewhere, registry);
  EXPECT_EQ(KesletInit(1), KESLET_ERROR_NO_QUARANTINE_FOLDER);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(elsewhere)));
  EXPECT_TRUE(std::filesystem::is_symlink(registry)) << "the link itself is left as it is";
}

}  // namespace
