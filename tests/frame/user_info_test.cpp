// KesletSetUserInfo once the library is Ready: the record is copied whole,
// bounded by its fields, and logged.
#include <string>

#include "frame/module_state.h"
#include "tests/frame/frame_test_support.h"

namespace {

using namespace keslet;
using namespace keslet::testing;

// Registers user records with an initialised library and checks the two places where they show up,
// the global RegisteredUser and the log. Records are built from UTF-8 text by User and Fill, and
// SetUserInfoMessage builds the line expected for the same values. RegisteredUser outlives a
// single call, so a test can register twice and see what the second call replaced or left alone.
template <size_t N>
void Fill(WCHAR (&field)[N], const std::string& text) {
  const WideString wide = FromUtf8(text);
  // Writes the whole field: "Ana" gives three letters and then zeros. Text as long as the field or
  // longer is cut at N and leaves no terminator.
  for (size_t i = 0; i < N; ++i) field[i] = i < wide.size() ? wide[i] : 0;
}

UserInfo User(const std::string& name, const std::string& path, uint32_t processId) {
  UserInfo user = {};
  Fill(user.UserName, name);
  Fill(user.UserPath, path);
  user.ProcessId = processId;
  return user;
}

std::string SetUserInfoMessage(uint32_t processId, const std::string& name,
                               const std::string& path) {
  return Lines({"[KESLET]: KesletSetUserInfo pid: " + std::to_string(processId) +
                " username: " + name + " path: " + path});
}

class KesletSetUserInfoTest : public FrameTest {
 protected:
  void SetUp() override { InitialiseLibrary(); }
};

TEST_F(KesletSetUserInfoTest, StoresTheRecordAndLogsIt) {
  const std::string name(49, 'n');  // the longest name the field holds
  const UserInfo user = User(name, "C:\\Users\\Ana", 1234);
  EXPECT_EQ(KesletSetUserInfo(&user), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(RegisteredUser.ProcessId, 1234u);
  EXPECT_EQ(ToUtf8(RegisteredUser.UserName), name);
  EXPECT_EQ(ToUtf8(RegisteredUser.UserPath), "C:\\Users\\Ana");
  EXPECT_EQ(Logged(), SetUserInfoMessage(1234, name, "C:\\Users\\Ana"));

  // The last registration wins; process id 0 withdraws it.
  const UserInfo none = User("", "", 0);
  EXPECT_EQ(KesletSetUserInfo(&none), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(RegisteredUser.ProcessId, 0u);
  EXPECT_EQ(RegisteredUser.UserName[0], 0);
}

TEST_F(KesletSetUserInfoTest, FieldsWithoutTerminatorAreCutToFit) {
  UserInfo user = User("", "", 42);
  // Overwrites the last element too, so neither field has a terminator and a read that looked for
  // one would run past its end.
  for (WCHAR& c : user.UserName) c = 'n';
  for (WCHAR& c : user.UserPath) c = 'p';
  EXPECT_EQ(KesletSetUserInfo(&user), KESLET_ERROR_SUCCESS);
  // One element of each field goes to the terminator, which leaves 49 characters of the name and
  // 259 of the path. The log line must show the same cut text.
  EXPECT_EQ(ToUtf8(RegisteredUser.UserName), std::string(49, 'n'));
  EXPECT_EQ(ToUtf8(RegisteredUser.UserPath), std::string(259, 'p'));
  EXPECT_EQ(Logged(), SetUserInfoMessage(42, std::string(49, 'n'), std::string(259, 'p')));
}

TEST_F(KesletSetUserInfoTest, ANullRecordChangesNothing) {
  const UserInfo user = User("Ana", "C:\\Users\\Ana", 99);
  ASSERT_EQ(KesletSetUserInfo(&user), KESLET_ERROR_SUCCESS);
  // Removes the line of the first registration, so that the empty output below speaks for the null
  // call alone.
  m_output.Clear();
  EXPECT_EQ(KesletSetUserInfo(nullptr), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(RegisteredUser.ProcessId, 99u);
  EXPECT_EQ(ToUtf8(RegisteredUser.UserName), "Ana");
  EXPECT_EQ(m_output.Text(), "");
}

}  // namespace
