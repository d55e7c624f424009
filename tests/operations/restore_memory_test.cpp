// Memory that runs out at any allocation of a restore: the Nth allocation of
// the calling thread fails, for N = 1, 2, ... until the call gets through
// (tests/support/failing_allocations.h). Every call ends in a result, never
// an exception; every failure leaves the entry as it was and no target.
#include <filesystem>
#include <map>
#include <string>

#include "tests/frame/frame_test_support.h"
#include "tests/support/failing_allocations.h"
#include "tests/support/restore_test.h"

namespace keslet::testing {
namespace {

TEST_F(RestoreTest, EveryFailedAllocationEndsInAResultAndKeepsTheEntry) {
#ifdef __SANITIZE_ADDRESS__
  // TinyXML is not written for exceptions: a descriptor's parse that an
  // allocation failure ends leaks the nodes it had made but not yet linked
  // (TiXmlElement::Parse), and LeakSanitizer reports them at exit.
  GTEST_SKIP() << "TinyXML leaks the nodes of a parse that runs out of memory";
#endif
  const std::string contents = PatternBytes(70000);
  std::map<int, int> results;
  QuarantinedFile file = Quarantine("restored.bin", contents);
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 100000) << "the restore never got through";
    const EntrySnapshot before = SnapshotOf(file.files);
    m_output.Clear();
    FailAllocation(n);
    const ResultCode result = Restore(file);
    const bool reached = AllocationsSinceArranged() >= n;
    FailAllocation(0);
    ++results[result];
    if (result == KESLET_ERROR_SUCCESS) {
      // A failure the call got over (a trace that could not be formatted).
      EXPECT_TRUE(ReadWholeFile(m_dir.native("restored.bin")) == contents) << "allocation " << n;
      if (!reached) break;
      std::filesystem::remove(m_dir.native("restored.bin"));
      file = Quarantine("restored.bin", contents);
      continue;
    }
    EXPECT_EQ(SnapshotOf(file.files), before) << "allocation " << n << ", result " << result;
    EXPECT_FALSE(std::filesystem::exists(m_dir.native("restored.bin"))) << "allocation " << n;
    if (result == KESLET_ERROR_NOT_ENOUGH_SPACE) {
      EXPECT_NE(Logged().find("[KESLET] KESLET_ERROR_NOT_ENOUGH_SPACE\n"), std::string::npos);
    }
  }
  EXPECT_GT(results[KESLET_ERROR_NOT_ENOUGH_SPACE], 0) << "no allocation of the restore's own failed";
}

}  // namespace
}  // namespace keslet::testing
