// Analyses of a study store filled with SQL from functions whose indices are known: Sobol
// indices of a metric and a share, Morris effects, responses of a grid, the table the
// analysis writes back, and the command's three forms and errors.
#include "dorov/study/analysis.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "dorov/study/designs.h"
#include "support/scratch.h"
#include "support/unit_design.h"

namespace {

namespace fs = std::filesystem;
using dorov::SensitivityRow;
using Values = std::vector<double>;

// A study store written the way a run writes one, from SQL.
class Store {
 public:
  // Opens the store and leaves a transaction open for the object's lifetime; the destructor
  // commits it. With create set to false the existing tables are kept, and numbering resumes from
  // the highest point already stored.
  explicit Store(const fs::path& path, bool create = true) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    if (!create) {
      Exec("BEGIN");
      points_ = Count("SELECT MAX(point) FROM points");
      return;
    }
    // The points table is absent here because its columns depend on the parameter names;
    // Parameters creates it.
    Exec(
        "CREATE TABLE study(key TEXT PRIMARY KEY, value TEXT);"
        "INSERT INTO study VALUES ('seed', '5');"
        "CREATE TABLE parameters(parameter INTEGER PRIMARY KEY, name TEXT UNIQUE, kind TEXT,"
        " low REAL, high REAL, scale TEXT, levels TEXT, integer INTEGER);"
        "CREATE TABLE experiments(point INTEGER, replication INTEGER, ended TEXT,"
        " final_year INTEGER, seconds REAL, PRIMARY KEY(point, replication));"
        "CREATE TABLE outcomes(point, replication, city INTEGER, ethnos INTEGER,"
        " PRIMARY KEY(point, replication, city));"
        "CREATE TABLE cities(city INTEGER PRIMARY KEY, name TEXT, column INTEGER, row INTEGER);"
        "CREATE TABLE ethnoses(ethnos INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE metrics(point, replication, name TEXT, value REAL,"
        " PRIMARY KEY(point, replication, name));"
        "INSERT INTO cities VALUES (1, 'Київ', 1, 1), (2, 'Still', 2, 2);"
        "INSERT INTO ethnoses VALUES (1, 'Alpha'), (2, 'Beta');"
        "BEGIN");
  }
  // Rows become visible to other connections at this commit, so a Store must go out of scope
  // before the analysis or CountRows opens the file. That is why the tests wrap it in an inner
  // block or a helper.
  ~Store() {
    Exec("COMMIT");
    sqlite3_close(db_);
  }

  // Parameters as (name, low, high) ranges, or levels given as a JSON array.
  void Parameters(const std::vector<std::string>& names, double low, double high,
                  const std::string& levels = "") {
    // Call this once, before the first Point. A non-empty levels string selects the 'levels' kind
    // and leaves low, high and scale NULL, so the two bounds passed in are then ignored.
    std::string columns;
    for (std::size_t j = 0; j < names.size(); ++j) {
      Exec("INSERT INTO parameters VALUES (" + std::to_string(j + 1) + ", '" + names[j] + "', " +
           (levels.empty() ? "'range', " + std::to_string(low) + ", " + std::to_string(high) +
                                 ", 'linear', NULL"
                           : "'levels', NULL, NULL, NULL, '" + levels + "'") +
           ", 0)");
      // Each parameter gets a column of its own in points, quoted so that its name is taken as an
      // identifier.
      columns += ", \"" + names[j] + "\" REAL";
    }
    Exec(
        "CREATE TABLE points(point INTEGER PRIMARY KEY, round INTEGER NOT NULL DEFAULT 0,"
        " role TEXT, base INTEGER" +
        columns + ")");
  }

  // Adds a point in round 0 and returns its number, counting from 1 in a new store. The values are
  // inserted by position, so they must follow the order of the names given to Parameters.
  int Point(const std::string& role, std::int64_t base, const Values& values) {
    std::string sql = "INSERT INTO points VALUES (" + std::to_string(++points_) + ", 0, '" + role +
                      "', " + std::to_string(base);
    for (double v : values) sql += ", " + Real(v);
    Exec(sql + ")");
    return points_;
  }

