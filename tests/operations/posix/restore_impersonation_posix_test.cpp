// The restore as the registered user: a host that is root without the
// override of file permissions cannot write a directory that only the user
// can, and the file comes back as the user's; and the messages of every
// fallback of the target's creation, each in its order.
#include <sys/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/faults.h"
#include "platform/posix/own_identity.h"
#include "operations/restore_data_file.h"
#include "store/quarantine_entry.h"
#include "tests/frame/frame_test_support.h"
#include "tests/support/file_helpers.h"
#include "tests/support/file_owner.h"
#include "tests/support/restore_test.h"
#include "tests/support/user_process.h"

namespace keslet::testing {
namespace {

namespace faults = keslet::posix::faults;

const std::string kOrigin = "[KESLET] origfullpath = ";
const std::string kFirstFallback =
    "[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION adica mai incerc cu alte smecherii";
const std::string kTryingUser = "[KESLET] trying to impersonate user";
const std::vector<std::string> kUserStarts = {
    "[KESLET]: StartImpersonatingUser",
    "[KESLET]: StartImpersonatingUser : OpenProcess opened user process ",
    "[KESLET]: StartImpersonatingUser succeeded"};
const std::vector<std::string> kNoUser = {"[KESLET]: StartImpersonatingUser",
                                          "[KESLET]: StartImpersonatingUser : invalid pid 0"};
const std::string kWithoutSecurity =
    "[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION c'est du naspa: nu voi putea face restore la "
    "security streams";
const std::string kNotAtAll = "[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION adica nu-l pot scrie deloc";
const std::string kStopped = "[KESLET]: StopImpersonatingUser: RevertToSelf succeeded";
const std::string kSuccess = "[KESLET] KESLET_ERROR_SUCCESS";

std::string Joined(const std::vector<std::vector<std::string>>& parts) {
  std::string text;
  for (const auto& part : parts) {
    for (const std::string& line : part) text += Lines({line});
  }
  return text;
}

class RestoreImpersonationPosixTest : public RestoreTest {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root to run a process as another user";
    RestoreTest::SetUp();
    m_user = UserProcess::Start(kNobodyUid, kNobodyGid, {kNobodyGid});
    ASSERT_TRUE(m_user.has_value());
    // A directory of the user's that nobody else may write.
    m_userDirectory = m_dir.native("home");
    std::filesystem::create_directory(m_userDirectory);
    ASSERT_EQ(chown(m_userDirectory.c_str(), kNobodyUid, kNobodyGid), 0);
    ASSERT_EQ(chmod(m_userDirectory.c_str(), 0700), 0);
  }
  void TearDown() override {
    faults::Reset();
    EXPECT_FALSE(posix::ThreadImpersonatesAnotherUser());
  }
  void RegisterUser() {
    UserInfo user = {};
    user.ProcessId = static_cast<uint32_t>(m_user->pid());
    ASSERT_EQ(KesletSetUserInfo(&user), KESLET_ERROR_SUCCESS);
    m_output.Clear();
  }
  QuarantinedFile UserEntry(const std::string& name, const std::string& contents) {
    HandmadeEntry handmade;
    handmade.dataStreams = {StreamSpec{BACKUP_DATA, u"", contents}};
    handmade.records = {RecordOf(name, "home")};
    return WriteEntry(name, handmade);
  }

