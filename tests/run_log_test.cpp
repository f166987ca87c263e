// The run log beside a seeded batch's table: its lines written and read back, half lines
// skipped, and the runs that belong to the batch a manifest describes picked out.
#include "dorov/study/run_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using dorov::RunLogEntry;

RunLogEntry Logged(std::uint64_t seed, std::uint64_t first, std::uint64_t experiments,
                   double wall = 1.5) {
  return {"2026-12-25T10:00:00Z",
          "0.1.0",
          "00aa11bb22cc33dd",
          seed,
          first,
          experiments,
          wall,
          4 * wall,
          4,
          15};
}

class RunLog : public testsupport::ScratchDirectoryTest {};

TEST_F(RunLog, AppendedRunsReadBackWithOneHeaderAndHalfLinesSkipped) {
  const std::string table = (dir_ / "t.out").string();
  RunLogEntry odd = Logged(3, 21, 10, 0.0004);
  odd.version = "1,2\nx";  // a text can hold neither the separator nor a line end
  ASSERT_TRUE(dorov::AppendRunLog(table, Logged(3, 1, 20)));
  ASSERT_TRUE(dorov::AppendRunLog(table, odd));
  const std::string text = testsupport::ReadAll(dir_ / "t.out.runs");
  EXPECT_EQ(text.rfind(std::string(dorov::RunLogHeader), 0), 0u);
  EXPECT_EQ(text.find("started", 1), std::string::npos) << "one header";
  const base::Result<std::vector<RunLogEntry>> read = dorov::ReadRunLog(table);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0], Logged(3, 1, 20));
  EXPECT_EQ((*read)[1].version, "1 2 x");
  EXPECT_EQ((*read)[1].wallSeconds, 0.0);  // to the millisecond
  EXPECT_EQ((*read)[1].first, 21u);

  // A run killed while appending leaves half a line; what follows is read.
  const std::string line = dorov::RunLogLine(Logged(3, 31, 5));
  testsupport::WriteAll(dir_ / "t.out.runs", text + line.substr(0, line.size() / 2) + "\n" +
                                                 dorov::RunLogLine(Logged(3, 36, 5)) +
                                                 line.substr(0, 12));
  const base::Result<std::vector<RunLogEntry>> cut = dorov::ReadRunLog(table);
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->size(), 3u);
  EXPECT_EQ(cut->back(), Logged(3, 36, 5));

  EXPECT_TRUE(dorov::ReadRunLog((dir_ / "none.out").string())->empty());
  for (const char* bad :
       {"a,b,c,1,2,3,4,5,6\n", "a,b,c,1,2,3,-4,5,6,7\n", "a,b,c,1,2,3,nan,5,6,7\n",
        "a,b,c,x,2,3,4,5,6,7\n", "a,b,c,1,2,3,4,5,6,7,8\n"})
    EXPECT_TRUE(dorov::ParseRunLog(bad).empty()) << bad;
}

TEST(RunsOfBatch, TakeTheRunsOfTheManifestsBatchSinceItLastBegan) {
  struct Case {
    const char* what;
    std::vector<RunLogEntry> log;
    std::uint64_t experiments;
    double wall;
  };
  RunLogEntry otherInputs = Logged(3, 21, 10);
  otherInputs.inputs = "ffffffffffffffff";
  const std::vector<Case> cases = {
      {"two runs continue the batch", {Logged(3, 1, 20, 2), Logged(3, 21, 10, 1)}, 30, 3},
      {"another seed or inputs are other batches",
       {Logged(3, 1, 20, 2), Logged(4, 21, 10), otherInputs},
       20,
       2},
      {"runs beyond the batch's experiments are not of it",
       {Logged(3, 1, 20, 2), Logged(3, 25, 10), Logged(3, 0, 5)},
       20,
       2},
      {"a batch begun again counts from there",
       {Logged(3, 1, 20, 2), Logged(3, 21, 10), Logged(3, 1, 30, 5)},
       30,
       5},
      {"a run of no batch there", {}, 0, 0},
  };
  for (const Case& c : cases) {
    const dorov::BatchRuns runs = dorov::RunsOfBatch(c.log, 3, "00aa11bb22cc33dd", 1, 30);
    EXPECT_EQ(runs.experiments, c.experiments) << c.what;
    EXPECT_DOUBLE_EQ(runs.wallSeconds, c.wall) << c.what;
    EXPECT_DOUBLE_EQ(runs.cpuSeconds, 4 * c.wall) << c.what;
  }
  // A shard that holds experiments 37 to 46 takes a run of those, not one of 30 to 39.
  EXPECT_EQ(
      dorov::RunsOfBatch({Logged(3, 30, 10), Logged(3, 37, 10)}, 3, "00aa11bb22cc33dd", 37, 10)
          .experiments,
      10u);
}

}  // namespace