  // One experiment: its city holders (city 2 always by nobody) and metrics.
  void Experiment(int point, int replication, int holder1,
                  const std::map<std::string, double>& metrics) {
    // The same point and replication pair starts the key in all three tables, which ties outcomes
    // and metrics to their experiment.
    const std::string key = std::to_string(point) + ", " + std::to_string(replication);
    Exec("INSERT INTO experiments VALUES (" + key + ", 'finished', 1500, 0.1)");
    // Holder 0 stands for nobody; 1 and 2 are the rows of ethnoses, Alpha and Beta.
    Exec("INSERT INTO outcomes VALUES (" + key + ", 1, " + std::to_string(holder1) + "), (" + key +
         ", 2, 0)");
    for (const auto& [name, value] : metrics)
      Exec("INSERT INTO metrics VALUES (" + key + ", '" + name + "', " + Real(value) + ")");
  }

  // Reads the first column of the first row as an integer, or gives -1 when the statement fails or
  // has no rows. MAX over an empty table is NULL, which SQLite reads as 0, so numbering would
  // still start at 1.
  int Count(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    int count = -1;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      count = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return count;
  }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    // A failing statement is recorded with its SQL but does not stop the test. The message is
    // allocated by SQLite and has to be released with sqlite3_free, which accepts null.
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << " in " << sql;
    sqlite3_free(error);
  }

 private:
  static std::string Real(double v) {
    char buffer[40];
    // Seventeen significant digits bring a double back unchanged. std::to_string would cut it to
    // six decimals and disturb the tests that compare within 1e-9 or 1e-12.
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
  }
  sqlite3* db_ = nullptr;
  int points_ = 0;
};

std::vector<dorov::DesignPoint> Design(dorov::DesignKind kind, int k, std::int64_t n) {
  return testsupport::UnitDesign(kind, k, n, 9);
}

// Indexes rows by output, parameter and index joined with spaces, as in "y x1 S1". If two rows
// shared a key, emplace would keep the first.
std::map<std::string, SensitivityRow> ByKey(const std::vector<SensitivityRow>& rows) {
  std::map<std::string, SensitivityRow> byKey;
  for (const SensitivityRow& row : rows)
    byKey.emplace(row.output + " " + row.parameter + " " + row.index, row);
  return byKey;
}

// Counts through a connection of its own, so it sees what the analysis has committed. The where
// text is appended as it stands, and an empty one counts the whole table; -1 means the query could
// not run, for instance because the table is missing.
int CountRows(const fs::path& path, const std::string& where) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* statement = nullptr;
  const std::string sql = "SELECT COUNT(*) FROM sensitivity " + where;
  int count = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    count = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return count;
}

class AnalysisTest : public testsupport::ScratchDirectoryTest {
 protected:
  // The command is given the directory alone and looks for this file name inside it, so the name
  // has to stay as it is.
  fs::path StorePath() const { return dir_ / "study.sqlite"; }

  // A Sobol study of Ishigami in x1..x3 on [-pi, pi] with a dummy x4: the metric "y" is the
  // function, and Alpha holds the first city in the replications where x1 > 0 (two each).
  void WriteIshigamiStudy() {
    const double pi = std::numbers::pi;
    Store store(StorePath());
    store.Parameters({"x1", "x2", "x3", "x4"}, -pi, pi);
    for (const dorov::DesignPoint& design : Design(dorov::DesignKind::Sobol, 4, 2047)) {
      Values x;
      // Stretches the unit interval over the parameter's range: 0 becomes -pi, 0.5 becomes 0 and 1
      // becomes pi.
      for (double u : design.unit) x.push_back(-pi + 2 * pi * u);
      // Role and base are stored along with the values, so the design's structure is kept in the
      // points table.
      const int point = store.Point(design.role, design.base, x);
      // The Ishigami function with constants 7 and 0.1. It leaves x4 out, which makes x4 the
      // dummy.
      const double y = std::sin(x[0]) + 7 * std::pow(std::sin(x[1]), 2) +
                       0.1 * std::pow(x[2], 4) * std::sin(x[0]);
      // Both replications get identical results, so there is no noise between them and a share is
      // either 0 or 1 at each point.
      for (int r = 1; r <= 2; ++r)
        store.Experiment(point, r, x[0] > 0 ? 1 : 2, {{"y", y}, {"never", 3}});
    }
  }
};

