// The odds of a batch: Wilson score intervals, counting one or more results tables, and the
// report as text, CSV and JSON, the last two read back by Python's own readers.
#include "dorov/study/odds.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dorov/study/results.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// Swapping successes and failures must mirror the interval, and the table holds such pairs: 0 of
// 10 ends at 0.2775328 and 10 of 10 starts at 1 - 0.2775328 = 0.7224672; 1 and 999 of 1000 mirror
// each other likewise. No trials at all must give the whole range from 0 to 1 instead of a
// division by zero.
TEST(WilsonInterval, KnownCases) {
  struct Case {
    unsigned long successes, trials;
    double low, high;
  };
  // Published values of the 95 % Wilson score interval.
  const std::vector<Case> cases = {
      {0, 10, 0.0, 0.2775328},
      {10, 10, 0.7224672, 1.0},
      {5, 10, 0.2365931, 0.7634069},
      {1, 1000, 0.0001765, 0.0056426},
      {1, 1, 0.2065493, 1.0},
      {999, 1000, 0.9943574, 0.9998235},
      {0, 0, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    const dorov::ShareInterval interval = dorov::WilsonInterval(c.successes, c.trials);
    // The expected limits are written to seven decimals, so half a unit of the last one, 5e-8, is
    // the closest they can be compared.
    EXPECT_NEAR(interval.low, c.low, 5e-8) << c.successes << " of " << c.trials;
    EXPECT_NEAR(interval.high, c.high, 5e-8) << c.successes << " of " << c.trials;
    EXPECT_LE(interval.low, interval.high);
  }
  // At the ends the limits are exact, not a rounding error away.
  EXPECT_EQ(dorov::WilsonInterval(0, 10).low, 0.0);
  EXPECT_EQ(dorov::WilsonInterval(10, 10).high, 1.0);
  EXPECT_EQ(dorov::WilsonInterval(7, 7).high, 1.0);
}

// Fills in the ethnos names and nothing else, which is all that EmptyOdds is given to work with
// here. Ethnos number n in a results table is the n-th name, counted from 1, since 0 stands for no
// ethnos.
dorov::Scenario WithEthnoses(std::vector<std::string> names) {
  dorov::Scenario scenario;
  for (std::string& name : names) scenario.Ethnoses.push_back({std::move(name)});
  return scenario;
}

// Builds a table in memory: results[city][experiment] is the number of the ethnos holding the
// city, 0 for none. The number of experiments comes from the first city's row, and the rows are
// not checked for equal length, so a test can pass a shorter one on purpose.
dorov::ResultsTable Table(std::vector<std::string> names,
                          std::vector<std::vector<std::optional<unsigned>>> results) {
  dorov::ResultsTable table;
  table.names = std::move(names);
  // Has to come before the move below, which takes the rows away from the parameter.
  table.experiments = results.empty() ? 0 : results[0].size();
  table.results = std::move(results);
  return table;
}

// City A gets 1, 1, 0 from the first table and 2, 9 from the second: one none, two North, one
// South, and the 9, beyond the two ethnoses, as other. City B gets 2, 0, 2 and then 2 and a
// missing value, which counts as other too: one none, three South, one other.
TEST(Odds, SeveralTablesCountTogether) {
  const dorov::Scenario scenario = WithEthnoses({"North", "South"});
  dorov::OddsTable odds = dorov::EmptyOdds(scenario);
  ASSERT_TRUE(
      dorov::AddTableToOdds(odds, Table({"A", "B"}, {{1, 1, 0}, {2, 0, 2}}), "one.out").ok());
  ASSERT_TRUE(
      dorov::AddTableToOdds(odds, Table({"A", "B"}, {{2, 9}, {2, std::nullopt}}), "two.out").ok());
  EXPECT_EQ(odds.experiments, 5u);
  ASSERT_EQ(odds.cities.size(), 2u);
  // Per outcome: none, North, South, other.
  EXPECT_EQ(odds.cities[0].counts, (std::vector<unsigned long>{1, 2, 1, 1}));
  EXPECT_EQ(odds.cities[1].counts, (std::vector<unsigned long>{1, 0, 3, 1}));
  EXPECT_TRUE(odds.anyOther);
  // The entries are indexes into counts, where none comes first; a report shows the ethnoses
  // first, then none, then other.
  EXPECT_EQ(dorov::ReportOrder(odds), (std::vector<std::size_t>{1, 2, 0, 3}));

  // A table of other cities is refused and counts nothing.
  const auto problem = dorov::AddTableToOdds(odds, Table({"A", "C"}, {{1}, {1}}), "three.out");
  ASSERT_FALSE(problem.ok());
  EXPECT_EQ(problem.problem().message,
            "results table three.out: city 2 is 'C', not 'B' as in the tables before it");
  EXPECT_FALSE(dorov::AddTableToOdds(odds, Table({"A"}, {{1}}), "four.out").ok());
  // City A matched in the refused tables, so an unchanged count for it shows that the names are
  // compared before anything is added.
  EXPECT_EQ(odds.experiments, 5u);
  EXPECT_EQ(odds.cities[0].counts, (std::vector<unsigned long>{1, 2, 1, 1}));
}

TEST(Odds, TextShowsSharesAndIntervalsInColumns) {
  dorov::OddsTable odds = dorov::EmptyOdds(WithEthnoses({"North", "\x9E\xA3"}));  // Юг
  ASSERT_TRUE(
      dorov::AddTableToOdds(
          odds, Table({"Capital", "Harbour town"}, {{1, 1, 1, 1, 1, 2, 2, 2, 2, 2}, {}}), "t.out")
          .ok());
  // The second city's row was passed empty while the first one set 10 experiments; the tally
  // written here adds up to those 10.
  odds.cities[1].counts = {10, 0, 0, 0};  // the second city never held
  // The limits are rounded outwards, so the printed range never is narrower than the computed one:
  // 5 of 10 gives 23.66 to 76.34, printed as 23-77 and not 24-76. The second name must line up by
  // characters, as its Cyrillic letters take more than one byte each in UTF-8.
  EXPECT_EQ(dorov::OddsText(odds),
            "share in % of 10 experiments; below it the 95 % Wilson score interval\n"
            "city           North      Юг    none\n"
            "Capital         50.0    50.0     0.0\n"
            "               23-77   23-77    0-28\n"
            "Harbour town     0.0     0.0   100.0\n"
            "                0-28    0-28  72-100\n");

  // Six ethnoses, long names and a long city name stay within 80 columns.
  dorov::OddsTable wide = dorov::EmptyOdds(WithEthnoses(
      {"Velarsians", "Borvanians", "Kessarites", "Lumenians", "Nordalians", "Ilvarians"}));
  const std::string longName = "Saint Petersburg on the Neva";
  ASSERT_TRUE(
      dorov::AddTableToOdds(wide, Table({"Rome", longName}, {{1, 2, 0}, {6, 6, 0}}), "w").ok());
  const std::string text = dorov::OddsText(wide);
  std::istringstream lines(text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    // size() counts bytes, which equals columns here because these names are plain ASCII.
    EXPECT_LE(line.size(), 80u) << line;
    ++count;
  }
  EXPECT_EQ(count, 2 + 2 + 3);  // heading, columns, Rome, the long name on its own line
  // The newlines on both sides require the name to stand alone, with its shares starting on the
  // next line.
  EXPECT_NE(text.find("\n" + longName + "\n"), std::string::npos) << text;
  EXPECT_NE(
      text.find("\nRome                33.3    33.3     0.0     0.0     0.0     0.0    33.3\n"),
      std::string::npos)
      << text;
}

// Reads a CSV or JSON report with Python's csv and json modules and prints one line per
// row: city|ethnos|count|experiments|share|low|high, missing numbers as "-".
const char* const kReader = R"(import csv, json, sys
kind, path = sys.argv[1], sys.argv[2]
with open(path, newline='', encoding='utf-8') as f:
    rows = list(csv.DictReader(f)) if kind == 'csv' else json.load(f)
for r in rows:
    def num(key):
        v = r[key]
        return '-' if v in ('', None) else '%.6f' % float(v)
    print('|'.join([r['city'], r['ethnos'], str(int(r['count'])), str(int(r['experiments'])),
                    num('share'), num('low'), num('high')]))
)";

