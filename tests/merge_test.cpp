// Shards of a seeded batch put together again: the real program runs short experiments of
// the shipped scenario (its years cut to 200), and the merged table, its manifest and the
// gathered export trees are compared with what one run of the whole batch writes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Entries;
using testsupport::ReadAll;
using testsupport::WriteAll;

struct Outcome {
  int status = -1;
  std::string errors;
};

class Merge : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = testsupport::MakeTemporaryDirectory("dorov-merge");
    ASSERT_FALSE(dir_.empty());
    const fs::path data = fs::path(DOROV_SOURCE_DIR) / "data";
    for (const char* name : {"eurocom.pcx", "euroland.pcx", "sserif10.fnt"})
      fs::copy_file(data / name, dir_ / name);
    std::string scenario = ReadAll(data / "euro.ter");
    const std::size_t years = scenario.find("0 700 10");
    ASSERT_NE(years, std::string::npos);
    scenario.replace(years, 8, "0 200 10");
    WriteAll(dir_ / "short.ter", scenario);
    // The same map with one city moved: another scenario with the same city names.
    const std::size_t london = scenario.find("London\r\n");
    ASSERT_NE(london, std::string::npos);
    const std::size_t cell = london + 8;
    scenario.replace(cell, scenario.find("\r\n", cell) - cell, "50 60");
    WriteAll(dir_ / "moved.ter", scenario);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome Dorov(const std::string& arguments) {
    const std::string command =
        "cd '" + dir_.string() + "' && '" + DOROV_BINARY + "' " + arguments + " >errors.txt 2>&1";
    const int status = std::system(command.c_str());
    Outcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(dir_ / "errors.txt")};
    fs::remove(dir_ / "errors.txt");
    return outcome;
  }

  // Experiments first .. first + count - 1 of seed 5 into `table`.
  void Shard(const std::string& table, int first, int count, const std::string& more = "",
             const std::string& scenario = "short.ter") {
    const Outcome outcome =
        Dorov("--headless --seed 5 --first " + std::to_string(first) + " --experiments " +
              std::to_string(count) + " " + more + " " + scenario + " " + table);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
  }

  std::string Read(const std::string& name) const { return ReadAll(dir_ / name); }

  fs::path dir_;
};

// The files under `root` with their bytes, by relative name.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ReadAll(entry);
  return files;
}

TEST_F(Merge, SeededShardsGivenInAnyOrderMakeTheTableOfOneRun) {
  struct Case {
    std::vector<int> shardSizes;
    std::vector<int> order;  // the order the shards are named on the command line
  };
  // A batch of one keeps the city count in 3 characters; single-experiment shards merge
  // into the rewritten 2-character form.
  const Case cases[] = {{{2, 3, 2}, {2, 0, 1}}, {{1}, {0}}, {{1, 1, 1}, {1, 2, 0}}};
  for (const Case& c : cases) {
    int total = 0;
    std::vector<std::string> names;
    for (std::size_t k = 0; k < c.shardSizes.size(); ++k) {
      names.push_back("shard" + std::to_string(k) + ".out");
      Shard(names.back(), total + 1, c.shardSizes[k]);
      total += c.shardSizes[k];
    }
    Shard("single.out", 1, total);
    std::string inputs;
    for (const int k : c.order) inputs += " " + names[static_cast<std::size_t>(k)];
    const Outcome merged = Dorov("--merge merged.out" + inputs);
    ASSERT_EQ(merged.status, 0) << merged.errors;
    EXPECT_EQ(Read("merged.out"), Read("single.out")) << total << " experiments";
    // The merged table's manifest is that of the single run: it can be merged or extended.
    EXPECT_EQ(Read("merged.out.json"), Read("single.out.json"));
    for (const std::string& name : Entries(dir_))
      if (name.find(".out") != std::string::npos) fs::remove(dir_ / name);
  }
}

