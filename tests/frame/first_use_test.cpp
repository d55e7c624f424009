// The library before its first successful KesletInit. Its own executable:
// module-wide state lives once per process, and no test here may leave it
// initialised.
#include "frame/module_state.h"
#include "tests/frame/frame_test_support.h"

namespace {

using namespace keslet;
using namespace keslet::testing;

TEST(FirstUseTest, WithoutTheFolderValueInitFailsSilentlyAndChangesNothing) {
  TestMachine machine;
  DebugOutputCapture output;
  EXPECT_EQ(KesletInit(1), KESLET_ERROR_NO_QUARANTINE_FOLDER);
  EXPECT_EQ(output.Text(), "");
  EXPECT_EQ(SessionPrefix[0], 0);
  EXPECT_EQ(QuarantineFolderPath[0], 0);
  EXPECT_EQ(InitialisedFlag, 0);
  // Logging stays off: KesletInit returned before switching it.
  TraceLog.Trace(TEXT("not logged"));
  EXPECT_EQ(output.Text(), "");
}

TEST(FirstUseTest, SetUserInfoBeforeInitStoresTheRecord) {
  DebugOutputCapture output;
  UserInfo user = {};
  user.UserName[0] = 'A';
  user.ProcessId = 4321;
  EXPECT_EQ(KesletSetUserInfo(&user), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(RegisteredUser.ProcessId, 4321u);
  EXPECT_EQ(RegisteredUser.UserName[0], 'A');
  EXPECT_EQ(InitialisedFlag, 0);
  EXPECT_EQ(output.Text(), "");
}

}  // namespace
