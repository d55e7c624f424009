// Critical sections, interlocked exchange, process and thread ids.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win32.h"

namespace {

// Whether a thread other than the caller gets into the section now.
bool AnotherThreadEnters(CRITICAL_SECTION& section) {
  std::atomic<bool> entered{false};
  std::thread other([&] {
    entered = TryEnterCriticalSection(&section) != FALSE;
    if (entered) LeaveCriticalSection(&section);
  });
  other.join();
  return entered;
}

// The owner may enter again and must leave as often; while it holds the
// section another thread does not get in, and one that waits in
// EnterCriticalSection gets in only once the owner has left.
void ExpectReentrantAndExclusive(CRITICAL_SECTION& section) {
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  EXPECT_FALSE(AnotherThreadEnters(section));
  LeaveCriticalSection(&section);
  EXPECT_FALSE(AnotherThreadEnters(section)) << "one leave of two entries must keep the section";

  std::atomic<bool> ownerLeft{false};
  std::atomic<bool> waiterSawOwnerLeft{false};
  std::atomic<bool> waiterStarted{false};
  std::thread waiter([&] {
    waiterStarted = true;
    EnterCriticalSection(&section);
    waiterSawOwnerLeft = ownerLeft.load();
    LeaveCriticalSection(&section);
  });
  while (!waiterStarted) std::this_thread::yield();
  // Time for a section that did not exclude to let the waiter in early.
  Sleep(50);
  ownerLeft = true;
  LeaveCriticalSection(&section);
  waiter.join();
  EXPECT_TRUE(waiterSawOwnerLeft);
  EXPECT_TRUE(AnotherThreadEnters(section));
}

TEST(SyncContract, CriticalSectionIsReentrantAndExcludesOtherThreads) {
  CRITICAL_SECTION section;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 4000));
  ExpectReentrantAndExclusive(section);
  DeleteCriticalSection(&section);
}

TEST(SyncContract, PlainInitialisationGivesTheSameLock) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  ExpectReentrantAndExclusive(section);
  DeleteCriticalSection(&section);
}

TEST(SyncContract, InterlockedExchangeReturnsThePreviousValue) {
  volatile LONG flag = 0;
  EXPECT_EQ(InterlockedExchange(&flag, 1), 0);
  EXPECT_EQ(InterlockedExchange(&flag, 1), 1);
  EXPECT_EQ(flag, 1);
}

TEST(SyncContract, OnlyOneOfManyThreadsClaimsAOneTimeFlag) {
  volatile LONG flag = 0;
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (InterlockedExchange(&flag, 1) == 0) ++winners;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(winners, 1);
}

TEST(ProcessContract, PseudoHandlesAndIds) {
  EXPECT_EQ(GetCurrentProcess(), reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)));
  EXPECT_NE(GetCurrentProcessId(), 0u);
  DWORD mainThread = GetCurrentThreadId();
  DWORD otherThread = 0;
  std::thread other([&] { otherThread = GetCurrentThreadId(); });
  other.join();
  EXPECT_NE(mainThread, 0u);
  EXPECT_NE(otherThread, mainThread);
}

}  // namespace
