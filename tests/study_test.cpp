// Studies: the study file's checks and value mapping, and `dorov study plan|run|gather` run
// for real on the shipped scenario, read back from the store with SQLite.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dorov/study/study_file.h"
#include "support/files.h"
#include "support/run_binary.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using dorov::ParseStudyFile;
using dorov::StudyFile;

// The path comes from the source directory, so a study file written to a temporary directory can
// still name the scenario.
const std::string Euro = std::string(DOROV_SOURCE_DIR) + "/data/euro.ter";

// Rows of a query, each as its columns joined by '|'.
std::vector<std::string> Rows(const fs::path& store, const std::string& sql) {
  // Gives the rows as text so that whole tables can be compared with one EXPECT_EQ. A store that
  // does not open or a query that does not compile is reported as a test failure and yields no
  // rows.
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed as well.
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << store;
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  // The statement stays null when the query did not compile, and then no step is tried.
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      // SQLite converts numbers to text here and returns a null pointer for NULL, which is spelled
      // out so that it differs from an empty text.
      const unsigned char* text = sqlite3_column_text(statement, c);
      row += (c > 0 ? "|" : "") +
             std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// A study of the shipped scenario over a few short experiments.
std::string SmallStudy(const std::string& design, const std::string& replications,
                       const std::string& extra = "") {
  // The extra text goes in front of [design] because in TOML a key after a table header belongs to
  // that table. Two parameters are varied, the second with two levels, so a sobol design of N base
  // points has N (2 + 2) points: 16 for N = 4.
  return "scenario = \"" + Euro + "\"\nseed = 7\n" + extra + "[design]\n" + design +
         "\n[replications]\n" + replications +
         "\n[[parameter]]\nname = \"ethnos.Velars.coefficient.9\"\nrange = [0.4, 1.2]\n"
         "[[parameter]]\nname = \"years.end\"\nlevels = [60, 90]\n";
}

// With several jobs experiments may finish in any order, so the rows are sorted by a full key
// before two stores are compared. The same goes for the metrics below.
const std::string OutcomeRows =
    "SELECT point, replication, city, ethnos FROM outcomes ORDER BY point, replication, city";
const std::string MetricRows =
    "SELECT point, replication, name, value FROM metrics ORDER BY point, replication, name";

TEST(StudyFile, EveryProblemNamesTheFileLineAndKey) {
  const std::string base = "scenario = \"euro.ter\"\nseed = 1\n";
  const struct {
    std::string text, expected;
  } cases[] = {
      {base + "[design]\nkind = \"lhs\"\npoints = 4\ncolour = 3\n[replications]\nper_point = 2\n"
              "[[parameter]]\nname = \"years.end\"\nrange = [1, 2]\n",
       "s.toml:6: design.colour: no study key"},
      {base + "[design]\nkind = \"lhs\"\npoints = 4\n[replications]\nper_point = 2\n"
              "[[parameter]]\nname = \"ethnos.1.colour\"\nrange = [1, 2]\n",
       "s.toml:9: parameter \"ethnos.1.colour\": no scenario value is called"},
      {base + "[design]\nkind = \"lhs\"\npoints = 4\n[replications]\nper_point = 2\n"
              "[[parameter]]\nname = \"years.end\"\nrange = [3, 2]\n",
       "s.toml:10: parameter \"years.end\".range: two numbers"},
      {base + "[design]\nkind = \"grid\"\n[replications]\nper_point = 2\n"
              "[[parameter]]\nname = \"years.end\"\nrange = [1, 2]\n",
       "s.toml:7: parameter \"years.end\": a range in a grid design needs steps"},
      {base + "[design]\nkind = \"lhs\"\npoints = 4\n[replications]\nper_point = 2\n"
              "until_half_width = 0.1\n[[parameter]]\nname = \"years.end\"\nrange = [1, 2]\n",
       "s.toml:6: replications: needs either per_point or until_half_width"},
      {base + "[design]\nkind = \"lhs\"\npoints = 4\n[replications]\nper_point = 2\n"
              "[[parameter]]\nname = \"ethnos.1.birth_delay\"\nrange = [0, 9]\nscale = \"log\"\n",
       "s.toml:10: parameter \"ethnos.1.birth_delay\".range: a log scale needs a range above 0"},
      {base + "[design]\nkind = \"lhs\"\npoints = 4\n[replications]\nper_point = 2\n"
              "[[parameter]]\nname = \"method\"\nlevels = [1, 2]\n",
       "s.toml:9: parameter \"method\": only numbers can be varied"},
      {base + "[design]\nkind = \"sobol\"\n[replications]\nper_point = 0\n",
       "s.toml:3: design.points: missing"},
      {base + "[design\nkind = 1\n", "s.toml:3: "},
      {base + "[\x19"
              "design]\n",
       "s.toml:3: a control character"},
      // Characters the parser's table of blanks mishandles, where no character may stand.
      {base + "# \xD1\x87 in a comment\nname = \"\xD1\x87\"\n\xEF\xBB\xBD\n",
       "s.toml:5: Error while parsing root table: expected keys, tables, whitespace or comments, "
       "saw '\xEF\xBB\xBD'"},
      {base + "[design]\nkind = 2000.2'\xD1\x8B\n", "s.toml:4: "},
      {base + "# \xEE\x80\x80\n", "s.toml:3: a character of the private use area"},
  };
  for (const auto& c : cases) {
    const base::Result<StudyFile> study = ParseStudyFile(c.text, "s.toml");
    ASSERT_FALSE(study) << c.text;
    // The expected text is looked for inside the message. Some cases give just the file and line,
    // as what follows is not pinned down by the test.
    EXPECT_NE(study.problem().message.find(c.expected), std::string::npos)
        << study.problem().message;
  }
}

TEST(StudyFile, UnitCoordinatesBecomeTheValuesTheScenarioHolds) {
  // One parameter of each sort: a real on a log scale, a whole number, levels, a mask, and an
  // ethnos called by a name outside ASCII. Their order matters, as the checks below address them
  // by position.
  const base::Result<StudyFile> study = ParseStudyFile(
      "scenario = \"euro.ter\"  # comments are allowed\nseed = 3\n[design]\nkind = \"lhs\"\n"
      "points = 2\n[replications]\nper_point = 1\n"
      "[[parameter]]\nname = \"ethnos.1.coefficient.2\"\nrange = [0.1, 10.0]\nscale = \"log\"\n"
      "[[parameter]]\nname = \"ethnos.1.x1\"\nrange = [10, 20]\n"
      "[[parameter]]\nname = \"years.end\"\nlevels = [100, 200, 350]\n"
      "[[parameter]]\nname = \"ethnos.1.mask\"\nrange = [1, 255]\n"
      "[[parameter]]  # \xD0\x92\xD0\xB5\xD0\xBB\xD0\xB0\xD1\x80\xD1\x8B\nname = "
      "\"ethnos.\xD0\x92\xD0\xB5\xD0\xBB\xD0\xB0\xD1\x80\xD1\x8B.birth_delay\"\nlevels = [1]\n",
      "s.toml");
  ASSERT_TRUE(study) << study.problem().message;
  const std::vector<dorov::StudyParameter>& p = study->parameters;
  EXPECT_EQ(p[4].name, "ethnos.\xD0\x92\xD0\xB5\xD0\xBB\xD0\xB0\xD1\x80\xD1\x8B.birth_delay");
  EXPECT_FLOAT_EQ(dorov::ParameterValue(p[0], 0.5), 1.0f);  // the log scale's middle
  // The value must survive a trip through float unchanged, since the scenario holds it in that
  // precision. A double with more digits would differ from what the experiment really used.
  EXPECT_DOUBLE_EQ(dorov::ParameterValue(p[0], 0.5),
                   static_cast<double>(static_cast<float>(dorov::ParameterValue(p[0], 0.5))));
  // 10 + 0.26 * 10 is 12.6, which becomes 13. Cutting off the fraction would give 12.
  EXPECT_EQ(dorov::ParameterValue(p[1], 0.26), 13);  // whole numbers round to nearest
  // Three levels split the unit range into thirds, so 0.5 falls in the second. A coordinate of 1.0
  // times three would point at a fourth level, which is why the upper end is tested by itself.
  EXPECT_EQ(dorov::ParameterValue(p[2], 0.0), 100);
  EXPECT_EQ(dorov::ParameterValue(p[2], 0.5), 200);
  EXPECT_EQ(dorov::ParameterValue(p[2], 1.0), 350);            // the top level, not past it
  EXPECT_EQ(dorov::ParameterText(p[3], 255), "FF");            // a mask as the scenario writes it
  EXPECT_EQ(dorov::ParameterText(p[0], 0.3f), "0.300000012");  // reads back as the same REAL
  // Only what changes the experiments counts as a change of the study.
  const base::Result<StudyFile> recommented =
      ParseStudyFile("# new comment\n" + study->text, "s.toml");
  ASSERT_TRUE(recommented);
  // The difference is an optional text: empty when the studies agree, otherwise a phrase naming
  // what changed, as the reseeded study shows next.
  EXPECT_FALSE(dorov::StudyDifference(*study, *recommented));
  std::string reseeded = study->text;
  reseeded.replace(reseeded.find("seed = 3"), 8, "seed = 4");
  const base::Result<StudyFile> other = ParseStudyFile(reseeded, "s.toml");
  ASSERT_TRUE(other);
  EXPECT_EQ(dorov::StudyDifference(*study, *other).value_or(""), "seed 3, now 4");
}

// Runs the real program in a directory made for the test and removed after it. A run's store is
// the file study.sqlite in the output directory named on the command line, which is what Store
// builds.
class StudyRun : public ::testing::Test {
 protected:
  void SetUp() override { directory = testsupport::MakeTemporaryDirectory("dorov-study"); }
  void TearDown() override { fs::remove_all(directory); }
  testsupport::ProgramRun Dorov(const std::vector<std::string>& arguments) {
    return testsupport::RunDorov(arguments, directory);
  }
  fs::path Store(const std::string& name) { return directory / name / "study.sqlite"; }
  fs::path directory;
};

// Replication r of a point is the seeded batch's experiment r with the point's values.
TEST_F(StudyRun, ReplicationRIsTheSeededExperimentRWithThePointsValues) {
  // record_years goes in as the extra text, so the store keeps the holders at 60 and 90 for the
  // checks at the end of the test.
  testsupport::WriteAll(
      directory / "s.toml",
      SmallStudy("kind = \"lhs\"\npoints = 3", "per_point = 3", "record_years = [60, 90]\n"));
  const testsupport::ProgramRun run = Dorov({"study", "run", "s.toml", "out", "--jobs", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The first and last points are checked, each with its first and last replication. Three jobs
  // share the work, so the rows also show that an experiment does not depend on which job ran it.
  for (const int point : {1, 3}) {
    // The coefficient is taken from the store as text and handed to --set as it is, so the batch
    // gets the stored value. The cast makes the year a plain whole number such as 60, not 60.0.
    const std::vector<std::string> values =
        Rows(Store("out"),
             "SELECT \"ethnos.Velars.coefficient.9\", CAST(\"years.end\" AS INTEGER) "
             "FROM points WHERE point = " +
                 std::to_string(point));
    ASSERT_EQ(values.size(), 1u);
    const std::string coefficient = values[0].substr(0, values[0].find('|'));
    const std::string end = values[0].substr(values[0].find('|') + 1);
    for (const int replication : {1, 3}) {
      const std::string table = "p" + std::to_string(point) + std::to_string(replication) + ".out";
      // The seed is the 7 of SmallStudy. --first with a single experiment runs just experiment r,
      // so a match means that r alone, along with the seed and the values, decides the result and
      // not what was run before it.
      const testsupport::ProgramRun batch =
          Dorov({"--headless", "--seed", "7", "--first", std::to_string(replication),
                 "--experiments", "1", "--set", "ethnos.Velars.coefficient.9=" + coefficient,
                 "--set", "years.end=" + end, Euro, table});
      ASSERT_EQ(batch.status, 0) << batch.err;
      // The table's city lines hold one result each after the four header lines.
      const std::string text = testsupport::ReadAll(directory / table);
      std::vector<std::string> results;
      std::size_t at = 0;
      for (int line = 0; at < text.size(); ++line) {
        const std::size_t end = text.find("\r\n", at);
        if (line >= 4 && line % 2 == 1)
          results.push_back(std::to_string(std::stoi(text.substr(at, end - at))));
        at = end + 2;
      }
      const std::vector<std::string> stored = Rows(
          Store("out"), "SELECT ethnos FROM outcomes WHERE point = " + std::to_string(point) +
                            " AND replication = " + std::to_string(replication) + " ORDER BY city");
      EXPECT_EQ(stored, results) << "point " << point << " replication " << replication;
    }
  }
  // The holders at the last year recorded are the outcomes; the metrics agree with them.
  EXPECT_EQ(Rows(Store("out"),
                 "SELECT count(*) FROM holders_at h JOIN outcomes o USING(point, "
                 "replication, city) WHERE h.year = 90 AND h.ethnos != o.ethnos"),
            std::vector<std::string>{"0"});
  // "cities_held:" has 12 characters and SQLite counts from 1, so position 13 starts the number of
  // the ethnos. The query counts metrics that disagree with the outcomes, and there must be none.
  EXPECT_EQ(Rows(Store("out"),
                 "SELECT count(*) FROM metrics m WHERE name LIKE 'cities_held:%' "
                 "AND value != (SELECT count(*) FROM outcomes o WHERE o.point = "
                 "m.point AND o.replication = m.replication AND o.ethnos = "
                 "CAST(substr(m.name, 13) AS INTEGER))"),
            std::vector<std::string>{"0"});
  // "taken_for_good:" has 15 characters, so the number of the city starts at 16. The metric must
  // be NULL exactly where the outcome is 0; a NULL with a holder, or a value without one, would be
  // counted.
  EXPECT_EQ(Rows(Store("out"),
                 "SELECT count(*) FROM metrics m JOIN outcomes o ON o.point = "
                 "m.point AND o.replication = m.replication AND o.city = "
                 "CAST(substr(m.name, 16) AS INTEGER) WHERE m.name LIKE "
                 "'taken_for_good:%' AND (o.ethnos = 0) != (m.value IS NULL)"),
            std::vector<std::string>{"0"});
  // The odds view: every ethnos of every city, shares summing to one, Wilson bounds.
  EXPECT_EQ(Rows(Store("out"),
                 "SELECT count(*), sum(count), min(low <= share AND share <= high) "
                 "FROM odds WHERE point = 2"),
            std::vector<std::string>{"420|180|1"});  // 60 cities x (6 ethnoses + none)
}

// kill -9 at random moments, then run again: the same rows as a run left alone, whatever
// --jobs; and a study file changed meanwhile is refused, naming what changed.
TEST_F(StudyRun, KilledAndRunAgainItEndsWithTheRowsOfAnUninterruptedRun) {
  // Four base points give 16 points, and 30 replications of each give 480 experiments. The run
  // named whole does them with one job and is never disturbed; the other stores are measured
  // against it.
  const std::string text = SmallStudy("kind = \"sobol\"\npoints = 4", "per_point = 30");
  testsupport::WriteAll(directory / "s.toml", text);
  ASSERT_EQ(Dorov({"study", "run", "s.toml", "whole", "--jobs", "1"}).status, 0);
  // The seed is fixed, so the delays are the same each time the test runs, though the place where
  // a kill hits still depends on the speed of the machine.
  std::mt19937 random(20261225);
  int kills = 0;  // of a run still going
  // The attempts share the store named cut, so each one goes on from whatever the last kill left
  // behind. The loop ends early once a run gets to its end.
  for (int attempt = 0; attempt < 40; ++attempt) {
    testsupport::ChildRun child;
    child.arguments = {"study", "run", "s.toml", "cut", "--jobs", "4"};
    child.directory = directory;
    child.output = directory / "child.log";
    const pid_t pid = testsupport::StartChild(DOROV_BINARY, child);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<>(5, 120)(random)));
    kill(pid, SIGKILL);
    const testsupport::ChildOutcome outcome = testsupport::FinishChild(pid, child, 60);
    if (outcome.status == 0) break;  // it finished before the kill
    // A child ended by a signal is reported as 128 plus the signal, 137 here. Just these are
    // counted, so the check after the loop fails if no kill ever hit a working run and the
    // comparison would mean nothing.
    if (outcome.status == 128 + SIGKILL) ++kills;
  }
  EXPECT_GT(kills, 0);
  // SIGTERM ends a run as an interrupt (status 143) with what finished stored; a disk that
  // fills ends it with the problem; both go on when run again.
  {
    testsupport::ChildRun child;
    child.arguments = {"study", "run", "s.toml", "term", "--jobs", "2"};
    child.directory = directory;
    child.output = directory / "term.log";
    const pid_t pid = testsupport::StartChild(DOROV_BINARY, child);
    // Once the store is there the run has its handlers.
    for (int wait = 0; wait < 5000 && !fs::exists(Store("term")); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A little more time lets some experiments be stored before the signal comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGTERM);
    const testsupport::ChildOutcome outcome = testsupport::FinishChild(pid, child, 60);
    // Status 143 is 128 + 15, the number of SIGTERM. A fast machine may finish first, so 0 is
    // accepted too, and the message is expected only after an interruption.
    EXPECT_TRUE(outcome.status == 143 || outcome.status == 0) << outcome.output;
    if (outcome.status == 143) {
      EXPECT_NE(outcome.output.find("interrupted: run it again to go on"), std::string::npos)
          << outcome.output;
    }
    // Going on with another number of jobs must not change the rows.
    ASSERT_EQ(Dorov({"study", "run", "s.toml", "term", "--jobs", "3"}).status, 0);
    EXPECT_EQ(Rows(Store("term"), OutcomeRows), Rows(Store("whole"), OutcomeRows));
  }
  {
    testsupport::ChildRun child;
    child.arguments = {"study", "run", "s.toml", "full", "--jobs", "3"};
    child.directory = directory;
    child.output = directory / "full.log";
    // A limit of 409600 bytes on the files of the child plays the part of a full disk. The problem
    // must name the store that could not be written, and the run after it, started without the
    // limit, has to complete the same store.
    child.fileSizeLimit = 400 << 10;
    const testsupport::ChildOutcome outcome = testsupport::RunChild(DOROV_BINARY, child);
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("full/study.sqlite: "), std::string::npos) << outcome.output;
  }
  ASSERT_EQ(Dorov({"study", "run", "s.toml", "full", "--jobs", "3"}).status, 0);
  EXPECT_EQ(Rows(Store("full"), OutcomeRows), Rows(Store("whole"), OutcomeRows));
  // This finishes whatever the kills left undone. When the loop ended because a run was complete,
  // it checks that running a complete store again succeeds as well.
  const testsupport::ProgramRun last = Dorov({"study", "run", "s.toml", "cut", "--jobs", "4"});
  ASSERT_EQ(last.status, 0) << last.err;
  // 16 points, 30 replications and 60 cities make 28800 rows. Checking the size first ensures that
  // the comparison below is not between two empty results.
  const std::vector<std::string> whole = Rows(Store("whole"), OutcomeRows);
  EXPECT_EQ(whole.size(), 4u * 4 * 30 * 60);  // N (k + 2) points, 30 replications, 60 cities
  EXPECT_EQ(Rows(Store("cut"), OutcomeRows), whole);
  EXPECT_EQ(Rows(Store("cut"), MetricRows), Rows(Store("whole"), MetricRows));
  EXPECT_EQ(Rows(Store("cut"), "SELECT * FROM point_status ORDER BY point"),
            Rows(Store("whole"), "SELECT * FROM point_status ORDER BY point"));

  // Two runs of one store at once: the second is refused while the first writes.
  {
    // 16 points of 400 replications are 6400 experiments, and a single job takes long enough over
    // them for the second run to meet the first still writing.
    testsupport::WriteAll(directory / "long.toml",
                          SmallStudy("kind = \"sobol\"\npoints = 4", "per_point = 400"));
    testsupport::ChildRun child;
    child.arguments = {"study", "run", "long.toml", "long", "--jobs", "1"};
    child.directory = directory;
    child.output = directory / "long.log";
    const pid_t pid = testsupport::StartChild(DOROV_BINARY, child);
    // The store is made under the lock.
    for (int wait = 0; wait < 5000 && !fs::exists(Store("long")); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const testsupport::ProgramRun second = Dorov({"study", "run", "long.toml", "long"});
    // The first run is stopped and waited for before the checks, so no child is left behind if one
    // of them fails.
    kill(pid, SIGTERM);
    testsupport::FinishChild(pid, child, 60);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("long/study.sqlite: another study run is writing it"),
              std::string::npos)
        << second.err;
  }

  // The 18 characters replaced are the whole of "range = [0.4, 1.2]". A comment is put in front as
  // well, and the refusal must speak of the range alone. The values are printed with 17 digits,
  // enough to tell any two doubles apart, so 0.4 appears as 0.40000000000000002.
  std::string changed = text;
  changed.replace(changed.find("range = [0.4, 1.2]"), 18, "range = [0.4, 1.3]");
  testsupport::WriteAll(directory / "s.toml", "# a comment changes nothing\n" + changed);
  const testsupport::ProgramRun refused = Dorov({"study", "run", "s.toml", "cut"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the study file changed since the run started: parameter 1 "
                             "ethnos.Velars.coefficient.9 range [0.40000000000000002, 1.2] linear, "
                             "now ethnos.Velars.coefficient.9 range [0.40000000000000002, "
                             "1.3] linear"),
            std::string::npos)
      << refused.err;
}