TEST_F(Merge, RefusalsNameTheFileAndTheReasonAndLeaveTheOutputAlone) {
  struct Case {
    const char* what;
    void (*prepare)(Merge&);
    const char* inputs;
    const char* reason;
  };
  const Case cases[] = {
      {"different scenario",
       [](Merge& m) {
         m.Shard("a.out", 1, 2);
         m.Shard("b.out", 3, 2, "", "moved.ter");
       },
       "a.out b.out", "cannot merge b.out: it is of another scenario (its city list differs)"},
      {"different scenario, no manifests",
       [](Merge& m) {
         m.Shard("a.out", 1, 2);
         m.Shard("b.out", 3, 2);
         WriteAll(m.dir_ / "b.out", [&] {
           std::string table = m.Read("b.out");
           table.replace(table.find("Paris"), 5, "Lutet");
           return table;
         }());
         fs::remove(m.dir_ / "a.out.json");
         fs::remove(m.dir_ / "b.out.json");
       },
       "a.out b.out", "cannot merge b.out: another scenario than a.out (city 2 has another name)"},
      {"gap",
       [](Merge& m) {
         m.Shard("a.out", 1, 2);
         m.Shard("c.out", 5, 2);
       },
       "c.out a.out",
       "experiments 3 to 4 are missing: no shard holds them (between a.out and c.out)"},
      {"overlap",
       [](Merge& m) {
         m.Shard("a.out", 1, 3);
         m.Shard("b.out", 3, 2);
       },
       "a.out b.out", "a.out and b.out overlap: both hold experiment 3"},
      {"last shard missing", [](Merge& m) { m.Shard("a.out", 1, 2); },
       "--first 1 --experiments 3 a.out",
       "experiment 3 is missing: no shard holds it (after a.out)"},
      {"another seed",
       [](Merge& m) {
         m.Shard("a.out", 1, 2);
         ASSERT_EQ(m.Dorov("--headless --seed 6 --first 3 --experiments 1 short.ter b.out").status,
                   0);
       },
       "a.out b.out", "cannot merge b.out: it is of another seed (6, not 5) than a.out"},
      {"truncated table",
       [](Merge& m) {
         m.Shard("a.out", 1, 2);
         m.Shard("b.out", 3, 2);
         std::string table = m.Read("b.out");
         table.resize(table.rfind("\r\n", table.size() - 3) + 2);
         WriteAll(m.dir_ / "b.out", table);
       },
       "a.out b.out",
       "cannot merge b.out: the table is damaged (it ends before the results of city 60)"},
      {"damaged field",
       [](Merge& m) {
         m.Shard("a.out", 1, 2);
         m.Shard("b.out", 3, 2);
         std::string table = m.Read("b.out");
         const std::size_t results = table.find("London\r\n") + 8;
         table.replace(results + 2, 2, " x");
         WriteAll(m.dir_ / "b.out", table);
       },
       "a.out b.out", "cannot merge b.out: the table is damaged (city 1, experiment 2 reads ' x')"},
      {"a city name longer than a table holds",
       [](Merge& m) {
         m.Shard("a.out", 1, 2);
         m.Shard("b.out", 3, 2);
         for (const char* shard : {"a.out", "b.out"}) {
           std::string table = m.Read(shard);
           table.replace(table.find("London"), 6, std::string(50, 'L'));
           WriteAll(m.dir_ / shard, table);
         }
       },
       "a.out b.out",
       "cannot merge a.out: the table is damaged (the name of city 1 has 50 characters, at most "
       "41 are allowed)"},
      {"more experiments than a table holds",
       [](Merge& m) {
         m.Shard("a.out", 1, 2);
         m.Shard("b.out", 3, 2);
         std::string table = m.Read("a.out");
         table.replace(table.find("   2\r\n"), 4, "999999999");
         WriteAll(m.dir_ / "a.out", table);
         fs::remove(m.dir_ / "a.out.json");
         fs::remove(m.dir_ / "b.out.json");
       },
       "a.out b.out",
       "cannot merge b.out: the merged table would hold 1000000001 experiments, more than a "
       "table holds (999999999)"},
      {"table and manifest disagree",
       [](Merge& m) {
         m.Shard("a.out", 1, 2);
         m.Shard("b.out", 3, 3);
         m.Shard("two.out", 3, 2);
         fs::copy_file(m.dir_ / "two.out", m.dir_ / "b.out", fs::copy_options::overwrite_existing);
       },
       "a.out b.out", "cannot merge b.out: the table holds 2 experiments, its manifest says 3"},
      {"shard without an atlas",
       [](Merge& m) {
         m.Shard("a.out", 1, 2, "--atlas aa");
         m.Shard("b.out", 3, 2);
       },
       "--atlas atlas a.out b.out",
       "cannot merge the atlas of b.out: its manifest names no atlas directory"},
      {"atlas of another run",
       [](Merge& m) {
         m.Shard("a.out", 1, 2, "--atlas aa");
         m.Shard("b.out", 3, 1, "--atlas ab");
         fs::copy_file(m.dir_ / "aa" / "atlas-counts.txt", m.dir_ / "ab" / "atlas-counts.txt",
                       fs::copy_options::overwrite_existing);
       },
       "--atlas atlas a.out b.out", "ab/atlas-counts.txt counts 2 experiments, the table holds 1"},
      {"manifest no JSON",
       [](Merge& m) {
         m.Shard("a.out", 1, 2);
         m.Shard("b.out", 3, 2);
         WriteAll(m.dir_ / "b.out.json", "{\"dorov\": ");
       },
       "a.out b.out", "the manifest b.out.json cannot be read: it is no JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare(*this);
    WriteAll(dir_ / "merged.out", "kept\r\n");
    WriteAll(dir_ / "merged.out.json", "{}\n");
    const std::vector<std::string> before = Entries(dir_);
    const Outcome outcome = Dorov(std::string("--merge merged.out ") + c.inputs);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.errors.find(c.reason), std::string::npos) << outcome.errors;
    EXPECT_EQ(Read("merged.out"), "kept\r\n");
    EXPECT_EQ(Read("merged.out.json"), "{}\n");
    EXPECT_EQ(Entries(dir_), before) << "no temporary file is left behind";
    for (const std::string& name : Entries(dir_))
      if (name.find(".out") != std::string::npos || name[0] == 'a')  // tables, atlases
        fs::remove_all(dir_ / name);
  }
}

