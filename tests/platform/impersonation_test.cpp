// ImpersonateLoggedOnUser, RevertToSelf and the thread's token: the Win32
// contract, on the stand-in and on Wine. Taking on another user's identity
// needs a second user and is tested on the stand-in
// (posix/tokens_posix_test.cpp, posix/thread_identity_posix_test.cpp).
#include <gtest/gtest.h>

#include <thread>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/under_wine.h"

namespace {

using keslet::UniqueHandle;

// Put into the last error before a call, so that a code read afterwards is one the call set itself
// and not a leftover that happens to match.
constexpr DWORD kSeed = 0xdeadbeef;
const HANDLE kNotAToken = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7fff1230));

// Opens the process's primary token with exactly the rights asked for, so a test can leave one out
// on purpose. A failed open is recorded with EXPECT, since ASSERT cannot be used in a function
// that returns a value; callers therefore check valid() before they go on.
UniqueHandle OwnToken(DWORD access) {
  UniqueHandle token;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), access, token.receive()));
  return token;
}

TEST(RevertToSelfTest, SucceedsOnAThreadThatDoesNotImpersonate) {
  SetLastError(kSeed);
  EXPECT_TRUE(RevertToSelf());
}

TEST(ImpersonateLoggedOnUserTest, TakesOnTheOwnTokenAndRevertsFromIt) {
  UniqueHandle token = OwnToken(TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE);
  ASSERT_TRUE(token.valid());
  SetLastError(kSeed);
  ASSERT_TRUE(ImpersonateLoggedOnUser(token.get()));
  // The impersonation outlives the token handle, as the library relies on.
  token.reset();
  SetLastError(kSeed);
  EXPECT_TRUE(RevertToSelf());
}

TEST(ImpersonateLoggedOnUserTest, RefusesABadHandleAndATokenWithoutDuplicateRights) {
  SetLastError(kSeed);
  EXPECT_FALSE(ImpersonateLoggedOnUser(kNotAToken));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // A primary token has to be duplicated into an impersonation token before a thread can take it
  // on, so a handle opened with TOKEN_QUERY alone is refused with ERROR_ACCESS_DENIED.
  UniqueHandle token = OwnToken(TOKEN_QUERY);
  ASSERT_TRUE(token.valid());
  SetLastError(kSeed);
  EXPECT_FALSE(ImpersonateLoggedOnUser(token.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(RevertToSelf());
}

// ---- the thread's token -------------------------------------------------------

// The token of the calling thread, or the error that opening it gave.
DWORD OpenOwnThreadToken(UniqueHandle* token, DWORD access = TOKEN_QUERY | TOKEN_IMPERSONATE) {
  SetLastError(kSeed);
  // TRUE has the access check made against the process's identity and not the impersonated one, so
  // the result does not depend on what the impersonated user may open.
  if (OpenThreadToken(GetCurrentThread(), access, TRUE, token->receive())) return ERROR_SUCCESS;
  return GetLastError();
}

// Starts each test on a thread that already impersonates the process's own user. The token handle
// closes when SetUp returns, and the tests rely on the impersonation staying in force without it.
class ThreadTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UniqueHandle own = OwnToken(TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE);
    ASSERT_TRUE(own.valid());
    ASSERT_TRUE(ImpersonateLoggedOnUser(own.get()));
  }
  // Also runs after tests that have already ended the impersonation; RevertToSelf must succeed
  // then too, as RevertToSelfTest checks.
  void TearDown() override { EXPECT_TRUE(RevertToSelf()); }
};

TEST(ThreadTokenNoneTest, AThreadThatDoesNotImpersonateHasNoToken) {
  UniqueHandle token;
  EXPECT_EQ(OpenOwnThreadToken(&token), static_cast<DWORD>(ERROR_NO_TOKEN));
  EXPECT_FALSE(token.valid());
}

