// Processes, tokens and privileges: the Win32 contract, on the stand-in and
// on Wine.
#include <gtest/gtest.h>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/under_wine.h"

namespace {

using keslet::UniqueHandle;
using keslet::testing::UnderWine;

// Set as the last error before a call, so that a code left by an earlier call cannot pass for the
// expected one, and a call that sets no code is noticed.
constexpr DWORD kSeed = 0xdeadbeef;
// A multiple of 4 like every Windows process id, above any Linux pid_max.
constexpr DWORD kNoSuchProcessId = 0x7FFFFFFC;
const char kBackupNotHeld[] = "the test account does not hold SeBackupPrivilege";
// A value that no open handle of the test is expected to have. The inner cast brings the number to
// pointer width before it becomes a handle.
const HANDLE kNotAHandle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7fff1230));

// Asks the local machine, which a null system name stands for. A failed lookup is recorded as a
// test failure, but the caller carries on with a zero LUID.
LUID LuidOf(const WCHAR* name) {
  LUID luid{};
  EXPECT_TRUE(LookupPrivilegeValueW(nullptr, name, &luid));
  return luid;
}

// TOKEN_PRIVILEGES is declared with room for one entry, so a single privilege needs no extra
// memory. Attributes of 0 disable the privilege; SE_PRIVILEGE_ENABLED enables it.
TOKEN_PRIVILEGES OnePrivilege(LUID luid, DWORD attributes) {
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = luid;
  privileges.Privileges[0].Attributes = attributes;
  return privileges;
}

// ---- OpenProcess --------------------------------------------------------------

struct MissingProcessCase {
  // Becomes part of the test's name, so it must be unique within the suite and made of letters,
  // digits and underscores only.
  const char* what;
  DWORD processId;
};
// GoogleTest finds this by the type of its argument, so it must stay in the same namespace as the
// struct. Without it a failing case is printed as raw bytes.
void PrintTo(const MissingProcessCase& c, std::ostream* os) { *os << c.what; }

class OpenProcessMissingTest : public ::testing::TestWithParam<MissingProcessCase> {};

TEST_P(OpenProcessMissingTest, FailsWithInvalidParameter) {
  SetLastError(kSeed);
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetParam().processId);
  EXPECT_EQ(process, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Reached with a handle only if the expectation above failed; closing it keeps that failure from
  // leaking one.
  if (process != nullptr) CloseHandle(process);
}

// The last argument names each test after its row, as in
// Cases/OpenProcessMissingTest.FailsWithInvalidParameter/IdleProcess, instead of by a bare index.
// Id 0 belongs to the system's idle process, which cannot be opened.
INSTANTIATE_TEST_SUITE_P(Cases, OpenProcessMissingTest,
                         ::testing::Values(MissingProcessCase{"IdleProcess", 0},
                                           MissingProcessCase{"NoSuchProcess", kNoSuchProcessId}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(OpenProcessTest, OpensTheOwnProcessByItsId) {
  UniqueHandle process(
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, TRUE, GetCurrentProcessId()));
  ASSERT_TRUE(process.valid());
  SetLastError(kSeed);
  // The handle is taken out of its owner first, so that the result of CloseHandle can be checked
  // and the handle is not closed a second time.
  EXPECT_TRUE(CloseHandle(process.release()));
}

// ---- OpenProcessToken ---------------------------------------------------------

TEST(OpenProcessTokenTest, OpensTheOwnTokenThroughThePseudoHandle) {
  UniqueHandle token;
  SetLastError(kSeed);
  // The pseudo handle from GetCurrentProcess needs no closing, but the token handle it leads to is
  // a real one and does, hence the owner.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive()));
  EXPECT_TRUE(token.valid());
}

TEST(OpenProcessTokenTest, OpensTheTokenOfAProcessHandle) {
  // The query right on the process handle is all that OpenProcessToken needs; what the token
  // handle may do is asked for separately in the next call.
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId()));
  ASSERT_TRUE(process.valid());
  UniqueHandle token;
  ASSERT_TRUE(OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_DUPLICATE, token.receive()));
  EXPECT_TRUE(token.valid());
}