TEST_F(Merge, AtlasCountsOfTheShardsAddUpToThoseOfOneRun) {
  Shard("a.out", 1, 2, "--atlas aa");
  Shard("b.out", 3, 1, "--atlas ab");
  Shard("single.out", 1, 3, "--atlas single");
  const Outcome outcome = Dorov("--merge merged.out --atlas merged b.out a.out");
  ASSERT_EQ(outcome.status, 0) << outcome.errors;
  EXPECT_EQ(Read("merged/atlas-counts.txt"), Read("single/atlas-counts.txt"));
  EXPECT_NE(Read("merged.out.json").find("\"atlas\": \"merged\""), std::string::npos);
  // The maps drawn from the merged counts are those of the single run.
  ASSERT_EQ(Dorov("--atlas maps --atlas-from merged/atlas-counts.txt short.ter").status, 0);
  for (const char* name : {"most-likely.png", "ethnos-01.png", "atlas.csv"})
    EXPECT_TRUE(Read(std::string("maps/") + name) == Read(std::string("single/") + name)) << name;

  // A continuation's atlas counts only its own experiments: the manifest no longer names one.
  Shard("b.out", 4, 1, "--atlas ab");
  EXPECT_EQ(Read("b.out.json").find("\"atlas\""), std::string::npos) << Read("b.out.json");
}