// Runs kReader on a report and returns the rows it prints. The directory carries the process id,
// so test processes running side by side do not overwrite each other's files. The kind goes into
// the command unquoted and must be a plain word; the script takes anything but csv as JSON.
std::string ReadBack(const std::string& kind, const std::string& report) {
  const fs::path dir = fs::temp_directory_path() / ("dorov-odds-" + std::to_string(getpid()));
  fs::create_directories(dir);
  testsupport::WriteAll(dir / "reader.py", kReader);
  testsupport::WriteAll(dir / "report", report);
  const std::string command = "python3 '" + (dir / "reader.py").string() + "' " + kind + " '" +
                              (dir / "report").string() + "' > '" + (dir / "rows").string() + "'";
  const int status = std::system(command.c_str());
  // Read before the directory is removed, and even after a failed run, whose status is looked at
  // last.
  const std::string rows = testsupport::ReadAll(dir / "rows");
  fs::remove_all(dir);
  // A failure comes back as text, so the caller's comparison with the expected rows fails and
  // shows the status.
  return status == 0 ? rows : "python3 failed with " + std::to_string(status);
}

TEST(Odds, CsvAndJsonReadBackByIndependentReaders) {
  // Names that need quoting in CSV and escaping in JSON, one in code page 866.
  dorov::OddsTable odds =
      dorov::EmptyOdds(WithEthnoses({"Say \"hi\", all", "\x8C\xAE\xE0\xEF\xAA\xA8"}));  // Моряки
  ASSERT_TRUE(dorov::AddTableToOdds(
                  odds, Table({"Port, Old", "Back\\slash"}, {{1, 2, 2, 0}, {2, 2, 2, 2}}), "t.out")
                  .ok());
  // Builds a line as kReader prints it, for 4 experiments. The limits come from WilsonInterval
  // itself, so this test is about the numbers and names surviving the format; the values are
  // checked in the WilsonInterval test.
  auto row = [](const std::string& city, const std::string& ethnos, unsigned long count) {
    const dorov::ShareInterval interval = dorov::WilsonInterval(count, 4);
    char numbers[80];
    std::snprintf(numbers, sizeof numbers, "|%lu|4|%.6f|%.6f|%.6f\n", count, count / 4.0,
                  interval.low, interval.high);
    return city + "|" + ethnos + numbers;
  };
  // Port, Old has results 1, 2, 2, 0, hence counts 1, 2 and 1; Back\slash has 2 four times, hence
  // 0, 4 and 0. Outcomes that never occurred keep their row, but no row for other is expected, as
  // no result falls outside the two ethnoses.
  const std::string expected = row("Port, Old", "Say \"hi\", all", 1) +
                               row("Port, Old", "Моряки", 2) + row("Port, Old", "none", 1) +
                               row("Back\\slash", "Say \"hi\", all", 0) +
                               row("Back\\slash", "Моряки", 4) + row("Back\\slash", "none", 0);
  EXPECT_EQ(ReadBack("csv", dorov::OddsCsv(odds)), expected);
  EXPECT_EQ(ReadBack("json", dorov::OddsJson(odds)), expected);

  // With no experiments the shares are missing, not made up.
  dorov::OddsTable none = dorov::EmptyOdds(WithEthnoses({"E"}));
  // One city with an empty row makes the number of experiments 0.
  ASSERT_TRUE(dorov::AddTableToOdds(none, Table({"C"}, {{}}), "e.out").ok());
  const std::string missing = "C|E|0|0|-|-|-\nC|none|0|0|-|-|-\n";
  // The script prints an empty field or a null as "-" but fails on an absent key, so the columns
  // must be there even when they have no value.
  EXPECT_EQ(ReadBack("csv", dorov::OddsCsv(none)), missing);
  EXPECT_EQ(ReadBack("json", dorov::OddsJson(none)), missing);
}