TEST(OpenProcessTokenTest, RefusesABadHandleAndAHandleWithoutQueryRights) {
  HANDLE token = nullptr;
  SetLastError(kSeed);
  EXPECT_FALSE(OpenProcessToken(kNotAHandle, TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // Placed after the bad handle check, so that this first half still runs on Wine.
  if (UnderWine()) GTEST_SKIP() << "Wine gives a handle to the own process every right";
  // SYNCHRONIZE only allows waiting for the process. The handle is valid but lacks the query
  // right, so the error is access denied and not invalid handle.
  UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId()));
  ASSERT_TRUE(process.valid());
  SetLastError(kSeed);
  EXPECT_FALSE(OpenProcessToken(process.get(), TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// ---- LookupPrivilegeValueW ----------------------------------------------------

struct LookupCase {
  const char* what;
  // Null and an empty name both mean the local machine; another name sends the question to that
  // machine.
  const WCHAR* system;
  const WCHAR* name;
  DWORD error;  // ERROR_SUCCESS: found
  DWORD luid;   // its LowPart, when found
};
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.what; }

class LookupPrivilegeValueTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupPrivilegeValueTest, FindsTheWellKnownPrivileges) {
  const LookupCase& c = GetParam();
  // Both halves start out nonzero, so a HighPart of 0 afterwards shows that the function wrote it.
  LUID luid{0x1111, 0x2222};
  SetLastError(kSeed);
  BOOL found = LookupPrivilegeValueW(c.system, c.name, &luid);
  if (c.error == ERROR_SUCCESS) {
    ASSERT_TRUE(found);
    EXPECT_EQ(luid.LowPart, c.luid);
    EXPECT_EQ(luid.HighPart, 0);
  } else {
    EXPECT_FALSE(found);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// These privileges have fixed numbers on Windows, so the expected values can be written down.
// Names are matched without regard to case: "sebackupPRIVILEGE" gives 17, as SE_BACKUP_NAME does.
INSTANTIATE_TEST_SUITE_P(
    Cases, LookupPrivilegeValueTest,
    ::testing::Values(
        LookupCase{"Backup", nullptr, SE_BACKUP_NAME, ERROR_SUCCESS, 17},
        LookupCase{"Restore", nullptr, SE_RESTORE_NAME, ERROR_SUCCESS, 18},
        LookupCase{"Impersonate", nullptr, SE_IMPERSONATE_NAME, ERROR_SUCCESS, 29},
        LookupCase{"EmptySystemName", TEXT(""), SE_RESTORE_NAME, ERROR_SUCCESS, 18},
        LookupCase{"AnyCase", nullptr, TEXT("sebackupPRIVILEGE"), ERROR_SUCCESS, 17},
        LookupCase{"UnknownName", nullptr, TEXT("SeNoSuchPrivilege"), ERROR_NO_SUCH_PRIVILEGE, 0},
        LookupCase{"OtherMachine", TEXT("\\\\keslet-no-such-machine"), SE_BACKUP_NAME,
                   RPC_S_SERVER_UNAVAILABLE, 0}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- AdjustTokenPrivileges ----------------------------------------------------

// Works on SeBackupPrivilege, whose loss the rest of the process does not
// notice, and leaves it enabled as the tests found it on a privileged account.
class AdjustTokenPrivilegesTest : public ::testing::Test {
 protected:
  // Each test opens its own handle, but all of them lead to the one token of the process.
  // TOKEN_QUERY is needed besides the adjust right because the tests ask for the previous state.
  void SetUp() override {
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                                 m_token.receive()));
    m_backup = LuidOf(SE_BACKUP_NAME);
  }
  // Runs after skipped tests too. Privileges belong to the process token and not to the handle, so
  // a disabled one would carry over into later tests. The result is ignored, since an account
  // without the privilege has nothing to restore.
  void TearDown() override { SetBackup(SE_PRIVILEGE_ENABLED); }

  // Enables (or disables) the backup privilege; false when the account does
  // not hold it.
  bool SetBackup(DWORD attributes) {
    TOKEN_PRIVILEGES privileges = OnePrivilege(m_backup, attributes);
    EXPECT_TRUE(AdjustTokenPrivileges(m_token.get(), FALSE, &privileges, 0, nullptr, nullptr));
    // The call returns TRUE even when the token lacks the privilege; only the last error tells,
    // with ERROR_NOT_ALL_ASSIGNED. It must be read before another call can change it.
    return GetLastError() == ERROR_SUCCESS;
  }

  UniqueHandle m_token;
  LUID m_backup{};
};

TEST_F(AdjustTokenPrivilegesTest, EnablesAHeldPrivilegeAndReportsWhatChanged) {
  // Disabled first, so that enabling it below is a real change and appears in the previous state.
  if (!SetBackup(0)) GTEST_SKIP() << kBackupNotHeld;
  TOKEN_PRIVILEGES enable = OnePrivilege(m_backup, SE_PRIVILEGE_ENABLED);
  TOKEN_PRIVILEGES previous{};
  DWORD length = 0;
  SetLastError(kSeed);
  ASSERT_TRUE(AdjustTokenPrivileges(m_token.get(), FALSE, &enable, sizeof previous, &previous,
                                    &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // 4 bytes for the count, 8 for the LUID and 4 for the attributes of the single entry.
  EXPECT_EQ(length, 16u);
  ASSERT_EQ(previous.PrivilegeCount, 1u);
  EXPECT_EQ(previous.Privileges[0].Luid.LowPart, m_backup.LowPart);
  // The entry holds the state before the call, which is disabled, and not the one just set.
  EXPECT_EQ(previous.Privileges[0].Attributes, 0u);
}

TEST_F(AdjustTokenPrivilegesTest, AnUnchangedPrivilegeIsNotInThePreviousState) {
  if (UnderWine()) GTEST_SKIP() << "Wine lists every named privilege, changed or not";
  // Already enabled here, so the second enabling changes nothing.
  if (!SetBackup(SE_PRIVILEGE_ENABLED)) GTEST_SKIP() << kBackupNotHeld;
  TOKEN_PRIVILEGES enable = OnePrivilege(m_backup, SE_PRIVILEGE_ENABLED);
  TOKEN_PRIVILEGES previous{};
  // A nonzero start, so that the 0 checked below must have come from the function.
  previous.PrivilegeCount = 7;
  DWORD length = 0;
  SetLastError(kSeed);
  ASSERT_TRUE(AdjustTokenPrivileges(m_token.get(), FALSE, &enable, sizeof previous, &previous,
                                    &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(previous.PrivilegeCount, 0u);
}

TEST_F(AdjustTokenPrivilegesTest, TooSmallABufferChangesNothing) {
  if (UnderWine()) GTEST_SKIP() << "Wine adjusts the token before it looks at the buffer";
  if (!SetBackup(0)) GTEST_SKIP() << kBackupNotHeld;
  TOKEN_PRIVILEGES enable = OnePrivilege(m_backup, SE_PRIVILEGE_ENABLED);
  TOKEN_PRIVILEGES previous{};
  DWORD length = 0;
  SetLastError(kSeed);
  // 4 bytes hold the count but no entry. The call must fail before it touches the token and report
  // the 16 bytes it needs.
  EXPECT_FALSE(AdjustTokenPrivileges(m_token.get(), FALSE, &enable, 4, &previous, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(length, 16u);

  // Still disabled: enabling it now reports the change.
  ASSERT_TRUE(AdjustTokenPrivileges(m_token.get(), FALSE, &enable, sizeof previous, &previous,
                                    &length));
  ASSERT_EQ(previous.PrivilegeCount, 1u);
  EXPECT_EQ(previous.Privileges[0].Attributes, 0u);
}

TEST_F(AdjustTokenPrivilegesTest, APrivilegeNotHeldIsThePartialSuccess) {
  // A LUID the token is expected not to hold. The call still returns TRUE, and the shortfall shows
  // only in the last error; SetBackup relies on this.
  TOKEN_PRIVILEGES unknown = OnePrivilege(LUID{0x7777, 0}, SE_PRIVILEGE_ENABLED);
  SetLastError(kSeed);
  EXPECT_TRUE(AdjustTokenPrivileges(m_token.get(), FALSE, &unknown, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
}

struct AdjustAccessCase {
  const char* what;
  DWORD tokenAccess;
  // Passes a buffer for the previous state and its length. Reading the old state takes TOKEN_QUERY
  // on top of the adjust right, which is why the same access succeeds without the buffer and fails
  // with it.
  bool askPreviousState;
  DWORD error;  // ERROR_SUCCESS: the call succeeds
};
void PrintTo(const AdjustAccessCase& c, std::ostream* os) { *os << c.what; }

class AdjustTokenAccessTest : public ::testing::TestWithParam<AdjustAccessCase> {};

TEST_P(AdjustTokenAccessTest, ChecksTheRightsOfTheTokenHandle) {
  const AdjustAccessCase& c = GetParam();
  UniqueHandle token;
  // Opens the token with exactly the rights of the row, unlike the fixture above, which takes
  // both.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), c.tokenAccess, token.receive()));
  TOKEN_PRIVILEGES enable = OnePrivilege(LuidOf(SE_BACKUP_NAME), SE_PRIVILEGE_ENABLED);
  TOKEN_PRIVILEGES previous{};
  DWORD length = 0;
  SetLastError(kSeed);
  // The two pointers go together: a buffer for the previous state requires a place for its length.
  BOOL adjusted = AdjustTokenPrivileges(token.get(), FALSE, &enable, sizeof previous,
                                        c.askPreviousState ? &previous : nullptr,
                                        c.askPreviousState ? &length : nullptr);
  if (c.error == ERROR_SUCCESS) {
    // The last error is not checked here, because an account without the backup privilege also
    // gets TRUE, with ERROR_NOT_ALL_ASSIGNED.
    EXPECT_TRUE(adjusted);
  } else {
    EXPECT_FALSE(adjusted);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdjustTokenAccessTest,
    ::testing::Values(
        AdjustAccessCase{"QueryOnly", TOKEN_QUERY, false, ERROR_ACCESS_DENIED},
        AdjustAccessCase{"AdjustWithoutQueryForPreviousState", TOKEN_ADJUST_PRIVILEGES, true,
                         ERROR_ACCESS_DENIED},
        AdjustAccessCase{"AdjustOnly", TOKEN_ADJUST_PRIVILEGES, false, ERROR_SUCCESS},
        AdjustAccessCase{"AdjustAndQuery", TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, true,
                         ERROR_SUCCESS}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(AdjustTokenPrivilegesErrorsTest, RefusesABadHandleAndAMissingNewState) {
  TOKEN_PRIVILEGES enable = OnePrivilege(LuidOf(SE_BACKUP_NAME), SE_PRIVILEGE_ENABLED);
  SetLastError(kSeed);
  EXPECT_FALSE(AdjustTokenPrivileges(kNotAHandle, FALSE, &enable, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // The bad handle check above also holds on Wine, so the skip comes only now.
  if (UnderWine()) GTEST_SKIP() << "Wine reads the missing NewState (ERROR_NOACCESS)";
  UniqueHandle token;
  // A good handle with the right access, so that the missing new state is the only thing left to
  // refuse.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.receive()));
  SetLastError(kSeed);
  EXPECT_FALSE(AdjustTokenPrivileges(token.get(), FALSE, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
