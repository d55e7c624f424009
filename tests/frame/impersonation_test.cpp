// StartImpersonatingUser and StopImpersonatingUser on both targets: the
// registered process decides, every path logs its messages in order and
// leaves no handle open. Another user's identity is tested on Linux
// (posix/impersonation_posix_test.cpp).
#include <string>

#include "frame/impersonation.h"
#include "frame/module_state.h"
#include "tests/frame/frame_test_support.h"

namespace {

using namespace keslet;
using namespace keslet::testing;

// A multiple of 4 like every Windows process id, above any Linux pid_max.
constexpr uint32_t kNoSuchProcessId = 0x7FFFFFFC;

class ImpersonationTest : public FrameTest {
 protected:
  void SetUp() override { InitialiseLibrary(); }

  void Register(uint32_t processId) {
    UserInfo user = {};
    user.ProcessId = processId;
    ASSERT_EQ(KesletSetUserInfo(&user), KESLET_ERROR_SUCCESS);
    m_output.Clear();
  }
};

// A registration that cannot be impersonated: nothing is opened, and the log
// says why.
struct RefusedUserCase {
  const char* what;
  uint32_t processId;
  const char* reason;
};
void PrintTo(const RefusedUserCase& c, std::ostream* os) { *os << c.what; }

class RefusedUserTest : public ImpersonationTest,
                        public ::testing::WithParamInterface<RefusedUserCase> {};

TEST_P(RefusedUserTest, NothingIsLeftOpen) {
  Register(GetParam().processId);
  const size_t handles = OpenHandles();
  EXPECT_EQ(StartImpersonatingUser(), 0);
  EXPECT_EQ(OpenHandles(), handles);
  EXPECT_EQ(Logged(), Lines({"[KESLET]: StartImpersonatingUser", GetParam().reason}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedUserTest,
    ::testing::Values(
        RefusedUserCase{"WithoutAUser", 0, "[KESLET]: StartImpersonatingUser : invalid pid 0"},
        RefusedUserCase{"AProcessThatIsGone", kNoSuchProcessId,
                        "[KESLET]: StartImpersonatingUser could not open user process"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ImpersonationTest, TheOwnProcessCanBeTheUser) {
  Register(GetCurrentProcessId());
  const size_t handles = OpenHandles();
  ASSERT_EQ(StartImpersonatingUser(), 1);
  EXPECT_EQ(OpenHandles(), handles);
  EXPECT_EQ(StopImpersonatingUser(), 1);
  EXPECT_EQ(OpenHandles(), handles);
  EXPECT_EQ(Logged(),
            Lines({"[KESLET]: StartImpersonatingUser",
                   "[KESLET]: StartImpersonatingUser : OpenProcess opened user process ",
                   "[KESLET]: StartImpersonatingUser succeeded",
                   "[KESLET]: StopImpersonatingUser: RevertToSelf succeeded"}));
}

TEST_F(ImpersonationTest, StopWithoutStartStillReverts) {
  EXPECT_EQ(StopImpersonatingUser(), 1);
  EXPECT_EQ(Logged(), Lines({"[KESLET]: StopImpersonatingUser: RevertToSelf succeeded"}));
}

}  // namespace