TEST_F(AnalysisTest, SobolIndicesOfAMetricAndAShare) {
  WriteIshigamiStudy();
  auto rows = dorov::AnalyseStore(StorePath().string(), {300, 4});
  ASSERT_TRUE(rows.ok()) << rows.problem().message;
  const auto byKey = ByKey(*rows);
  // The y values are the function's analytic indices. x3 acts only together with x1, so its
  // first-order index is 0 while its total is 0.2437; adding that interaction to x1's 0.3139 gives
  // 0.5576. Who holds the city depends on the sign of x1 alone, hence 1 for x1 and 0 for x2 in the
  // shares.
  const std::vector<std::pair<std::string, double>> known = {{"y x1 S1", 0.3139},
                                                             {"y x2 S1", 0.4424},
                                                             {"y x3 S1", 0.0},
                                                             {"y x1 ST", 0.5576},
                                                             {"y x2 ST", 0.4424},
                                                             {"y x3 ST", 0.2437},
                                                             {"y x4 ST", 0.0},
                                                             {"share:Київ:Alpha x1 S1", 1.0},
                                                             {"share:Київ:Beta x1 ST", 1.0},
                                                             {"share:Київ:Alpha x2 ST", 0.0}};
  for (const auto& [key, value] : known) {
    ASSERT_TRUE(byKey.count(key)) << key;
    const SensitivityRow& row = byKey.at(key);
    // The known value must lie inside the interval; the slack of 1e-9 absorbs rounding where an
    // end coincides with it.
    EXPECT_LE(row.low, value + 1e-9) << key << " = " << row.value;
    EXPECT_GE(row.high, value - 1e-9) << key << " = " << row.value;
    // Without a limit on the width, an interval wide enough to hold anything would pass the two
    // checks above.
    EXPECT_LT(row.high - row.low, 0.2) << key;
  }
  // The dummy moves nothing: exactly nothing.
  EXPECT_EQ(byKey.at("y x4 ST").value, 0);
  EXPECT_EQ(byKey.at("y x4 ST").high, 0);
  // Outputs that never change have no rows: the second city, held by nobody, and "never".
  for (const SensitivityRow& row : *rows) {
    EXPECT_EQ(row.output.find("Still"), std::string::npos) << row.output;
    EXPECT_NE(row.output, "never");
  }
  // The first city is held by Alpha or Beta in every replication, so its "none" share is
  // constantly 0 and gives no rows either.
  EXPECT_EQ(byKey.count("share:Київ:none x1 S1"), 0u);
  // Written back, and replaced rather than added to by a second analysis.
  EXPECT_EQ(CountRows(StorePath(), ""), int(rows->size()));
  // One job here against four before: the interval ends must not depend on how the resampling is
  // divided among threads.
  auto again = dorov::AnalyseStore(StorePath().string(), {300, 1});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(CountRows(StorePath(), ""), int(rows->size()));
  EXPECT_EQ(ByKey(*again).at("y x3 ST").low, byKey.at("y x3 ST").low) << "seeded, whatever jobs";
  // The three outputs that vary are y and the Alpha and Beta shares of the first city, each with a
  // zero total index for x4.
  EXPECT_EQ(CountRows(StorePath(), "WHERE \"index\" = 'ST' AND parameter = 'x4' AND value = 0"), 3);
}

