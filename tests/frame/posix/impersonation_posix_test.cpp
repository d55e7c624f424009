// StartImpersonatingUser with real Linux identities: a user process running
// as nobody, a process that has ended, a host without the impersonation
// capabilities, and the calls that Linux cannot make fail on demand.
#include <fcntl.h>
#include <sys/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "frame/impersonation.h"
#include "frame/module_state.h"
#include "platform/posix/faults.h"
#include "platform/posix/impersonation.h"
#include "platform/posix/own_identity.h"
#include "platform/posix/privileges.h"
#include "tests/frame/frame_test_support.h"
#include "tests/support/user_process.h"

namespace {

using namespace keslet;
using namespace keslet::testing;

// Runs StartImpersonatingUser and StopImpersonatingUser on the test thread against a live process
// owned by nobody. SetUp starts that process, registers its pid with the library and counts the
// open handles and descriptors; TearDown compares the counts and fails a test that leaves its
// thread impersonating. The owner of a freshly created file tells under which identity a thread
// was acting, and the captured log tells how far a start got. Failures that Linux cannot be made
// to produce are injected by function name through posix::faults.
uid_t OwnerOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_uid;
}

// Calls open directly, so the kernel sets the owner from the identity of the calling thread.
// O_EXCL rejects a file that is already there, whose owner would say nothing about this thread.
void CreateFileNatively(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
  close(fd);
}

const std::string kStarted = "[KESLET]: StartImpersonatingUser";
const std::string kOpened = "[KESLET]: StartImpersonatingUser : OpenProcess opened user process ";

class ImpersonationPosixTest : public FrameTest {
 protected:
  void SetUp() override {
    // The skip returns from SetUp with m_user still empty. TearDown runs all the same, which is
    // why it tests m_user before it compares counts that were not taken.
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root to run a process as another user";
    InitialiseLibrary();
    m_user = UserProcess::Start(kNobodyUid, kNobodyGid, {kNobodyGid});
    ASSERT_TRUE(m_user.has_value());
    Register(static_cast<uint32_t>(m_user->pid()));
    // Counted after the user process is started and registered, so that whatever these steps keep
    // open belongs to the baseline and does not look like a leak.
    m_handles = OpenHandles();
    m_descriptors = OpenDescriptors();
  }
  void TearDown() override {
    // Comes first so that a failure still waiting to be injected cannot reach the checks below or
    // the next test.
    posix::faults::Reset();
    EXPECT_FALSE(posix::ThreadImpersonatesAnotherUser());
    if (m_user) {
      EXPECT_EQ(OpenHandles(), m_handles);
      EXPECT_EQ(OpenDescriptors(), m_descriptors);
    }
  }
  // Clears the capture after registering, so that Logged() in a test starts with what the test
  // itself causes.
  void Register(uint32_t processId) {
    UserInfo user = {};
    user.ProcessId = processId;
    ASSERT_EQ(KesletSetUserInfo(&user), KESLET_ERROR_SUCCESS);
    m_output.Clear();
  }

  std::optional<UserProcess> m_user;
  size_t m_handles = 0;
  size_t m_descriptors = 0;
};

TEST_F(ImpersonationPosixTest, TheThreadActsAsTheUserUntilItStops) {
  // The thread creates a file here while it acts as nobody, so the directory must be writable for
  // others than root.
  std::filesystem::permissions(m_dir.native(), std::filesystem::perms::all);
  OtherThread host([&] { CreateFileNatively(m_dir.native("host-thread")); });
  ASSERT_EQ(StartImpersonatingUser(), 1);
  // Runs between start and stop, while this thread is impersonating. The file must still belong to
  // root: the identity may change for the calling thread only, whereas the setuid functions of the
  // C library change it for the whole process.
  host.Run();
  CreateFileNatively(m_dir.native("as-user"));
  EXPECT_EQ(StopImpersonatingUser(), 1);
  CreateFileNatively(m_dir.native("after"));

  EXPECT_EQ(OwnerOf(m_dir.native("as-user")), kNobodyUid);
  EXPECT_EQ(OwnerOf(m_dir.native("host-thread")), 0u);
  EXPECT_EQ(OwnerOf(m_dir.native("after")), 0u);
  // The kernel drops file capabilities from the effective set when a thread's file access moves
  // from root to another user, so the return to root must bring Restore back too.
  EXPECT_TRUE(posix::PrivilegeInForce(posix::Privilege::Restore));
  EXPECT_EQ(Logged(), Lines({kStarted, kOpened, "[KESLET]: StartImpersonatingUser succeeded",
                             "[KESLET]: StopImpersonatingUser: RevertToSelf succeeded"}));
}