// ---- The command -------------------------------------------------------------------------

class SummaryCommand : public testsupport::ScratchDirectoryTest {
 protected:
  // The base class goes first because the files below are written into dir_. Each column is one
  // experiment, with North's holder and then South's, and each call adds a column to the file.
  // Over a.out and b.out together North has 1, 1, 2, 1 and South 2, 0, 2, 1, which gives the 3, 1,
  // 0 and 1, 2, 1 that the tests expect.
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    testsupport::WriteAll(dir_ / "s.ter",
                          "English\r\ncomm.pcx\r\n16 40 0.0 1.0\r\nland.pcx\r\n100 60\r\nsquare\r\n"
                          "5 5\r\nQuick Method\r\n0 300 10\r\nLandscapes:\r\nPlain\r\n2 2 1.0\r\n"
                          "Ethnoses:\r\nFirst\r\n0 0 99 59 1 0 1.0\r\nSecond\r\n0 0 99 59 1 0 "
                          "1.0\r\nCities:\r\nNorth\r\n1 1\r\nSouth\r\n3 8\r\n");
    scenario_.Cities = {{"North", 1, 1}, {"South", 3, 8}};
    for (const std::vector<std::uint8_t>& column :
         std::vector<std::vector<std::uint8_t>>{{1, 2}, {1, 0}, {2, 2}})
      ASSERT_TRUE(dorov::WriteResultsColumn((dir_ / "a.out").string(), scenario_, column).ok());
    ASSERT_TRUE(dorov::WriteResultsColumn((dir_ / "b.out").string(), scenario_, {1, 1}).ok());
  }
  // Carries just the cities, in the order of s.ter, for writing tables; the program takes the
  // ethnos names from s.ter.
  dorov::Scenario scenario_;
};