  std::optional<UserProcess> m_user;
  std::filesystem::path m_userDirectory;
};

TEST_F(RestoreImpersonationPosixTest, AHostWithoutTheOverrideWritesAsTheUser) {
  RegisterUser();
  const QuarantinedFile file = UserEntry("mine.txt", "the user's file");
  RunInChildProcess([&] {
    const cap_value_t overrides[] = {CAP_DAC_OVERRIDE};
    ASSERT_TRUE(DropCapabilities(overrides));
    ASSERT_EQ(Restore(file), KESLET_ERROR_SUCCESS);
    // The user has no restore privilege either: the second attempt, with
    // the security rights, fails as the first did, and the third writes.
    EXPECT_EQ(Logged(), Joined({{kOrigin + ToUtf8(file.path), kFirstFallback, kTryingUser}, kUserStarts,
                                {kWithoutSecurity, kStopped, kSuccess}}));
    EXPECT_FALSE(posix::ThreadImpersonatesAnotherUser());
    // Itself again: the host's own files are its own.
    WriteWholeFile(m_dir.native("afterwards.txt"), "the host's");
    EXPECT_EQ(OwnerOf(m_dir.native("afterwards.txt")).uid, 0u);
  });
  EXPECT_EQ(ReadWholeFile(m_userDirectory / "mine.txt"), "the user's file");
  EXPECT_EQ(OwnerOf(m_userDirectory / "mine.txt").uid, kNobodyUid);
  EXPECT_FALSE(std::filesystem::exists(file.files.descriptor));
  EXPECT_FALSE(std::filesystem::exists(file.files.dataFile));
}

TEST_F(RestoreImpersonationPosixTest, WithTheOverrideNoFallbackHappens) {
  RegisterUser();
  const QuarantinedFile file = UserEntry("root.txt", "written by root");
  ASSERT_EQ(Restore(file), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(Logged(), RestoreLines(file.path, {kSuccess}));
  EXPECT_EQ(OwnerOf(m_userDirectory / "root.txt").uid, 0u);
}

// The creations of a restore, counted as the seam counts CreateFileW after
// the opens that read the descriptor and the data file (and look at the
// folders on their way): 1 is the first attempt, 2 the second (or the third
// when no user is impersonated), 3 the third. The seam makes them fail; what
// is left is done for real.
struct FallbackCase {
  const char* what;
  bool registered;
  std::vector<std::pair<unsigned, DWORD>> failures;  // the nth CreateFileW and its error
  bool overwriteAReadOnlyFile;
  ResultCode result;
  std::vector<std::vector<std::string>> messages;  // after the origin line
};
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.what; }

class RestoreFallbackTest : public RestoreImpersonationPosixTest,
                            public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(RestoreFallbackTest, LogsEachStepInItsOrder) {
  const FallbackCase& c = GetParam();
  if (c.registered) RegisterUser();
  const QuarantinedFile file = UserEntry("fallback.txt", "restored");
  const WideString target = WindowsPathOf(m_userDirectory / "fallback.txt");
  if (c.overwriteAReadOnlyFile) {
    MakeFile(target, "older");
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
  }
  const EntrySnapshot before = SnapshotOf(file.files);
  faults::StartCounting();
  {
    QuarantineEntry entry;
    ASSERT_TRUE(entry.LoadDescriptor(file.descriptor.c_str()));
    ASSERT_TRUE(OpenDataFile(WindowsPathOf(file.files.dataFile)));
  }
  const std::vector<std::string> calls = faults::StopCounting();
  const unsigned reads = static_cast<unsigned>(std::count(calls.begin(), calls.end(), "CreateFileW"));
  for (const auto& [nth, error] : c.failures) faults::FailCall("CreateFileW", error, reads + nth);

  EXPECT_EQ(Restore(file, nullptr, false, c.overwriteAReadOnlyFile), c.result);
  std::vector<std::vector<std::string>> expected = {{kOrigin + ToUtf8(file.path)}};
  expected.insert(expected.end(), c.messages.begin(), c.messages.end());
  EXPECT_EQ(Logged(), Joined(expected));
  if (c.result == KESLET_ERROR_SUCCESS) {
    EXPECT_EQ(ReadWholeFile(m_userDirectory / "fallback.txt"), "restored");
    return;
  }
  EXPECT_EQ(SnapshotOf(file.files), before);
  if (c.overwriteAReadOnlyFile) {
    // Untouched, and its attributes put back.
    EXPECT_EQ(ReadWholeFile(m_userDirectory / "fallback.txt"), "older");
    EXPECT_EQ(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_READONLY, DWORD(FILE_ATTRIBUTE_READONLY));
  } else {
    EXPECT_FALSE(std::filesystem::exists(m_userDirectory / "fallback.txt"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Creations, RestoreFallbackTest,
    ::testing::Values(
        FallbackCase{"NoUserThenWriteOnly", false, {{1, ERROR_ACCESS_DENIED}}, false, KESLET_ERROR_SUCCESS,
                     {{kFirstFallback, kTryingUser}, kNoUser, {kWithoutSecurity, kSuccess}}},
        FallbackCase{"UserThenWriteOnly", true, {{1, ERROR_ACCESS_DENIED}}, false, KESLET_ERROR_SUCCESS,
                     {{kFirstFallback, kTryingUser}, kUserStarts, {kWithoutSecurity, kStopped, kSuccess}}},
        // The new file is made under a temporary name of its own: one in use
        // (another restore's, or one an interrupted restore left) is taken
        // again, within the same attempt.
        // (The user holds no restore privilege: the next name, with the
        // security rights, fails for real, and the write-only attempt follows.)
        FallbackCase{"ATemporaryNameInUseForTheUser", true,
                     {{1, ERROR_ACCESS_DENIED}, {2, ERROR_FILE_EXISTS}}, false, KESLET_ERROR_SUCCESS,
                     {{kFirstFallback, kTryingUser}, kUserStarts, {kWithoutSecurity, kStopped, kSuccess}}},
        FallbackCase{"ATemporaryNameInUseForWriteOnly", true,
                     {{1, ERROR_ACCESS_DENIED}, {2, ERROR_ACCESS_DENIED}, {3, ERROR_FILE_EXISTS}}, false,
                     KESLET_ERROR_SUCCESS,
                     {{kFirstFallback, kTryingUser}, kUserStarts, {kWithoutSecurity, kStopped, kSuccess}}},
        FallbackCase{"NotAtAll", true,
                     {{1, ERROR_ACCESS_DENIED}, {2, ERROR_ACCESS_DENIED}, {3, ERROR_ACCESS_DENIED}}, false,
                     KESLET_ERROR_CANNOT_WRITE_DESTINATION,
                     {{kFirstFallback, kTryingUser}, kUserStarts, {kWithoutSecurity, kNotAtAll, kStopped}}},
        // The user's identity ends before the attributes are put back.
        FallbackCase{"NotAtAllOverAFileToReplace", true,
                     {{1, ERROR_ACCESS_DENIED}, {2, ERROR_ACCESS_DENIED}, {3, ERROR_ACCESS_DENIED}}, true,
                     KESLET_ERROR_CANNOT_WRITE_DESTINATION,
                     {{kFirstFallback, kTryingUser}, kUserStarts, {kWithoutSecurity, kNotAtAll, kStopped}}},
        FallbackCase{"NotAtAllWithoutAUser", false, {{1, ERROR_ACCESS_DENIED}, {2, ERROR_ACCESS_DENIED}},
                     false, KESLET_ERROR_CANNOT_WRITE_DESTINATION,
                     {{kFirstFallback, kTryingUser}, kNoUser, {kWithoutSecurity, kNotAtAll}}}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace keslet::testing