TEST_F(Merge, TablesWithoutRecordsMergeInTheOrderGivenAndSaySo) {
  Shard("a.out", 1, 2);
  Shard("b.out", 3, 1);
  Shard("single.out", 1, 3);
  fs::remove(dir_ / "a.out.json");
  fs::remove(dir_ / "b.out.json");
  WriteAll(dir_ / "merged.out.json", "stale");
  const Outcome outcome = Dorov("--merge merged.out a.out b.out");
  ASSERT_EQ(outcome.status, 0) << outcome.errors;
  EXPECT_NE(outcome.errors.find("merged 2 tables in the order given, without checking"),
            std::string::npos)
      << outcome.errors;
  EXPECT_EQ(Read("merged.out"), Read("single.out"));
  EXPECT_FALSE(fs::exists(dir_ / "merged.out.json")) << "a stale manifest would be untrue";
}

// The number of experiments a results table says it holds (its line 4).
int Experiments(const std::string& table) {
  std::size_t line = 0;
  for (int k = 0; k < 3; ++k) line = table.find('\n', line) + 1;
  return std::stoi(table.substr(line, table.find('\r', line) - line));
}

TEST_F(Merge, AManifestStaysTrueOrGoes) {
  Shard("t.out", 1, 2);
  Shard("t.out", 3, 2);  // continues the batch
  Shard("single.out", 1, 4);
  EXPECT_EQ(Read("t.out"), Read("single.out"));
  EXPECT_EQ(Read("t.out.json"), Read("single.out.json"));

  // Any other run given --append (and an unseeded run without it) adds to the table exactly
  // as it adds to one without a manifest, and the manifest, which would be untrue, goes.
  struct Other {
    const char* arguments;
    const char* note;
  };
  const Other others[] = {
      {"--seed 5 --first 6 --experiments 1 --append",
       "t.out holds experiments 1 to 4 of seed 5, and this run begins at experiment 6, which "
       "does not continue them; t.out.json is removed"},
      {"--seed 5 --first 1 --experiments 1 --append", "this run begins at experiment 1"},
      {"--seed 9 --first 5 --experiments 1 --append", "this run is of another seed (9, not 5)"},
      {"--seed 5 --first 5 --experiments 1 --set redraw=20 --append",
       "this run is of other scenario values set on the command line (redraw=20, not none)"},
      {"--experiments 1", "t.out holds experiments 1 to 4 of seed 5, and this run is not seeded"},
  };
  for (const Other& other : others) {
    SCOPED_TRACE(other.arguments);
    fs::copy_file(dir_ / "single.out", dir_ / "t.out", fs::copy_options::overwrite_existing);
    fs::copy_file(dir_ / "single.out.json", dir_ / "t.out.json",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(dir_ / "single.out", dir_ / "bare.out", fs::copy_options::overwrite_existing);
    const Outcome outcome =
        Dorov(std::string("--headless ") + other.arguments + " short.ter t.out");
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_NE(outcome.errors.find(other.note), std::string::npos) << outcome.errors;
    EXPECT_FALSE(fs::exists(dir_ / "t.out.json"));
    if (std::string(other.arguments).find("--seed") == std::string::npos) {
      EXPECT_EQ(Experiments(Read("t.out")), 5);
      continue;
    }
    ASSERT_EQ(Dorov(std::string("--headless ") + other.arguments + " short.ter bare.out").status,
              0);
    EXPECT_EQ(Read("t.out"), Read("bare.out"));
    EXPECT_FALSE(fs::exists(dir_ / "bare.out.json")) << "no manifest for a table without one";
  }

  // A run ended before its first experiment leaves table and manifest as they were.
  fs::copy_file(dir_ / "single.out", dir_ / "t.out", fs::copy_options::overwrite_existing);
  fs::copy_file(dir_ / "single.out.json", dir_ / "t.out.json",
                fs::copy_options::overwrite_existing);
  const std::string table = Read("t.out");
  EXPECT_EQ(Dorov("--headless --seed 9 --append --keys esc short.ter t.out").status, 0);
  EXPECT_EQ(Read("t.out"), table);
  EXPECT_EQ(Read("t.out.json"), Read("single.out.json"));

  // A continuation that exports where the batch did not keeps the manifest, without naming
  // an export tree that lacks experiments.
  Shard("t.out", 5, 1, "--export later");
  EXPECT_EQ(Experiments(Read("t.out")), 5);
  EXPECT_NE(Read("t.out.json").find("\"count\": 5"), std::string::npos) << Read("t.out.json");
  EXPECT_EQ(Read("t.out.json").find("\"export\""), std::string::npos) << Read("t.out.json");

  // A file of the manifest's name that is no manifest is someone else's: left as it is.
  WriteAll(dir_ / "fresh.out.json", "my notes");
  const Outcome kept = Dorov("--headless --seed 5 --experiments 1 short.ter fresh.out");
  EXPECT_EQ(kept.status, 0) << kept.errors;
  EXPECT_NE(kept.errors.find("fresh.out.json cannot be read: it is no JSON object; it is left"),
            std::string::npos)
      << kept.errors;
  EXPECT_EQ(Read("fresh.out.json"), "my notes");
  // A manifest whose table is gone describes nothing: the next run on that name removes it.
  fs::copy_file(dir_ / "single.out.json", dir_ / "gone.out.json");
  EXPECT_EQ(Dorov("--headless --experiments 1 short.ter gone.out").status, 0);
  EXPECT_FALSE(fs::exists(dir_ / "gone.out.json"));
}

TEST_F(Merge, ExportTreesOfTheShardsGatherIntoTheTreeOfOneRun) {
  Shard("a.out", 1, 2, "--export ea");
  Shard("b.out", 3, 2, "--export eb");
  Shard("single.out", 1, 4, "--export single");
  const Outcome outcome = Dorov("--merge merged.out --export merged b.out a.out");
  ASSERT_EQ(outcome.status, 0) << outcome.errors;
  EXPECT_EQ(Tree(dir_ / "merged"), Tree(dir_ / "single"));
  EXPECT_EQ(Entries(dir_ / "merged").size(), 4u);
  // A tree below the table's directory is named relative to it; any other by its full name.
  EXPECT_NE(Read("merged.out.json").find("\"export\": \"merged\""), std::string::npos);
  Shard("c.out", 5, 1, "--export ../outside-" + dir_.filename().string());
  const fs::path outside = dir_.parent_path() / ("outside-" + dir_.filename().string());
  EXPECT_NE(Read("c.out.json").find("\"export\": \"" + outside.string() + "\""), std::string::npos);
  fs::remove_all(outside);

  // Shards moved together with their trees still find them.
  fs::create_directory(dir_ / "moved");
  for (const char* name : {"a.out", "a.out.json", "ea", "b.out", "b.out.json", "eb"})
    fs::rename(dir_ / name, dir_ / "moved" / name);
  EXPECT_EQ(Dorov("--merge moved.out --export gathered moved/a.out moved/b.out").status, 0);
  EXPECT_EQ(Tree(dir_ / "gathered"), Tree(dir_ / "single"));

  // Merging again into the same tree finds the experiments there already and agrees.
  EXPECT_EQ(Dorov("--merge merged.out --export merged moved/a.out moved/b.out").status, 0);
  // A tree in which an experiment differs is refused before anything is written.
  WriteAll(dir_ / "merged" / "experiment-0003" / "tension.csv", "changed");
  const std::string table = Read("merged.out");
  const Outcome refused = Dorov("--merge merged.out --export merged moved/a.out moved/b.out");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.errors.find("experiment-0003 is there already and differs"), std::string::npos)
      << refused.errors;
  EXPECT_EQ(Read("merged.out"), table);
  // A shard whose tree lacks one of its experiments is refused too.
  fs::remove_all(dir_ / "moved" / "eb" / "experiment-0004");
  const Outcome lacking = Dorov("--merge other.out --export other moved/a.out moved/b.out");
  EXPECT_EQ(lacking.status, 1);
  EXPECT_NE(lacking.errors.find("experiment-0004 is missing"), std::string::npos) << lacking.errors;
  EXPECT_FALSE(fs::exists(dir_ / "other.out"));
  EXPECT_FALSE(fs::exists(dir_ / "other"));
}

}  // namespace
