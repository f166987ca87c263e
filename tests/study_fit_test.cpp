// `dorov study fit` run for real: a known truth recovered from its own most frequent map, a
// parameter the model cannot feel left as wide as its prior, a fit run again changing
// nothing, and the observation's problems named with their lines.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string DataDir = std::string(DOROV_SOURCE_DIR) + "/data";

// An empty field between two separators is kept, but a separator at the end of the line adds none:
// "a,b," gives two fields. Quotes have no meaning here, so a field must not contain the separator.
std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  std::string field;
  while (std::getline(stream, field, separator)) fields.push_back(field);
  return fields;
}

// Each test gets its own directory with the scenario and the files copied beside it. The program
// is started there, which lets the tests pass bare file names, and the directory is removed
// afterwards.
class StudyFit : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = testsupport::MakeTemporaryDirectory("dorov-fit");
    for (const char* name : {"euro.ter", "eurocom.pcx", "euroland.pcx", "sserif10.fnt"})
      fs::copy_file(fs::path(DataDir) / name, directory / name);
  }
  void TearDown() override { fs::remove_all(directory); }
  testsupport::ProgramRun Dorov(const std::vector<std::string>& arguments) {
    return testsupport::RunDorov(arguments, directory);
  }
  // Gives the first column of the first row, or -1 when the store cannot be opened, the query is
  // wrong or there is no row; a count is never negative. Opening read-only keeps a missing store
  // from being created. SQLite accepts null in both closing calls, so they need no test after an
  // early failure.
  std::int64_t Count(const std::string& sql) {
    sqlite3* db = nullptr;
    std::int64_t count = -1;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2((directory / "fit" / "study.sqlite").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
  }
  fs::path directory;
};

// Two coefficients at their scenario values (Velars and Ilvars on broadleaf forest), the
// years between redraws (which no outcome depends on) and a short run.
const std::string TruthSettings[] = {"ethnos.Velars.coefficient.7=0.56",
                                     "ethnos.Ilvars.coefficient.7=0.52", "years.end=350"};
// The coefficients of the truth, 0.56 and 0.52, lie inside the ranges given here, and the single
// level of years.end matches the truth's 350. The seed is 1, unlike the 99 of the batch that plays
// the truth, so the two do not share their random draws.
std::string StudyText(int points, int perPoint) {
  return R"(scenario = "euro.ter"
seed = 1
[design]
kind = "lhs"
points = )" +
         std::to_string(points) + R"(
[replications]
per_point = )" +
         std::to_string(perPoint) + R"(
[[parameter]]
name = "ethnos.Velars.coefficient.7"
range = [-0.4, 1.2]
[[parameter]]
name = "ethnos.Ilvars.coefficient.7"
range = [-0.4, 1.2]
[[parameter]]
name = "redraw"
range = [1, 100]
integer = true
[[parameter]]
name = "years.end"
levels = [350]
)";
}

// The most frequent holder of every city in a summary in CSV, as an observation file.
std::string MostFrequentHolders(const std::string& summary) {
  // The map finds the best holder by city, and the separate list remembers the order in which the
  // cities first appeared, which the observation file then follows.
  std::map<std::string, std::pair<std::string, long>> best;
  std::vector<std::string> order;
  std::stringstream lines(summary);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    const std::vector<std::string> fields = Split(line, ',');
    // Lines with fewer than three fields, such as an empty one, are passed over before the count
    // is read.
    if (fields.size() < 3) continue;
    const long count = std::stol(fields[2]);
    // The city has to be noted before the assignment below, which makes it known to the map. The
    // comparison is strict, so of two holders with equal counts the earlier line wins: counts of
    // 120, 150, 150 select the second.
    if (!best.count(fields[0])) order.push_back(fields[0]);
    if (!best.count(fields[0]) || count > best[fields[0]].second)
      best[fields[0]] = {fields[1], count};
  }
  std::string observation = "city,ethnos\n";
  for (const std::string& city : order) observation += city + "," + best[city].first + "\n";
  return observation;
}

