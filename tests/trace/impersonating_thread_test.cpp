// A thread that impersonates a user writes its log records as the process:
// the log file is created, appended to and rotated with the process's own
// identity, and the thread impersonates again when the trace returns.
#include "tests/trace/trace_test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/support/file_owner.h"
#include "tests/support/user_process.h"
#endif

namespace {

using keslet::UniqueHandle;
using keslet::WideString;
using namespace keslet::testing;

using Texts = std::vector<std::string>;

void TraceTo(const WideString& file, const WCHAR* text) {
  CZRDebug logger(0);
  logger.SetFileMode(1);
  logger.SetSilentMode(1);
  logger.SetMaxFileSize(1);
  logger.SetOutputFile(file.c_str());
  logger.Trace(text);
}

bool ThreadImpersonates() {
  UniqueHandle token;
  return OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.receive()) != FALSE;
}

// Impersonating the process's own token is what both targets can do.
TEST(ImpersonatingThread, TakesItsImpersonationBackAfterATraceToAFile) {
  TempDir dir;
  UniqueHandle own;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, own.receive()));
  ASSERT_TRUE(ImpersonateLoggedOnUser(own.get()));
  TraceTo(dir.windows("trace.log"), TEXT("while impersonating"));
  EXPECT_TRUE(ThreadImpersonates());
  ASSERT_TRUE(RevertToSelf());
  EXPECT_EQ(TextsOf(ReadLog(dir.native("trace.log"))), Texts{"while impersonating"});
}

#ifndef _WIN32

uid_t FsUid() { return static_cast<uid_t>(syscall(SYS_setfsuid, -1)); }

struct LogCase {
  const char* what;
  // The log as it is before the trace (nothing: no log yet).
  void (*arrange)(const TempDir& dir);
  Texts records;   // in trace.log afterwards
  bool rotated;    // trace.log.old holds the earlier log
};
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.what; }

class ImpersonatingUserTest : public ::testing::TestWithParam<LogCase> {};

// The folder and the earlier log are the host's alone: the user could neither
// create, write nor rename a file there.
TEST_P(ImpersonatingUserTest, WritesTheRecordAsTheProcess) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to run a process as another user";
  const LogCase& c = GetParam();
  TempDir dir;
  std::filesystem::permissions(dir.native(), std::filesystem::perms::owner_all);
  if (c.arrange != nullptr) c.arrange(dir);
  auto user = UserProcess::Start(kNobodyUid, kNobodyGid, {kNobodyGid});
  ASSERT_TRUE(user.has_value());
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                   static_cast<DWORD>(user->pid())));
  UniqueHandle token;
  ASSERT_TRUE(OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_DUPLICATE, token.receive()));

  ASSERT_TRUE(ImpersonateLoggedOnUser(token.get()));
  TraceTo(dir.windows("trace.log"), TEXT("as the process"));
  const uid_t afterTrace = FsUid();
  ASSERT_TRUE(RevertToSelf());

  EXPECT_EQ(afterTrace, kNobodyUid);
  EXPECT_EQ(OwnerOf(dir.native("trace.log")), (Owner{geteuid(), getegid()}));
  const Texts records = TextsOf(ReadLog(dir.native("trace.log")));
  ASSERT_GE(records.size(), 1u);
  EXPECT_EQ(Texts(records.end() - 1, records.end()), Texts{"as the process"});
  EXPECT_EQ(records, c.records);
  EXPECT_EQ(std::filesystem::exists(dir.native("trace.log.old")), c.rotated);
}

void HostOnlyLog(const TempDir& dir) {
  WriteWholeFile(dir.native("trace.log"), "\xEF\xBB\xBF" "2009-07-14 10:05:00.058 [   1] [   1] earlier\r\n");
  std::filesystem::permissions(dir.native("trace.log"), std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
}

void FullHostOnlyLog(const TempDir& dir) {
  WriteWholeFile(dir.native("trace.log"), "\xEF\xBB\xBF" + std::string(1048576, 'x'));
  std::filesystem::permissions(dir.native("trace.log"), std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImpersonatingUserTest,
    ::testing::Values(LogCase{"NewLog", nullptr, {"as the process"}, false},
                      LogCase{"HostOnlyLog", HostOnlyLog, {"earlier", "as the process"}, false},
                      LogCase{"Rotation", FullHostOnlyLog, {"as the process"}, true}),
    [](const auto& info) { return std::string(info.param.what); });

#endif

}  // namespace
