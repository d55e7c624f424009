// A deletion's share claim against files that other threads create at the
// same moment: the file system may hand the deleted file's inode straight to
// a new file, whose unshared open must not meet the claim of the file that
// is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/temp_dir.h"

namespace keslet::testing {
namespace {

TEST(ShareDeletionRaceTest, ANewFileNeverMeetsTheClaimOfADeletedOne) {
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kRounds = 1500;
  std::atomic<int> violations{0};
  std::atomic<int> otherFailures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const WideString path = dir.windows("f" + std::to_string(t));
      for (int round = 0; round < kRounds; ++round) {
        UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        if (!file) {
          ++(GetLastError() == ERROR_SHARING_VIOLATION ? violations : otherFailures);
          continue;
        }
        file.reset();
        if (!DeleteFileW(path.c_str())) ++otherFailures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(otherFailures.load(), 0);
}

}  // namespace
}  // namespace keslet::testing
