// The progress line of a batch that runs several experiments at once.
#include "dorov/program/progress.h"

#include <gtest/gtest.h>

namespace {

TEST(BatchProgressLine, SaysWhatIsDoneHowFastAndHowLongTheRestTakes) {
  struct Case {
    int finished, total;
    double seconds;
    const char* line;
  };
  // A start with nothing finished, or no time elapsed, gives neither rate nor time left, as there
  // is nothing to divide by. One experiment in 40 seconds is 1.5 per minute, so 99 more take 3960
  // seconds, 1:06:00.
  const Case cases[] = {
      {0, 10, 3.0, "0 of 10 experiments done"},
      {3, 10, 0.0, "3 of 10 experiments done"},
      {5, 10, 2.0, "5 of 10 experiments done  2.5 per second  0:02 left"},
      {1, 100, 40.0, "1 of 100 experiments done  1.5 per minute  1:06:00 left"},
      {10, 10, 4.0, "10 of 10 experiments done  2.5 per second"},
      {9000, 10000, 60.0, "9000 of 10000 experiments done  150.0 per second  0:07 left"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dorov::BatchProgressLine(c.finished, c.total, c.seconds), c.line);
}

}  // namespace