TEST_F(ThreadTokenTest, TheImpersonationCanBeSetAsideAndTakenBack) {
  UniqueHandle impersonation;
  ASSERT_EQ(OpenOwnThreadToken(&impersonation), static_cast<DWORD>(ERROR_SUCCESS));
  // Reverting takes the token off the thread, but the handle opened before still refers to it,
  // which is what lets SetThreadToken put it back below.
  ASSERT_TRUE(RevertToSelf());
  UniqueHandle none;
  EXPECT_EQ(OpenOwnThreadToken(&none), static_cast<DWORD>(ERROR_NO_TOKEN));

  SetLastError(kSeed);
  ASSERT_TRUE(SetThreadToken(nullptr, impersonation.get()));
  impersonation.reset();
  UniqueHandle again;
  EXPECT_EQ(OpenOwnThreadToken(&again), static_cast<DWORD>(ERROR_SUCCESS));

  SetLastError(kSeed);
  // A null token ends the impersonation just as RevertToSelf does.
  EXPECT_TRUE(SetThreadToken(nullptr, nullptr));
  EXPECT_EQ(OpenOwnThreadToken(&none), static_cast<DWORD>(ERROR_NO_TOKEN));
}

TEST_F(ThreadTokenTest, ImpersonateLoggedOnUserTakesItWithImpersonateRights) {
  UniqueHandle impersonation;
  ASSERT_EQ(OpenOwnThreadToken(&impersonation, TOKEN_QUERY | TOKEN_IMPERSONATE),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(RevertToSelf());
  SetLastError(kSeed);
  // The handle lacks TOKEN_DUPLICATE, which a primary token would need; for an impersonation token
  // TOKEN_QUERY and TOKEN_IMPERSONATE are enough.
  EXPECT_TRUE(ImpersonateLoggedOnUser(impersonation.get()));
  UniqueHandle again;
  EXPECT_EQ(OpenOwnThreadToken(&again), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST_F(ThreadTokenTest, ANewThreadDoesNotImpersonate) {
  // Starts as ERROR_SUCCESS so that the check fails if the thread never stores its result; join()
  // makes reading it afterwards free of a race.
  DWORD inNewThread = ERROR_SUCCESS;
  std::thread([&] {
    UniqueHandle token;
    inNewThread = OpenOwnThreadToken(&token);
  }).join();
  EXPECT_EQ(inNewThread, static_cast<DWORD>(ERROR_NO_TOKEN));
  UniqueHandle stillHere;
  EXPECT_EQ(OpenOwnThreadToken(&stillHere), static_cast<DWORD>(ERROR_SUCCESS));
}

struct SetTokenCase {
  // Becomes the test's name as well, so it must be unique and hold only letters and digits.
  const char* what;
  // The token to set, made on the impersonating thread.
  UniqueHandle (*make)();
  DWORD error;
  const char* wineDiffers = nullptr;  // why the case skips under Wine
};
void PrintTo(const SetTokenCase& c, std::ostream* os) { *os << c.what; }

class SetThreadTokenRefusalTest : public ThreadTokenTest,
                                  public ::testing::WithParamInterface<SetTokenCase> {};

TEST_P(SetThreadTokenRefusalTest, FailsAndKeepsTheImpersonation) {
  if (GetParam().wineDiffers != nullptr && keslet::testing::UnderWine())
    GTEST_SKIP() << GetParam().wineDiffers;
  // Made here and not in the case table, because the table is filled before SetUp has given the
  // thread a token to open.
  UniqueHandle token = GetParam().make();
  SetLastError(kSeed);
  // An empty handle is swapped for kNotAToken, since passing null would end the impersonation and
  // succeed instead of being refused.
  EXPECT_FALSE(SetThreadToken(nullptr, token.valid() ? token.get() : kNotAToken));
  EXPECT_EQ(GetLastError(), GetParam().error);
  UniqueHandle current;
  EXPECT_EQ(OpenOwnThreadToken(&current), static_cast<DWORD>(ERROR_SUCCESS));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetThreadTokenRefusalTest,
    ::testing::Values(
        SetTokenCase{"BadHandle", [] { return UniqueHandle(); }, ERROR_INVALID_HANDLE},
        SetTokenCase{"PrimaryToken", [] { return OwnToken(TOKEN_QUERY | TOKEN_IMPERSONATE); },
                     ERROR_BAD_TOKEN_TYPE, "Wine takes a primary token as well"},
        SetTokenCase{"WithoutImpersonateRight",
                     [] {
                       UniqueHandle token;
                       EXPECT_EQ(OpenOwnThreadToken(&token, TOKEN_QUERY),
                                 static_cast<DWORD>(ERROR_SUCCESS));
                       return token;
                     },
                     ERROR_ACCESS_DENIED}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
