// The fault seam itself: which call fails, how often, and answers to queries.
#include "platform/posix/faults.h"

#include <gtest/gtest.h>

namespace {

using namespace keslet::posix;

TEST(FaultSeam, NothingArrangedNeverFails) {
  faults::ScopedFaults scope;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(faults::InjectedFailure("WriteFile"));
  EXPECT_FALSE(faults::Answer("GetDiskFreeSpaceExW.FreeBytesAvailable").has_value());
}

TEST(FaultSeam, TheNthCallFailsForTheGivenNumberOfCalls) {
  faults::ScopedFaults scope;
  faults::FailCall("CreateFileW", ERROR_SHARING_VIOLATION, /*nth=*/2, /*times=*/2);
  SetLastError(0);
  EXPECT_FALSE(faults::InjectedFailure("CreateFileW"));
  EXPECT_EQ(GetLastError(), 0u) << "an untouched call leaves the last error alone";
  EXPECT_TRUE(faults::InjectedFailure("CreateFileW"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(faults::InjectedFailure("CreateFileW"));
  EXPECT_FALSE(faults::InjectedFailure("CreateFileW"));
}

TEST(FaultSeam, OtherFunctionsAreNotCounted) {
  faults::ScopedFaults scope;
  faults::FailCall("WriteFile", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(faults::InjectedFailure("ReadFile"));
  EXPECT_TRUE(faults::InjectedFailure("WriteFile"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST(FaultSeam, AnswersAndReset) {
  {
    faults::ScopedFaults scope;
    faults::SetAnswer("GetDiskFreeSpaceExW.FreeBytesAvailable", 4096);
    EXPECT_EQ(faults::Answer("GetDiskFreeSpaceExW.FreeBytesAvailable"), 4096u);
    faults::ClearAnswer("GetDiskFreeSpaceExW.FreeBytesAvailable");
    EXPECT_FALSE(faults::Answer("GetDiskFreeSpaceExW.FreeBytesAvailable").has_value());
    faults::SetAnswer("clock.UnixTime100ns", 1);
    faults::FailCall("DeleteFileW", ERROR_ACCESS_DENIED);
  }
  EXPECT_FALSE(faults::Answer("clock.UnixTime100ns").has_value());
  EXPECT_FALSE(faults::InjectedFailure("DeleteFileW"));
}

}  // namespace
