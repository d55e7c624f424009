// A host that registered a user whose process has exited since, and then
// restores where its own identity cannot create the file with the rights
// that security needs (a host that is root without the override of file
// permissions). The restore's fallback cannot take on the user's identity;
// it goes on as the host, and either restores the data without its
// security, or, where only the user may write, fails with the entry as it
// was and nothing written.
#include <signal.h>
#include <sys/capability.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/posix/own_identity.h"
#include "tests/faults/fault_test.h"
#include "tests/support/user_process.h"

namespace keslet::testing {
namespace {

const std::string kCouldNotOpen = "[KESLET]: StartImpersonatingUser could not open user process\n";
const std::string kWithoutSecurity = "nu voi putea face restore la security streams\n";
const std::string kNotAtAll = "[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION adica nu-l pot scrie deloc\n";

// How the user's process has ended: reaped, so that its id names no
// process, or exited and not yet waited for, a zombie that keeps its id.
enum class Ended { Reaped, NotYetReaped };

struct ExitedUserCase {
  const char* what;
  Ended ended;
  bool intoTheUsersFolder;  // a folder that only the user may write
  ResultCode result;
  std::string lastLines;    // what the log ends with
};
void PrintTo(const ExitedUserCase& c, std::ostream* os) { *os << c.what; }

class ExitedUserTest : public FaultTest, public ::testing::WithParamInterface<ExitedUserCase> {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root to run a process as another user";
    FaultTest::SetUp();
    m_usersFolder = m_dir.native("users");
    std::filesystem::create_directory(m_usersFolder);
    ASSERT_EQ(chown(m_usersFolder.c_str(), kNobodyUid, kNobodyGid), 0);
    ASSERT_EQ(chmod(m_usersFolder.c_str(), 0700), 0);
  }

  // Registers a process of the user's, and ends it as `ended` says.
  void RegisterAnEndedUser(Ended ended) {
    m_user = UserProcess::Start(kNobodyUid, kNobodyGid, {kNobodyGid});
    ASSERT_TRUE(m_user.has_value());
    UserInfo user = {};
    user.ProcessId = static_cast<uint32_t>(m_user->pid());
    ASSERT_EQ(KesletSetUserInfo(&user), KESLET_ERROR_SUCCESS);
    if (ended == Ended::Reaped) {
      m_user->Stop();
      ASSERT_FALSE(std::filesystem::exists("/proc/" + std::to_string(user.ProcessId)));
      return;
    }
    ASSERT_EQ(kill(m_user->pid(), SIGKILL), 0);
    siginfo_t info = {};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(m_user->pid()), &info, WEXITED | WNOWAIT), 0);
  }

  std::filesystem::path m_usersFolder;
  std::optional<UserProcess> m_user;  // reaped, at the latest, when the test ends
};

TEST_P(ExitedUserTest, TheRestoreGoesOnAsTheHostAndLosesNothing) {
  const ExitedUserCase& c = GetParam();
  KeepEntryOf(SourceKind::StreamsAndAcl, PatternBytes(70000, 4));
  PutKeptEntryBack();
  RegisterAnEndedUser(c.ended);
  m_output.Clear();
  const WideString usersFolder = WindowsPathOf(m_usersFolder);

  RunInChildProcess([&] {
    const cap_value_t overrides[] = {CAP_DAC_OVERRIDE};
    ASSERT_TRUE(DropCapabilities(overrides));
    EXPECT_EQ(RestoreKept(c.intoTheUsersFolder ? usersFolder.c_str() : nullptr), c.result);
    EXPECT_FALSE(posix::ThreadImpersonatesAnotherUser());
  });
  const std::string logged = Logged();
  EXPECT_NE(logged.find(kCouldNotOpen), std::string::npos) << logged;
  EXPECT_TRUE(logged.ends_with(c.lastLines)) << logged;
  EXPECT_EQ(RestoreViolation(c.result, Leftovers::None), "");
  EXPECT_TRUE(std::filesystem::is_empty(m_usersFolder));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExitedUserTest,
    ::testing::Values(
        ExitedUserCase{"Reaped", Ended::Reaped, false, KESLET_ERROR_SUCCESS,
                       kWithoutSecurity + "[KESLET] KESLET_ERROR_SUCCESS\n"},
        ExitedUserCase{"ReapedWhereOnlyTheUserWrites", Ended::Reaped, true, KESLET_ERROR_CANNOT_WRITE_DESTINATION,
                       kWithoutSecurity + kNotAtAll},
        ExitedUserCase{"NotYetReaped", Ended::NotYetReaped, false, KESLET_ERROR_SUCCESS,
                       kWithoutSecurity + "[KESLET] KESLET_ERROR_SUCCESS\n"},
        ExitedUserCase{"NotYetReapedWhereOnlyTheUserWrites", Ended::NotYetReaped, true,
                       KESLET_ERROR_CANNOT_WRITE_DESTINATION, kWithoutSecurity + kNotAtAll}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace keslet::testing
