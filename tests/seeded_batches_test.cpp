// A seeded batch and its results table, run by the real program on the shipped map with
// its years cut short: the same command completes the batch it names and then changes
// nothing, a table of other experiments is refused before anything runs unless --append,
// and experiment numbers end at the last one there is instead of wrapping.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_binary.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;

// The number of experiments a results table says it holds (its line 4).
int Experiments(const std::string& table) {
  std::size_t line = 0;
  for (int k = 0; k < 3; ++k) line = table.find('\n', line) + 1;
  return std::stoi(table.substr(line, table.find('\r', line) - line));
}

class SeededBatches : public testsupport::ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    const fs::path data = fs::path(DOROV_SOURCE_DIR) / "data";
    for (const char* name : {"euro.ter", "eurocom.pcx", "euroland.pcx", "sserif10.fnt"})
      fs::copy_file(data / name, dir_ / name);
  }

  // A headless run of three years; `arguments` end with the table.
  testsupport::ProgramRun Batch(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--headless", "--set", "years.end=3"});
    arguments.insert(arguments.end() - 1, "euro.ter");
    return Run(arguments);
  }

  std::string Read(const std::string& name) const { return ReadAll(dir_ / name); }
};

TEST_F(SeededBatches, TheSameCommandCompletesItsBatchAndThenChangesNothing) {
  ASSERT_EQ(Batch({"--seed", "3", "--experiments", "5", "whole.out"}).status, 0);
  // What an interrupted run of that command leaves: its first two experiments.
  ASSERT_EQ(Batch({"--seed", "3", "--experiments", "2", "t.out"}).status, 0);

  const testsupport::ProgramRun rest = Batch({"--seed", "3", "--experiments", "5", "t.out"});
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_NE(rest.err.find("t.out holds experiments 1 to 2 of seed 3 with --set years.end=3, the "
                          "start of this batch: running experiments 3 to 5 only"),
            std::string::npos)
      << rest.err;
  EXPECT_EQ(Read("t.out"), Read("whole.out"));
  EXPECT_EQ(Read("t.out.json"), Read("whole.out.json"));

  // Run again, and with commands naming part of the batch: nothing changes.
  const std::string table = Read("t.out"), manifest = Read("t.out.json");
  const std::vector<std::vector<std::string>> again = {
      {"--seed", "3", "--experiments", "5", "t.out"},
      {"--seed", "3", "--first", "2", "--experiments", "3", "t.out"},
      {"--seed", "3", "t.out"},  // headless: experiment 1 alone
  };
  for (const std::vector<std::string>& command : again) {
    const testsupport::ProgramRun run = Batch(command);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("the batch is complete; nothing is run"), std::string::npos) << run.err;
    EXPECT_EQ(Read("t.out"), table);
    EXPECT_EQ(Read("t.out.json"), manifest);
  }
}

TEST_F(SeededBatches, ATableOfOtherExperimentsIsRefusedBeforeAnyRunsUnlessAppended) {
  ASSERT_EQ(Batch({"--seed", "3", "--experiments", "2", "seeded.out"}).status, 0);
  ASSERT_EQ(Batch({"--experiments", "2", "unseeded.out"}).status, 0);
  struct Case {
    const char* table;
    std::vector<std::string> arguments;
    const char* reason;
  };
  const Case cases[] = {
      {"unseeded.out",
       {"--seed", "3", "--experiments", "2"},
       "unseeded.out holds 2 experiments that no manifest describes"},
      {"seeded.out",
       {"--seed", "4", "--experiments", "2"},
       "this run is of another seed (4, not 3)"},
      {"seeded.out",
       {"--seed", "3", "--experiments", "2", "--set", "redraw=20"},
       "this run is of other scenario values set on the command line"},
      {"seeded.out",
       {"--seed", "3", "--first", "4", "--experiments", "1"},
       "this run begins at experiment 4, which does not continue them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string table = Read(c.table);
    const bool manifest = fs::exists(dir_ / (std::string(c.table) + ".json"));
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--export", "exports", c.table});
    const testsupport::ProgramRun refused = Batch(arguments);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(c.reason), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("Name another results table for this batch, or give --append"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(Read(c.table), table);
    EXPECT_EQ(fs::exists(dir_ / (std::string(c.table) + ".json")), manifest);
    EXPECT_FALSE(fs::exists(dir_ / "exports")) << "an experiment ran";
  }

  // Knowingly: --append adds to the table, which then keeps no manifest.
  const testsupport::ProgramRun appended =
      Batch({"--seed", "4", "--experiments", "2", "--append", "seeded.out"});
  EXPECT_EQ(appended.status, 0) << appended.err;
  EXPECT_EQ(Experiments(Read("seeded.out")), 4);
  EXPECT_FALSE(fs::exists(dir_ / "seeded.out.json"));
  // An unseeded run adds to any table, as it always has.
  EXPECT_EQ(Batch({"--experiments", "1", "unseeded.out"}).status, 0);
  EXPECT_EQ(Experiments(Read("unseeded.out")), 3);
}

TEST_F(SeededBatches, NumbersEndAtTheLastOneInsteadOfWrapping) {
  // A key script that holds its last key back for ever: experiments follow one another
  // until the numbers run out.
  testsupport::ChildRun run;
  run.arguments = {"--headless", "--set",  "years.end=3",   "--seed",   "1",    "--first",
                   "65534",      "--keys", "x x @100000 x", "euro.ter", "w.out"};
  run.directory = dir_;
  run.output = dir_ / "output.txt";
  const testsupport::ChildOutcome outcome = testsupport::RunChild(DOROV_BINARY, run, 60);
  ASSERT_FALSE(outcome.hung) << "the numbers wrapped and the batch went on";
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("experiment 65535 is the last one a seeded batch can number"),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(Experiments(Read("w.out")), 2);
  EXPECT_NE(Read("w.out.json").find("\"first\": 65534,\n  \"count\": 2"), std::string::npos)
      << Read("w.out.json");
  // A batch named beyond the last number is a wrong command line, as it was.
  EXPECT_EQ(Batch({"--seed", "1", "--first", "65535", "--experiments", "2", "x.out"}).status, 2);
}

}  // namespace