TEST_F(ImpersonationPosixTest, AnEndedProcessLeavesTheImpersonatePrivilegeEnabled) {
  // The registration still names the pid of the ended process. The start therefore fails at
  // opening it, after the privilege has been enabled, and does not disable it again.
  m_user->Stop();
  EXPECT_EQ(StartImpersonatingUser(), 0);
  EXPECT_TRUE(posix::PrivilegeEnabled(posix::Privilege::Impersonate));
  EXPECT_EQ(Logged(),
            Lines({kStarted, "[KESLET]: StartImpersonatingUser could not open user process"}));
}

TEST_F(ImpersonationPosixTest, AHostWithoutTheImpersonateCapabilitiesStaysItself) {
  // Capabilities removed from the permitted set cannot be raised again, so they are dropped in a
  // child and the test process keeps its own.
  RunInChildProcess([this] {
    cap_t caps = cap_get_proc();
    const cap_value_t impersonate[] = {CAP_SETUID, CAP_SETGID};
    // Both sets are cleared because the effective set must stay within the permitted one, or
    // cap_set_proc fails. Clearing the effective set alone would let the capabilities be raised
    // again.
    cap_set_flag(caps, CAP_EFFECTIVE, 2, impersonate, CAP_CLEAR);
    cap_set_flag(caps, CAP_PERMITTED, 2, impersonate, CAP_CLEAR);
    ASSERT_EQ(cap_set_proc(caps), 0);
    cap_free(caps);
    m_output.Clear();
    EXPECT_EQ(StartImpersonatingUser(), 0);
    EXPECT_FALSE(posix::ThreadImpersonatesAnotherUser());
    EXPECT_EQ(Logged(),
              Lines({kStarted, kOpened,
                     "[KESLET]: StartImpersonatingUser : ImpersonateLoggedOnUser failed"}));
  });
}

struct FailingCallCase {
  const char* what;
  const char* function;
  // Which call of the function fails, counted from 1. OpenProcessToken is called twice in a start:
  // 1 hits the host's own token, 2 lets that pass and hits the token of the user process.
  unsigned nth;
  std::vector<std::string> messages;
};
void PrintTo(const FailingCallCase& c, std::ostream* os) { *os << c.what; }

class FailingCallTest : public ImpersonationPosixTest,
                        public ::testing::WithParamInterface<FailingCallCase> {};

TEST_P(FailingCallTest, EndsWithItsMessageAndClosesWhatItOpened) {
  const FailingCallCase& c = GetParam();
  posix::faults::FailCall(c.function, ERROR_ACCESS_DENIED, c.nth);
  EXPECT_EQ(StartImpersonatingUser(), 0);
  std::string expected;
  for (const std::string& message : c.messages) expected += Lines({message});
  EXPECT_EQ(Logged(), expected);
}

// The expected log shows how far each start got: cases with kOpened fail after the user process
// was opened, so for them the counts in TearDown also prove that its handle was closed. The names
// become test name suffixes and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailingCallTest,
    ::testing::Values(
        FailingCallCase{"OwnToken", "OpenProcessToken", 1,
                        {kStarted, "[KESLET]: StartImpersonatingUser : OpenProcessToken1 failed"}},
        FailingCallCase{"Lookup", "LookupPrivilegeValueW", 1,
                        {kStarted, "[KESLET]: StartImpersonatingUser : LookupPrivilegeValue failed"}},
        FailingCallCase{"Adjust", "AdjustTokenPrivileges", 1,
                        {kStarted, "[KESLET]: StartImpersonatingUser : AdjustTokenPrivileges failed"}},
        FailingCallCase{"UserProcess", "OpenProcess", 1,
                        {kStarted, "[KESLET]: StartImpersonatingUser could not open user process"}},
        FailingCallCase{"UserToken", "OpenProcessToken", 2,
                        {kStarted, kOpened,
                         "[KESLET]: StartImpersonatingUser : OpenProcessToken2 failed"}},
        FailingCallCase{"Impersonate", "ImpersonateLoggedOnUser", 1,
                        {kStarted, kOpened,
                         "[KESLET]: StartImpersonatingUser : ImpersonateLoggedOnUser failed"}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ImpersonationPosixTest, AFailedRevertIsReported) {
  ASSERT_EQ(StartImpersonatingUser(), 1);
  // The capture is not cleared here: the impersonated user may not touch it.
  const size_t started = m_output.Text().size();
  posix::faults::FailCall("RevertToSelf", ERROR_ACCESS_DENIED);
  // The injected failure covers one call. This stop returns 0 and the thread stays the user; the
  // next one reverts it, without which TearDown would fail.
  EXPECT_EQ(StopImpersonatingUser(), 0);
  EXPECT_TRUE(posix::ThreadImpersonatesAnotherUser());
  EXPECT_EQ(StopImpersonatingUser(), 1);
  EXPECT_EQ(m_output.Text().substr(started),
            Lines({"[KESLET]: StopImpersonatingUser: RevertToSelf failed",
                   "[KESLET]: StopImpersonatingUser: RevertToSelf succeeded"}));
}

}  // namespace