TEST_F(AnalysisTest, MorrisEffectsInUnitsOfTheRange) {
  {
    Store store(StorePath());
    store.Parameters({"x1", "x2", "x3"}, 0, 10);
    for (const dorov::DesignPoint& design : Design(dorov::DesignKind::Morris, 3, 20)) {
      Values x;
      for (double u : design.unit) x.push_back(10 * u);
      const int point = store.Point(design.role, design.base, x);
      // Over the range 0 to 10, x1 contributes 2 * 10 = 20 wherever the step starts, so its
      // effects do not spread. The square in x2 makes its effect depend on the starting place,
      // which shows up as sigma. x3 is not used at all.
      store.Experiment(point, 1, 1, {{"y", 2 * x[0] + x[1] * x[1] / 10}});
    }
  }
  auto rows = dorov::AnalyseStore(StorePath().string(), {200, 2});
  ASSERT_TRUE(rows.ok()) << rows.problem().message;
  const auto byKey = ByKey(*rows);
  EXPECT_NEAR(byKey.at("y x1 mu_star").value, 20, 1e-9);
  EXPECT_NEAR(byKey.at("y x1 sigma").value, 0, 1e-9);
  EXPECT_GT(byKey.at("y x2 sigma").value, 1);
  EXPECT_EQ(byKey.at("y x3 mu_star").value, 0);
  EXPECT_EQ(byKey.at("y x3 mu_star").high, 0);
}

TEST_F(AnalysisTest, GridResponsesPerLevel) {
  {
    Store store(StorePath());
    // The bounds of 0 are placeholders, since levels are given.
    store.Parameters({"delay", "other"}, 0, 0, "[100, 200, 350]");
    // Alpha holds the city in `delay / 50 - 1` of 10 replications, whatever `other` is.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double delay = std::vector<double>{100, 200, 350}[i];
        const int point = store.Point("point", i * 3 + j, {delay, 100.0 + 100 * j});
        // Alpha holds the city in 1, 3 and 6 of the ten replications for delays 100, 200 and 350.
        // The metric equals the delay in two replications and 0 in the other eight, so its mean at
        // 350 is 700 / 10 = 70.
        for (int r = 1; r <= 10; ++r)
          store.Experiment(point, r, r <= delay / 50 - 1 ? 1 : 2, {{"held", r <= 2 ? delay : 0}});
      }
  }
  {
    // A point of a later round, far off the grid's responses, is no part of the design.
    Store more(StorePath(), false);
    const int point = more.Point("point", 9, {100, 100});
    // Point writes round 0, so the row is moved to round 1 afterwards.
    more.Exec("UPDATE points SET round = 1 WHERE point = " + std::to_string(point));
    // Were these 50 replications counted, Alpha's share at delay 100 would be 53 in 80 in place of
    // 3 in 30, and the means of "held" would be enormous.
    for (int r = 1; r <= 50; ++r) more.Experiment(point, r, 1, {{"held", 1e6}});
  }
  auto rows = dorov::AnalyseStore(StorePath().string(), {});
  ASSERT_TRUE(rows.ok()) << rows.problem().message;
  const auto byKey = ByKey(*rows);
  struct Case {
    std::string key;
    double value;
  };
  // Each level pools the three points that share it, 30 replications in all. For other = 200 that
  // is 1 + 3 + 6 = 10 in 30; for other = 100 the metric sums to 2 * (100 + 200 + 350) = 1300, and
  // 1300 / 30 equals 650 / 15.
  const std::vector<Case> cases = {{"share:Київ:Alpha delay=100 share", 0.1},
                                   {"share:Київ:Alpha delay=200 share", 0.3},
                                   {"share:Київ:Alpha delay=350 share", 0.6},
                                   {"share:Київ:Beta delay=350 share", 0.4},
                                   {"share:Київ:Alpha other=200 share", 1.0 / 3},
                                   {"held delay=350 mean", 70},
                                   {"held other=100 mean", 650.0 / 15}};
  for (const Case& c : cases) {
    ASSERT_TRUE(byKey.count(c.key)) << c.key;
    const SensitivityRow& row = byKey.at(c.key);
    EXPECT_NEAR(row.value, c.value, 1e-12) << c.key;
    EXPECT_LT(row.low, row.value) << c.key;
    EXPECT_GT(row.high, row.value) << c.key;
  }
  // The Wilson interval of 18 in 30.
  EXPECT_NEAR(byKey.at("share:Київ:Alpha delay=350 share").low, 0.4232036, 1e-6);
}

