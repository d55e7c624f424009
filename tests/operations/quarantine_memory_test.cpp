// Memory that runs out at any allocation of a quarantine: the Nth allocation
// of the calling thread fails, for N = 1, 2, ... until the call gets through.
// Every call ends in a result, never an exception; every failure leaves the
// source as it was and no file of the entry (tests/support/failing_allocations.h).
#include <filesystem>
#include <map>
#include <string>

#include "tests/frame/frame_test_support.h"
#include "tests/support/failing_allocations.h"
#include "tests/support/operation_test.h"

namespace keslet::testing {
namespace {

TEST_F(OperationTest, EveryFailedAllocationEndsInAResultAndLeavesNoEntry) {
  const std::string contents = PatternBytes(70000);
  std::map<int, int> results;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 100000) << "the quarantine never got through";
    const WideString source = MakeSource("source.bin", contents);
    m_output.Clear();
    FailAllocation(n);
    const ResultCode result = KesletCopyAndCrypt(source.c_str(), TEXT("Memory"), 1);
    const bool reached = AllocationsSinceArranged() >= n;
    FailAllocation(0);
    ++results[result];
    if (result == KESLET_ERROR_SUCCESS) {
      // A failure the call got over (a trace that could not be formatted).
      EXPECT_FALSE(std::filesystem::exists(m_dir.native("source.bin")));
      const EntryFiles files = OnlyEntry();
      EXPECT_EQ(ReadDataFile(files.dataFile).records.size(), 1u);
      if (!reached) break;
    } else {
      EXPECT_EQ(QuarantineContents(), std::vector<std::string>{})
          << "allocation " << n << ", result " << result;
      EXPECT_TRUE(ReadWholeFile(m_dir.native("source.bin")) == contents) << "allocation " << n;
      if (result == KESLET_ERROR_NOT_ENOUGH_SPACE) {
        EXPECT_NE(Logged().find("[KESLET] KESLET_ERROR_NOT_ENOUGH_SPACE\n"), std::string::npos);
      }
    }
    // Each allocation is judged on its own.
    for (const auto& entry : std::filesystem::directory_iterator(QuarantineFolder()))
      std::filesystem::remove(entry.path());
  }
  EXPECT_GT(results[KESLET_ERROR_NOT_ENOUGH_SPACE], 0) << "no allocation of the quarantine's own failed";
}

}  // namespace
}  // namespace keslet::testing