TEST_F(SummaryCommand, CountsTablesTogetherInEveryFormat) {
  const auto text = Run({"--summary", "s.ter", "a.out", "b.out"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "results table a.out + b.out: 4 experiments, 2 cities\n"
            "city   First  Second   none\n"
            "North      3       1      0\n"
            "South      1       2      1\n"
            "\n"
            "share in % of 4 experiments; below it the 95 % Wilson score interval\n"
            "city    First  Second    none\n"
            "North    75.0    25.0     0.0\n"
            "        30-96    4-70    0-49\n"
            "South    25.0    50.0    25.0\n"
            "         4-70   15-85    4-70\n");

  const auto csv = Run({"--summary", "--format", "csv", "s.ter", "a.out", "b.out"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // The header with its line end fills positions 0 to 45, so a search from 50 skips its newline
  // and finds the one that ends the first data row.
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n', 50) + 1),
            "city,ethnos,count,experiments,share,low,high\r\n"
            "North,First,3,4,0.750000,0.300642,0.954413\r\n");
  // Also covers the spelling with an equals sign and the option standing before --summary.
  const auto json = Run({"--format=json", "--summary", "s.ter", "b.out"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(ReadBack("json", json.out),
            "North|First|1|1|1.000000|0.206549|1.000000\n"
            "North|Second|0|1|0.000000|0.000000|0.793451\n"
            "North|none|0|1|0.000000|0.000000|0.793451\n"
            "South|First|1|1|1.000000|0.206549|1.000000\n"
            "South|Second|0|1|0.000000|0.000000|0.793451\n"
            "South|none|0|1|0.000000|0.000000|0.793451\n");

  // The default table is the scenario's.
  fs::copy_file(dir_ / "b.out", dir_ / "s.out");
  // With no table named, the program has to find s.out from the name s.ter, hence the copy.
  const auto byDefault = Run({"--summary", "--format", "json", "s.ter"});
  EXPECT_EQ(byDefault.out, json.out);
}

TEST_F(SummaryCommand, LongTablesReadALineAtATimeCountAsOneTableOfAllTheirColumns) {
  // City lines of 200,000 and 140,002 bytes, longer than any one read, with every field
  // value ("10" too) falling across the reads' ends somewhere.
  std::vector<std::vector<std::uint8_t>> columns;
  // Laid out as city * 4 + outcome, in the order of the report's rows, unlike OddsTable's counts,
  // which start with none.
  std::vector<unsigned long> tally(2 * 4, 0);  // per city: First, Second, none, other
  // Maps 0 to none (2), 1 and 2 to the two ethnoses (0 and 1), and anything higher to other (3).
  const auto outcome = [](unsigned value) { return value == 0 ? 2u : value <= 2 ? value - 1 : 3u; };
  for (unsigned k = 0; k < 170001; ++k) {
    // As 7 and 11 share no factor, North runs through all values from 0 to 10 every 11
    // experiments: 3, 10, 6, 2 and so on. South takes only 0, 1 and 2, so its count of other stays
    // 0, yet its row is expected because North has others.
    const std::vector<std::uint8_t> column{static_cast<std::uint8_t>((7 * k + 3) % 11),
                                           static_cast<std::uint8_t>(k % 3)};
    ++tally[outcome(column[0])];
    ++tally[4 + outcome(column[1])];
    columns.push_back(column);
  }
  // Writes the experiments from "from" up to but not including "to". A failed ASSERT leaves just
  // this lambda, not the test.
  const auto write = [&](const std::string& name, std::size_t from, std::size_t to) {
    ASSERT_TRUE(dorov::WriteResultsColumns((dir_ / name).string(), scenario_,
                                           {columns.begin() + from, columns.begin() + to})
                    .ok());
  };
  write("p.out", 0, 100000);
  // Continues exactly where p.out stops, so the two files hold the same columns as all.out, none
  // twice.
  write("q.out", 100000, columns.size());
  write("all.out", 0, columns.size());

  const auto csv = Run({"--summary", "--format", "csv", "s.ter", "p.out", "q.out"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::vector<std::string> expected{"city,ethnos,count,experiments"}, rows;
  for (std::size_t row = 0; row < tally.size(); ++row) {
    static const char* const ethnoses[] = {"First", "Second", "none", "other"};
    expected.push_back(std::string(row < 4 ? "North," : "South,") + ethnoses[row % 4] + "," +
                       std::to_string(tally[row]) + ",170001");
  }
  std::istringstream lines(csv.out);
  for (std::string line; std::getline(lines, line);) {
    std::size_t end = 0;
    // Moves end to the fourth comma, so that the row keeps city, ethnos, count and experiments.
    // The first search starts at 0 and later ones just past the comma found; for "North,First,"
    // they stop at 5 and then 11. A line with too few commas leaves end at npos and is kept whole,
    // which shows up in the comparison.
    for (int comma = 0; comma < 4 && end != std::string::npos; ++comma)
      end = line.find(',', end + (comma > 0));
    rows.push_back(line.substr(0, end));
  }
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(Run({"--summary", "--format", "csv", "s.ter", "all.out"}).out, csv.out);
  EXPECT_EQ(Run({"--summary", "--format", "json", "s.ter", "p.out", "q.out"}).out,
            Run({"--summary", "--format", "json", "s.ter", "all.out"}).out);
  const auto text = Run({"--summary", "s.ter", "p.out", "q.out"});
  const auto one = Run({"--summary", "s.ter", "all.out"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("results table p.out + q.out: 170001 experiments, 2 cities\n", 0), 0u)
      << text.out;
  // The first line names the files and so differs; everything from its newline on must be equal.
  EXPECT_EQ(text.out.substr(text.out.find('\n')), one.out.substr(one.out.find('\n')));

  // A table of other cities that is damaged further on is refused for the damage: a table
  // is checked to its end before its cities are compared.
  std::string damaged = testsupport::ReadAll(dir_ / "a.out");
  // Gives the table both faults at once, a different first city and an unreadable first field for
  // South, so the message tells which check came first.
  damaged.replace(damaged.find("North"), 5, "Nord");
  damaged.replace(damaged.rfind(" 2 0 2"), 2, " x");
  testsupport::WriteAll(dir_ / "d.out", damaged);
  const auto refused = Run({"--summary", "s.ter", "a.out", "d.out"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("dorov: results table d.out is damaged: line 8: field 1:", 0), 0u)
      << refused.err;
  // The sound a.out was given first, yet no part of a report may be printed once a later table is
  // refused.
  EXPECT_EQ(refused.out, "");
}

TEST_F(SummaryCommand, WrongTablesAndFormatsAreRefused) {
  dorov::Scenario others;
  others.Cities = {{"North", 1, 1}, {"East", 3, 8}};
  ASSERT_TRUE(dorov::WriteResultsColumn((dir_ / "c.out").string(), others, {1, 1}).ok());
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  // A table that cannot be used ends with status 1, a wrong use of the options with status 2.
  const std::vector<Case> cases = {
      {{"--summary", "s.ter", "a.out", "c.out"},
       1,
       "dorov: results table c.out: city 2 is 'East', not 'South' as in the tables before it\n"},
      {{"--summary", "s.ter", "a.out", "missing.out"},
       1,
       "dorov: results table missing.out does not exist"},
      {{"--summary", "--format", "xml", "s.ter"}, 2, "dorov: --format takes text, csv or json"},
      {{"--format", "csv", "s.ter"}, 2, "dorov: --format is an option of --summary"},
  };
  for (const Case& c : cases) {
    const auto run = Run(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments.back();
    // rfind from position 0 can match at the very start alone, so each message is compared as a
    // prefix and may go on after it.
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_EQ(run.out, "") << c.arguments.back();
  }
}

}  // namespace