TEST_F(AnalysisTest, ManyValuesFallIntoFiveBandsNamedByTheirReals) {
  {
    Store store(StorePath());
    store.Parameters({"x"}, 0, 2);
    // The REALs 0.1 .. 2.0, Alpha holding the city from 1.05 on.
    for (int i = 1; i <= 20; ++i) {
      // Going through float leaves values such as 0.1 slightly off the nearest double, yet the
      // band labels must still read 0.1 and not a long tail of digits.
      const double x = static_cast<float>(0.1 * i);
      const int point = store.Point("point", i - 1, {x});
      for (int r = 1; r <= 5; ++r) store.Experiment(point, r, x > 1.05 ? 1 : 2, {});
    }
  }
  auto rows = dorov::AnalyseStore(StorePath().string(), {});
  ASSERT_TRUE(rows.ok()) << rows.problem().message;
  std::vector<std::string> alpha;
  for (const SensitivityRow& row : *rows)
    if (row.output == "share:Київ:Alpha")
      alpha.push_back(row.parameter + " " + std::to_string(row.value));
  // Twenty values make five bands of four. The middle one holds 0.9 and 1.0, where Beta wins, and
  // 1.1 and 1.2, where Alpha does, giving 10 in 20. Comparing whole vectors also fixes the order
  // of the bands.
  EXPECT_EQ(alpha, (std::vector<std::string>{"x=[0.1, 0.4] 0.000000", "x=[0.5, 0.8] 0.000000",
                                             "x=[0.9, 1.2] 0.500000", "x=[1.3, 1.6] 1.000000",
                                             "x=[1.7, 2] 1.000000"}));
}

