// The progress bar's line, which a person reads at a terminal: how far, how
// fast and how long still, fitted to the terminal's width.
#include <gtest/gtest.h>

#include "cli/progress_bar.h"

namespace keslet::cli {
namespace {

TEST(ProgressText, ShowsHowFarHowFastAndHowLongStillWithinTheWidth) {
  constexpr uint64_t kMiB = 1u << 20;
  const struct {
    uint64_t done, total;
    double seconds;
    int columns;
    const char* line;
  } cases[] = {
      {48 * kMiB, 96 * kMiB, 2.0, 100,
       " 50% [####################....................] 48.0 MiB / 96.0 MiB  24.0 MiB/s  0:02 left"},
      // Nothing read yet: no rate, so no time left either.
      {0, 96 * kMiB, 0.0, 100, "  0% [........................................] 0 B / 96.0 MiB  0 B/s  --:-- left"},
      {3 * kMiB, 903 * kMiB, 1.0, 100,
       "  0% [........................................] 3.0 MiB / 903.0 MiB  3.0 MiB/s  5:00 left"},
      // Narrower terminals: the bar shrinks, then goes, then the line is
      // cut one column short of the edge, so that the cursor never wraps.
      {48 * kMiB, 96 * kMiB, 2.0, 60, " 50% [####.....] 48.0 MiB / 96.0 MiB  24.0 MiB/s  0:02 left"},
      {48 * kMiB, 96 * kMiB, 2.0, 50, " 50% 48.0 MiB / 96.0 MiB  24.0 MiB/s  0:02 left"},
      {48 * kMiB, 96 * kMiB, 2.0, 30, " 50% 48.0 MiB / 96.0 MiB  24."},
      // Nothing to do is done.
      {0, 0, 0.5, 100, "100% [########################################] 0 B / 0 B  0 B/s  --:-- left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressBar::Text(c.done, c.total, c.seconds, c.columns), c.line)
        << c.done << " of " << c.total << " in " << c.seconds << " s, " << c.columns << " columns";
  }
}

}  // namespace
}  // namespace keslet::cli
