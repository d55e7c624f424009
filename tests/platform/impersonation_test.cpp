// ImpersonateLoggedOnUser and RevertToSelf: the Win32 contract, on the
// stand-in and on Wine. Taking on another user's identity needs a second user
// and is tested on the stand-in (posix/tokens_posix_test.cpp).
#include <gtest/gtest.h>

#include "platform/owners.h"
#include "platform/win32.h"

namespace {

using keslet::UniqueHandle;

constexpr DWORD kSeed = 0xdeadbeef;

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
  EXPECT_FALSE(ImpersonateLoggedOnUser(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7fff1230))));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  UniqueHandle token = OwnToken(TOKEN_QUERY);
  ASSERT_TRUE(token.valid());
  SetLastError(kSeed);
  EXPECT_FALSE(ImpersonateLoggedOnUser(token.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(RevertToSelf());
}

}  // namespace