TEST_F(AnalysisTest, CommandPrintsTheSameRowsInEveryForm) {
  WriteIshigamiStudy();
  const testsupport::ProgramRun csv =
      Run({"study", "analyse", dir_.string(), "--format", "csv", "--resamples", "50"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // The command stores the rows as well as printing them, so the table gives the expected number
  // of CSV lines, plus one for the header.
  const int rows = CountRows(StorePath(), "");
  ASSERT_GT(rows, 0);
  // The header is 37 characters and its CR LF makes 39.
  EXPECT_EQ(csv.out.substr(0, 39), "output,parameter,index,value,low,high\r\n");
  std::size_t lines = 0;
  for (char c : csv.out) lines += c == '\n';
  EXPECT_EQ(lines, std::size_t(rows) + 1);
  EXPECT_NE(csv.out.find("\r\ny,x4,ST,0,0,0\r\n"), std::string::npos);

  // Options are accepted both as --name=value and as two separate arguments, and this call mixes
  // the two.
  const testsupport::ProgramRun json =
      Run({"study", "analyse", dir_.string(), "--format=json", "--resamples=50", "--jobs", "2"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"output\": \"share:Київ:Alpha\""), std::string::npos);
  const testsupport::ProgramRun text =
      Run({"study", "analyse", dir_.string(), "--resamples", "50"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.substr(0, 6), "output");
  EXPECT_TRUE(
      std::regex_search(text.out, std::regex(R"(\ny +x4 +ST +0\.0000 +0\.0000 +0\.0000\n)")))
      << text.out.substr(0, 400);

  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  // Mistakes in the arguments end with status 2, and a directory without a store ends with status
  // 1.
  const std::vector<Case> cases = {
      {{"study", "analyse"}, 2, "dorov: study analyse needs the study's DIR"},
      {{"study", "analyse", dir_.string(), "--format", "xml"},
       2,
       "dorov: --format takes text, csv or json, found 'xml'"},
      {{"study", "analyse", dir_.string(), "--resamples", "0"},
       2,
       "dorov: --resamples needs a whole number from 1 to 100000, found '0'"},
      {{"study", "analyse", dir_.string(), "--bogus"},
       2,
       "dorov: study analyse: unknown option '--bogus'"},
      {{"study", "analyse", (dir_ / "nothing").string()},
       1,
       "dorov: " + (dir_ / "nothing" / "study.sqlite").string() + ": no study store here"},
  };
  for (const Case& c : cases) {
    const testsupport::ProgramRun run = Run(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.message;
    // Only the start of the error output is compared, so further text may follow the message.
    EXPECT_EQ(run.err.substr(0, c.message.size()), c.message);
  }
}

TEST_F(AnalysisTest, RealStudyGivesALandscapeNoCellHasNoTotalIndex) {
  // Two peoples on plain and hills; the marsh is the colour of one pixel, too few to win a
  // cell, so West's marsh coefficient is a parameter the model cannot feel.
  std::vector<std::uint8_t> land(100 * 60);
  // Columns 0 to 49 get colour 30 and the rest 100, matching the sample points of Plain and Hills
  // in the scenario.
  for (int i = 0; i < 100 * 60; ++i) land[i] = i % 100 < 50 ? 30 : 100;
  // This is the pixel at x = 97, y = 57, the sample point given for Marsh.
  land[57 * 100 + 97] = 200;
  WriteSmallMaps(land);
  testsupport::WriteAll(dir_ / "s.ter",
                        "English\r\ncomm.pcx\r\n16 40 0.0 1.0\r\nland.pcx\r\n100 60\r\nsquare\r\n"
                        "5 5\r\nQuick Method\r\n0 99 10\r\nLandscapes:\r\nPlain\r\n2 2 1.0\r\n"
                        "Hills\r\n80 2 1.0\r\nMarsh\r\n97 57 1.0\r\nEthnoses:\r\nWest\r\n"
                        "0 0 49 59 1 0 1.0 -0.5 1.0\r\nEast\r\n50 0 99 59 2 100 -0.5 1.0 1.0\r\n"
                        "Cities:\r\nMid\r\n9 5\r\nLeft\r\n3 6\r\nRight\r\n16 6\r\n");
  // The coefficient number follows the order of the landscapes, so coefficient.3 belongs to Marsh,
  // the parameter expected to have no effect.
  testsupport::WriteAll(
      dir_ / "s.toml",
      "scenario = \"s.ter\"\nseed = 4\n[design]\nkind = \"sobol\"\npoints = 16\n"
      "[replications]\nper_point = 4\n"
      "[[parameter]]\nname = \"ethnos.West.coefficient.1\"\nrange = [0.2, 1.5]\n"
      "[[parameter]]\nname = \"ethnos.East.birth_delay\"\nrange = [0, 60]\n"
      "[[parameter]]\nname = \"ethnos.West.coefficient.3\"\nrange = [0.2, 1.5]\n");
  const testsupport::ProgramRun check = Run({"--check", "s.ter"});
  // Checks the premise first: if Marsh won even one cell, a zero index for its coefficient could
  // no longer be expected.
  ASSERT_NE(check.out.find("landscape 3 \"Marsh\": sample (97, 57) colour 200, 0 cells"),
            std::string::npos)
      << check.out;
  const testsupport::ProgramRun run = Run({"study", "run", "s.toml", "out", "--jobs", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto rows = dorov::AnalyseStore((dir_ / "out" / "study.sqlite").string(), {});
  ASSERT_TRUE(rows.ok()) << rows.problem().message;
  std::size_t dummies = 0, felt = 0;
  for (const SensitivityRow& row : *rows) {
    // Total indices are the ones that matter here, as they include a parameter's interactions with
    // the others.
    if (row.index != "ST") continue;
    if (row.parameter == "ethnos.West.coefficient.3") {
      ++dummies;
      EXPECT_NEAR(row.value, 0, 1e-12) << row.output;
      EXPECT_LE(row.low, 0) << row.output;
      EXPECT_GE(row.high, 0) << row.output;
    } else if (row.low > 0.05) {
      ++felt;  // the model does feel the other two
    }
  }
  // Without these minimum counts the loop would pass even if the analysis returned no total
  // indices or found no parameter that matters.
  EXPECT_GT(dummies, 3u);
  EXPECT_GT(felt, 3u);
}

TEST_F(AnalysisTest, DamagedStoreIsAProblem) {
  { Store store(StorePath()); }  // no parameters table rows and no points table
  auto rows = dorov::AnalyseStore(StorePath().string(), {});
  ASSERT_FALSE(rows.ok());
  // The message has to name the store file so that the user can tell which study is damaged.
  EXPECT_NE(rows.problem().message.find("study.sqlite: "), std::string::npos)
      << rows.problem().message;
}

}  // namespace