TEST_F(StudyRun, PartsGatherIntoTheStoreOfOneProcess) {
  testsupport::WriteAll(directory / "s.toml",
                        SmallStudy("kind = \"lhs\"\npoints = 5", "per_point = 2"));
  // The store of an undivided run is the reference for all the gathers in this test.
  ASSERT_EQ(Dorov({"study", "run", "s.toml", "whole"}).status, 0);
  for (const char* part : {"1/3", "2/3", "3/3"}) {
    // The first character of the part is its number, so 1/3 goes into the directory part1.
    const std::string name = std::string("part") + part[0];
    const testsupport::ProgramRun run = Dorov({"study", "run", "s.toml", name, "--part", part});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const testsupport::ProgramRun gathered =
      Dorov({"study", "gather", "all", "part1", "part2", "part3"});
  ASSERT_EQ(gathered.status, 0) << gathered.err;
  // Outcomes, metrics, statuses, points and the study's own entries must all match the undivided
  // run. The created entry is left out, as two stores need not agree on it.
  for (const std::string& rows :
       {OutcomeRows, MetricRows, std::string("SELECT * FROM point_status ORDER BY point"),
        std::string("SELECT * FROM points ORDER BY point"),
        std::string("SELECT key, value FROM study WHERE key NOT IN "
                    "('created') ORDER BY key")})
    EXPECT_EQ(Rows(Store("all"), rows), Rows(Store("whole"), rows)) << rows;
  // Each run that stored experiments is logged in its store, and a gather keeps the parts'.
  const std::string runs =
      "SELECT part, experiments, jobs > 0 AND cores > 0 AND wall_seconds > 0 AND cpu_seconds > 0 "
      "FROM runs ORDER BY part";
  // Times and core counts vary, so the query asks only whether they are above zero. Five points of
  // two replications are 10 experiments; the parts take two, two and one points, hence 4, 4 and 2.
  // A run of the whole study has no part.
  EXPECT_EQ(Rows(Store("whole"), runs), (std::vector<std::string>{"NULL|10|1"}));
  EXPECT_EQ(Rows(Store("all"), runs), (std::vector<std::string>{"1/3|4|1", "2/3|4|1", "3/3|2|1"}));

  // The first case names one store in two ways, by its directory and by its file, and the overlap
  // must still be seen. The others leave a part out or pass a whole study as a part.
  const struct {
    std::vector<std::string> parts;
    std::string reason;
  } refused[] = {
      {{"part1", "part1/study.sqlite", "part3"}, "are both part 1/3: they overlap"},
      {{"part1", "part3"}, "part 2/3 is missing"},
      {{"part1", "whole"}, "is no part of a study"},
  };
  for (const auto& r : refused) {
    // The target is the same each time and is used once more below by a gather that succeeds, so a
    // refused one must leave nothing there that stands in its way.
    std::vector<std::string> arguments = {"study", "gather", "again"};
    arguments.insert(arguments.end(), r.parts.begin(), r.parts.end());
    const testsupport::ProgramRun run = Dorov(arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(r.reason), std::string::npos) << run.err;
  }
  // A part with a point short of its replications is unfinished; run again, it is not.
  {
    // Takes one replication of point 2, which belongs to part 2/3, out of each table that holds
    // it, and the status of the point with it. The store then looks like one whose run stopped
    // before that experiment.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((directory / "part2" / "study.sqlite").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "DELETE FROM experiments WHERE point = 2 AND replication = 2; DELETE "
                           "FROM outcomes WHERE point = 2 AND replication = 2; DELETE FROM "
                           "metrics WHERE point = 2 AND replication = 2; DELETE FROM "
                           "point_status WHERE point = 2",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const testsupport::ProgramRun unfinished =
      Dorov({"study", "gather", "again", "part1", "part2", "part3"});
  EXPECT_EQ(unfinished.status, 1);
  EXPECT_NE(unfinished.err.find("(part 2/3) is not finished: 1 point has not run all"),
            std::string::npos)
      << unfinished.err;
  const testsupport::ProgramRun rerun = Dorov({"study", "run", "s.toml", "part2", "--part", "2/3"});
  // The part has two points of two replications, so 4 experiments are stored in the end and just
  // the deleted one is computed again.
  EXPECT_NE(rerun.out.find("4 experiments stored, 1 run now"), std::string::npos) << rerun.out;
  // The parts are named in reverse this time, and the rows must come out the same.
  ASSERT_EQ(Dorov({"study", "gather", "again", "part3", "part2", "part1"}).status, 0);
  EXPECT_EQ(Rows(Store("again"), MetricRows), Rows(Store("whole"), MetricRows));
  // A part of another study.
  testsupport::WriteAll(directory / "t.toml",
                        SmallStudy("kind = \"lhs\"\npoints = 5", "per_point = 3"));
  // This study differs from the first in per_point alone, 3 instead of 2. Its part has the number
  // that is needed, so the refusal must come from comparing the studies and not from counting
  // parts.
  ASSERT_EQ(Dorov({"study", "run", "t.toml", "other2", "--part", "2/3"}).status, 0);
  const testsupport::ProgramRun other =
      Dorov({"study", "gather", "mixed", "part1", "other2", "part3"});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("is a part of another study than part1/study.sqlite: replications "
                           "per_point 2, now per_point 3"),
            std::string::npos)
      << other.err;
  // A part run without its --part, and a whole store run as a part.
  EXPECT_NE(Dorov({"study", "run", "s.toml", "part1"}).err.find("run it with --part 1/3"),
            std::string::npos);
  // A store that holds the whole study cannot be turned into a part by running it again with
  // --part.
  EXPECT_NE(
      Dorov({"study", "run", "s.toml", "whole", "--part", "1/3"}).err.find("holds the whole study"),
      std::string::npos);
}

// A point stops at the first look (at_least, then half as many again, up to at_most) where
// every interval is narrow enough, and the store says why.
TEST_F(StudyRun, AdaptivePointsStopWhereTheirIntervalsAreNarrowEnough) {
  // The third line of the replications is the ceiling: a point whose intervals never get narrow
  // enough ends at 9 and not later.
  testsupport::WriteAll(directory / "s.toml",
                        SmallStudy("kind = \"lhs\"\npoints = 4",
                                   "until_half_width = 0.45\nat_least = 4\nat_most = 9"));
  const testsupport::ProgramRun run = Dorov({"study", "run", "s.toml", "out"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Each row holds the replications claimed, the reason, the experiments really stored and whether
  // the widest side of an interval is within 0.45. Both sides of the share are measured because a
  // Wilson interval is not centred on it. The inner max compares two values, the outer one runs
  // over the rows.
  const std::vector<std::string> statuses =
      Rows(Store("out"),
           "SELECT s.replications, s.reason, (SELECT count(*) FROM experiments e WHERE "
           "e.point = s.point), (SELECT max(max(share - low, high - share)) FROM odds o "
           "WHERE o.point = s.point) <= 0.45 FROM point_status s ORDER BY point");
  ASSERT_EQ(statuses.size(), 4u);
  for (const std::string& status : statuses) {
    const std::string replications = status.substr(0, status.find('|'));
    // Two forms are allowed. "4|half_width|4|1" is a point that stopped because its intervals were
    // narrow enough, and "9|at_most|9|0" one that reached the ceiling with an interval still too
    // wide. In both the claimed and the stored numbers must agree.
    EXPECT_TRUE(status == replications + "|half_width|" + replications + "|1" ||
                status == "9|at_most|9|0")
        << status;
    EXPECT_TRUE(replications == "4" || replications == "8" || replications == "9") << status;
  }
}

TEST_F(StudyRun, PlanCountsTheExperimentsAndChecksEveryValueAsSetDoes) {
  // Eight base points and two parameters make 8 * 4 = 32 points, and 50 replications of each make
  // the 1600 experiments expected below.
  testsupport::WriteAll(directory / "s.toml",
                        SmallStudy("kind = \"sobol\"\npoints = 8", "per_point = 50"));
  const testsupport::ProgramRun plan = Dorov({"study", "plan", "s.toml"});
  ASSERT_EQ(plan.status, 0) << plan.err;
  EXPECT_NE(plan.out.find("design: sobol, 32 points\n"), std::string::npos) << plan.out;
  EXPECT_NE(plan.out.find("experiments: 1600\n"), std::string::npos) << plan.out;
  EXPECT_NE(plan.out.find("estimated CPU time: "), std::string::npos) << plan.out;

  std::string wrong = SmallStudy("kind = \"lhs\"\npoints = 3", "per_point = 1");
  // The 17 characters replaced are the whole of "levels = [60, 90]". The new upper level is a
  // number the study file accepts, but the scenario refuses it when the value is set.
  wrong.replace(wrong.find("levels = [60, 90]"), 17, "levels = [60, 20000000]");
  testsupport::WriteAll(directory / "w.toml", wrong);
  // With three points a Latin hypercube puts one in the top third of the range, which belongs to
  // the second of the two levels, so the bad value is sure to be used.
  const testsupport::ProgramRun refused = Dorov({"study", "plan", "w.toml"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("w.toml:11: parameter \"years.end\" at point "), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("--set years.end=20000000: the years 0 to 20000000 never end"),
            std::string::npos)
      << refused.err;
  // A study subcommand that is not one is a wrong command line.
  EXPECT_EQ(Dorov({"study", "plot"}).status, 2);
}

}  // namespace
