// Critical sections, interlocked exchange, process and thread ids.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win32.h"

namespace {

TEST(SyncContract, CriticalSectionIsReentrantAndExcludesOtherThreads) {
  CRITICAL_SECTION section;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 4000));
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);  // the owner may enter again

  std::atomic<int> otherEntered{-1};
  std::thread other([&] {
    otherEntered = TryEnterCriticalSection(&section) ? 1 : 0;
  });
  other.join();
  EXPECT_EQ(otherEntered, 0);

  LeaveCriticalSection(&section);
  std::thread stillHeld([&] { otherEntered = TryEnterCriticalSection(&section) ? 1 : 0; });
  stillHeld.join();
  EXPECT_EQ(otherEntered, 0) << "one leave of two entries must keep the section";

  LeaveCriticalSection(&section);
  std::thread released([&] {
    otherEntered = TryEnterCriticalSection(&section) ? 1 : 0;
    if (otherEntered) LeaveCriticalSection(&section);
  });
  released.join();
  EXPECT_EQ(otherEntered, 1);
  DeleteCriticalSection(&section);
}

TEST(SyncContract, PlainInitialisationGivesTheSameLock) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  LeaveCriticalSection(&section);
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