TEST_F(StudyFit, RecoversAKnownTruthAndLeavesWhatItCannotInformAsWideAsItsPrior) {
  // The truth is a plain batch of 300 experiments with the known settings. Its summary is reduced
  // to one holder per city, so the fit sees an observation and none of the counts behind it.
  std::vector<std::string> batch = {"--headless", "--seed", "99", "--experiments", "300"};
  for (const std::string& setting : TruthSettings) batch.insert(batch.end(), {"--set", setting});
  batch.insert(batch.end(), {"euro.ter", "truth.out"});
  ASSERT_EQ(Dorov(batch).status, 0);
  const testsupport::ProgramRun summary =
      Dorov({"--summary", "--format", "csv", "euro.ter", "truth.out"});
  ASSERT_EQ(summary.status, 0) << summary.err;
  testsupport::WriteAll(directory / "observed.csv", MostFrequentHolders(summary.out));
  // 24 points of 16 replications make 384 experiments, the store from which the fit starts.
  testsupport::WriteAll(directory / "study.toml", StudyText(24, 16));
  const testsupport::ProgramRun run = Dorov({"study", "run", "study.toml", "fit"});
  ASSERT_EQ(run.status, 0) << run.err;

  // Kept in a variable because the same command is given a second time below, where its output has
  // to be identical.
  const std::vector<std::string> fit = {"study", "fit",        "fit", "observed.csv", "--refine",
                                        "6",     "--se-bound", "1.5", "--format",     "csv"};
  const testsupport::ProgramRun fitted = Dorov(fit);
  ASSERT_EQ(fitted.status, 0) << fitted.err;
  std::map<std::string, std::vector<double>> rows;  // mean, low, high
  std::stringstream lines(fitted.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "parameter,mean,low,high");
  while (std::getline(lines, line)) {
    const std::vector<std::string> fields = Split(line, ',');
    ASSERT_EQ(fields.size(), 4u) << line;
    rows[fields[0]] = {std::stod(fields[1]), std::stod(fields[2]), std::stod(fields[3])};
  }
  const struct {
    const char* name;
    double truth;
  } known[] = {{"ethnos.Velars.coefficient.7", 0.56}, {"ethnos.Ilvars.coefficient.7", 0.52}};
  // For both coefficients the interval must contain the truth and be at most 1.6 / 3, about 0.533,
  // wide. The second demand shows that the fit learned something, since the whole prior would
  // contain the truth too.
  for (const auto& parameter : known) {
    SCOPED_TRACE(parameter.name);
    ASSERT_TRUE(rows.count(parameter.name)) << fitted.out;
    const std::vector<double>& row = rows[parameter.name];
    EXPECT_LE(row[1], parameter.truth);
    EXPECT_GE(row[2], parameter.truth);
    EXPECT_LE(row[2] - row[1], 1.6 / 3);  // a third of the prior's width
  }
  ASSERT_TRUE(rows.count("redraw"));
  // The prior of redraw runs from 1 to 100, 99 wide, so the interval must span at least 79.2. A
  // narrower one would claim knowledge that the outcomes cannot give.
  EXPECT_GE(rows["redraw"][2] - rows["redraw"][1], 0.8 * 99) << fitted.out;

  // Run again, the fit finds its rounds in the store: no new point, no new experiment, the
  // same posterior.
  const std::int64_t points = Count("SELECT count(*) FROM points");
  const std::int64_t experiments = Count("SELECT count(*) FROM experiments");
  // More than the 24 points of the design shows that refining did add some, without which the
  // comparison after the second fit would prove little.
  EXPECT_GT(points, 24);
  const testsupport::ProgramRun again = Dorov(fit);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, fitted.out);
  EXPECT_EQ(Count("SELECT count(*) FROM points"), points);
  EXPECT_EQ(Count("SELECT count(*) FROM experiments"), experiments);
  // A later analysis sees the design's points only.
  EXPECT_EQ(Dorov({"study", "analyse", "fit", "--format", "csv"}).status, 0);
}

TEST_F(StudyFit, ObservationProblemsAreNamedBeforeAnythingRuns) {
  // Two points of two replications are enough, as the fit needs a store to check the observation
  // against but is refused before it computes.
  testsupport::WriteAll(directory / "study.toml", StudyText(2, 2));
  const testsupport::ProgramRun run = Dorov({"study", "run", "study.toml", "fit"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The whole error output is compared, so both bad lines of the first case must be reported in
  // one go with nothing else around them. Lines are counted from the header as 1. The second case
  // works because this study sets no record_years.
  const struct {
    const char* observation;
    const char* expected;
  } cases[] = {
      {"city,ethnos\nAtlantis,Velars\nParis,Gauls\n",
       "dorov: seen.csv:2: no city \"Atlantis\" in the scenario\n"
       "dorov: seen.csv:3: no ethnos \"Gauls\" in the scenario (a name, a number or none)\n"},
      {"city,ethnos,year\nParis,Ilvars,200\n",
       "dorov: seen.csv:2: the study records no holders at year 200: add it to record_years in the "
       "study file and run the study into a new directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.observation);
    testsupport::WriteAll(directory / "seen.csv", c.observation);
    const testsupport::ProgramRun fit = Dorov({"study", "fit", "fit", "seen.csv"});
    EXPECT_EQ(fit.status, 1);
    EXPECT_EQ(fit.err, c.expected);
  }
  // Status 2 stands for a wrong command line, here a missing observation, and 1 for a problem met
  // while working, here a study directory that does not exist.
  EXPECT_EQ(Dorov({"study", "fit", "fit"}).status, 2);
  EXPECT_EQ(Dorov({"study", "fit", "nowhere", "seen.csv"}).status, 1);
}

}  // namespace
