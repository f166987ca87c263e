// A seeded batch and its results table, run by the real program on the shipped map with
// its years cut short: the same command completes the batch it names and then changes
// nothing, a table of other experiments is refused before anything runs unless --append,
// experiment numbers end at the last one there is instead of wrapping, and the counts over
// tables and exports (--summary, --merge, --atlas-from) never count an experiment twice nor
// mix scenarios or --set values, and count experiments ended early apart.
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
    CopyShippedScenario();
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

// Lines of `text` that begin with `start`.
long LinesStartingWith(const std::string& text, const std::string& start) {
  long count = text.rfind(start, 0) == 0 ? 1 : 0;
  for (std::size_t at = text.find("\n" + start); at != std::string::npos;
       at = text.find("\n" + start, at + 1))
    ++count;
  return count;
}

TEST_F(SeededBatches, CountsRefuseDoubleCountingAndMixingAndSayWhatTheyCannotCheck) {
  ASSERT_EQ(Batch({"--seed", "3", "--experiments", "3", "a.out"}).status, 0);
  ASSERT_EQ(Batch({"--seed", "3", "--first", "3", "--experiments", "2", "b.out"}).status, 0);
  ASSERT_EQ(Batch({"--seed", "3", "--experiments", "2", "--set", "redraw=20", "c.out"}).status, 0);
  ASSERT_EQ(Batch({"--experiments", "2", "u.out"}).status, 0);
  // The same cities from a scenario file that differs.
  std::string other = Read("euro.ter");
  other.replace(other.find("0 700 10"), 8, "0 600 10");
  testsupport::WriteAll(dir_ / "other.ter", other);
  ASSERT_EQ(Run({"--headless", "--set", "years.end=3", "--seed", "5", "other.ter", "d.out"}).status,
            0);

  struct Case {
    std::vector<std::string> arguments;
    const char* reason;
  };
  const Case cases[] = {
      {{"--summary", "euro.ter", "a.out", "b.out"},
       "dorov: a.out and b.out both hold experiment 3 of seed 3: they would be counted twice"},
      {{"--summary", "euro.ter", "a.out", "a.out"}, "dorov: a.out is given twice"},
      {{"--summary", "euro.ter", "a.out", "./a.out"}, "dorov: ./a.out is given twice (as a.out)"},
      {{"--summary", "euro.ter", "a.out", "c.out"},
       "dorov: c.out holds experiments of other scenario values (--set years.end=3 redraw=20, "
       "not years.end=3 as in a.out): they are not counted together; count them apart, or give "
       "--by-set"},
      {{"--summary", "euro.ter", "d.out"}, "dorov: d.out was made from another scenario"},
      {{"--merge", "m.out", "u.out", "u.out"}, "dorov: cannot merge u.out: it is given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const testsupport::ProgramRun run = Run(c.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind(c.reason, 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(dir_ / "m.out"));
  }

  // Tables without a manifest are counted as before, and one line says so.
  const testsupport::ProgramRun unknown = Run({"--summary", "euro.ter", "a.out", "u.out"});
  EXPECT_EQ(unknown.status, 0) << unknown.err;
  EXPECT_EQ(unknown.err,
            "dorov: the origin of u.out is unknown (no manifest describes it): counted as before, "
            "unchecked for experiments counted twice\n");
  EXPECT_EQ(unknown.out.rfind("results table a.out + u.out: 5 experiments", 0), 0u) << unknown.out;

  // Other --set values side by side.
  const testsupport::ProgramRun text = Run({"--summary", "--by-set", "euro.ter", "a.out", "c.out"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("[1] --set years.end=3: 3 experiments\n"
                           "[2] --set years.end=3 redraw=20: 2 experiments\n",
                           0),
            0u)
      << text.out;
  EXPECT_NE(text.out.find("Vela[1] Vela[2]"), std::string::npos) << text.out;
  const testsupport::ProgramRun csv =
      Run({"--summary", "--by-set", "--format", "csv", "euro.ter", "a.out", "c.out"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.rfind("set,city,ethnos,count,experiments,share,low,high\r\n", 0), 0u);
  // 60 cities, six peoples and "none", for each set.
  EXPECT_EQ(LinesStartingWith(csv.out, "years.end=3,"), 60 * 7);
  EXPECT_EQ(LinesStartingWith(csv.out, "years.end=3 redraw=20,"), 60 * 7);

  // Export trees that hold the same experiment are not added up, nor is one input twice.
  ASSERT_EQ(Batch({"--seed", "3", "--experiments", "2", "--export", "e1", "e1.out"}).status, 0);
  ASSERT_EQ(Batch({"--seed", "3", "--first", "2", "--experiments", "2", "--export", "e2", "e2.out"})
                .status,
            0);
  const testsupport::ProgramRun overlap =
      Run({"--atlas", "maps", "--atlas-from", "e1", "--atlas-from", "e2", "euro.ter"});
  EXPECT_EQ(overlap.status, 1);
  EXPECT_NE(overlap.err.find("e1 and e2 both hold experiment 2 of seed 3"), std::string::npos)
      << overlap.err;
  const testsupport::ProgramRun twice =
      Run({"--atlas", "maps", "--atlas-from", "e1", "--atlas-from", "./e1/", "euro.ter"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.err.find("./e1/ is given twice"), std::string::npos) << twice.err;
  EXPECT_FALSE(fs::exists(dir_ / "maps"));
}

TEST_F(SeededBatches, ExperimentsEndedEarlyAreCountedApart) {
  // The space bar ends the first experiment; the key held back for ever lets the others run.
  ASSERT_EQ(Batch({"--seed", "3", "--experiments", "3", "--keys", "space @100000 x", "--export",
                   "ex", "early.out"})
                .status,
            0);
  EXPECT_NE(Read("early.out.json").find("\"ended_early\": [\n    1\n  ]"), std::string::npos)
      << Read("early.out.json");

  // Each export says which dorov ran it on which inputs, as the manifest does.
  const std::string manifest = Read("early.out.json");
  const std::size_t inputs = manifest.find("\"inputs\": ");
  ASSERT_NE(inputs, std::string::npos);
  const std::string fingerprint = manifest.substr(inputs, manifest.find(',', inputs) - inputs);
  EXPECT_NE(Read("ex/experiment-0002/run.json").find(fingerprint), std::string::npos);
  EXPECT_NE(Read("ex/experiment-0002/run.json").find("\"dorov\": \""), std::string::npos);

  const testsupport::ProgramRun text = Run({"--summary", "euro.ter", "early.out"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("results table early.out: 2 experiments, 60 cities\n", 0), 0u)
      << text.out;
  EXPECT_NE(text.out.find("\n1 experiment ended early (space bar): it is counted apart, not in the "
                          "shares above:\nresults table early.out: 1 experiments"),
            std::string::npos)
      << text.out;
  const testsupport::ProgramRun csv =
      Run({"--summary", "--format", "csv", "euro.ter", "early.out"});
  EXPECT_EQ(csv.err,
            "dorov: 1 experiment ended early (space bar): it is counted apart and left out of "
            "these rows\n");
  EXPECT_NE(csv.out.find("\r\nLondon,none,"), std::string::npos);
  EXPECT_EQ(LinesStartingWith(csv.out, "London,"), 7);
  EXPECT_NE(csv.out.find(",2,"), std::string::npos) << "the rows count 2 experiments";
  EXPECT_EQ(csv.out.find(",3,"), std::string::npos) << "the rows count 2 experiments";

  const testsupport::ProgramRun atlas = Run({"--atlas", "maps", "--atlas-from", "ex", "euro.ter"});
  EXPECT_EQ(atlas.status, 0) << atlas.err;
  EXPECT_NE(atlas.err.find("1 experiment ended early (space bar): counted apart, left out of the "
                           "atlas"),
            std::string::npos)
      << atlas.err;
  EXPECT_EQ(atlas.out, "atlas of 2 experiments written to maps\n");

  // A merge keeps the record.
  ASSERT_EQ(Batch({"--seed", "3", "--first", "4", "--experiments", "1", "rest.out"}).status, 0);
  ASSERT_EQ(Run({"--merge", "m.out", "rest.out", "early.out"}).status, 0);
  EXPECT_NE(Read("m.out.json").find("\"count\": 4,\n  \"ended_early\": [\n    1\n  ]"),
            std::string::npos)
      << Read("m.out.json");
}

}  // namespace
