/*
 * These tests fix, byte by byte, how columns of results are added to a table file, read back and
 * summed up. Most write a table, add one or more columns and compare the whole file, then list the
 * directory to see that no helper file remains. Refused tables have to keep their bytes and give a
 * message naming the file. The second half stops writers before they finish, so that their columns
 * wait in a journal beside the table, and checks that the next reader folds each column in once
 * and in order.
 */
#include "dorov/study/results.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dorov/study/summary.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

// The header words as the table stores them (code page 866).
const std::string kCities = "\xA3\xAE\xE0\xAE\xA4\xAE\xA2";
// The words are spelled as byte escapes so that the encoding of this source file has no part in
// the comparison.
const std::string kExperiments = "\xED\xAA\xE1\xAF\xA5\xE0\xA8\xAC\xA5\xAD\xE2\xAE\xA2";

// The tests of the table need just the names and number of the cities, so all of them are put at
// position 0, 0.
dorov::Scenario WithCities(const std::vector<std::string>& names) {
  dorov::Scenario scenario;
  for (const std::string& name : names) scenario.Cities.push_back({name, 0, 0});
  return scenario;
}

using testsupport::Entries;
using testsupport::ReadAll;
using testsupport::WriteAll;

class ResultsTable : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = testsupport::MakeTemporaryDirectory("dorov-results");
    ASSERT_FALSE(directory_.empty());
  }
  void TearDown() override { fs::remove_all(directory_); }
  // This gives a name and creates nothing, so a test starts without a table unless it writes one.
  std::string Table() const { return (directory_ / "euro.out").string(); }

  fs::path directory_;
};

TEST_F(ResultsTable, CreatedThenExtendedTwiceGivesTheDocumentedShape) {
  const dorov::Scenario scenario = WithCities({"Capital", "Port"});
  // A city's number goes into a field of two characters, and the number of experiments into one of
  // four. A new table has the number of cities in three characters.
  ASSERT_TRUE(dorov::WriteResultsColumn(Table(), scenario, {1, 0}));
  EXPECT_EQ(ReadAll(Table()),
            kCities + "\r\n  2\r\n" + kExperiments + "\r\n   1\r\nCapital\r\n 1\r\nPort\r\n 0\r\n");
  // Extending rewrites the header as well: the number of cities shrinks from three characters to
  // two, which is why the expected text below differs from the first in more than its columns.
  ASSERT_TRUE(dorov::WriteResultsColumn(Table(), scenario, {2, 2}));
  ASSERT_TRUE(dorov::WriteResultsColumn(Table(), scenario, {1, 2}));
  EXPECT_EQ(ReadAll(Table()), kCities + "\r\n 2\r\n" + kExperiments +
                                  "\r\n   3\r\nCapital\r\n 1 2 1\r\nPort\r\n 0 2 2\r\n");
  // The table has to be the one file left, with no journal or temporary file beside it.
  EXPECT_EQ(Entries(directory_), std::vector<std::string>{"euro.out"});
}

// A parallel batch writes the columns of several experiments at once.
TEST_F(ResultsTable, SeveralColumnsInOneWriteLeaveTheBytesOfOneWriteEach) {
  const dorov::Scenario scenario = WithCities({"Capital", "Port", "Fort"});
  // The last column holds a 12, which takes up its whole field and so leaves no blank before it.
  const std::vector<std::vector<std::uint8_t>> columns = {{1, 0, 3}, {2, 2, 0}, {1, 2, 12}};
  const std::string each = (directory_ / "each.out").string();
  for (const std::vector<std::uint8_t>& column : columns)
    ASSERT_TRUE(dorov::WriteResultsColumn(each, scenario, column));
  // From no table, and onto a table that holds the first column.
  ASSERT_TRUE(dorov::WriteResultsColumns(Table(), scenario, columns));
  // Equal bytes include the header: three columns written into a new table at once must leave the
  // narrower number of cities that extending leaves, not the wide one of a table with a single
  // column.
  EXPECT_EQ(ReadAll(Table()), ReadAll(each));
  const std::string onto = (directory_ / "onto.out").string();
  ASSERT_TRUE(dorov::WriteResultsColumn(onto, scenario, columns[0]));
  ASSERT_TRUE(dorov::WriteResultsColumns(onto, scenario, {columns[1], columns[2]}));
  EXPECT_EQ(ReadAll(onto), ReadAll(each));
  // A table of other cities is refused whole.
  const std::string before = ReadAll(Table());
  // Each column fits the one city of the scenario given, so the refusal comes from the three
  // cities in the table.
  EXPECT_FALSE(dorov::WriteResultsColumns(Table(), WithCities({"A"}), {{1}, {2}}));
  EXPECT_EQ(ReadAll(Table()), before);
}

// A result line of `count` experiments that ethnos 1 won.
std::string Ones(int count) {
  std::string row;
  for (int k = 0; k < count; ++k) row += " 1";
  return row;
}

TEST_F(ResultsTable, ExtendsOldTablesAsTheyAre) {
  struct Case {
    const char* what;
    std::vector<std::string> cities;
    std::string old;
    std::vector<std::uint8_t> column;
    std::string expected;
  };
  const std::string head = kCities + "\r\n";
  // In the first case a 10 follows a 1 as 110, since the fields are split by width and not by
  // blanks. Ends of line become CR LF, and text after the last city is dropped. The names in the
  // file stay even where the scenario has others.
  const Case cases[] = {
      {"names are copied, not compared; ten fills its field",
       {"Capital", "Port"},
       head + " 2\r\n" + kExperiments + "\r\n   1\r\nRome\r\n 1\r\nOstia\r\n 0\r\n",
       {10, 3},
       head + " 2\r\n" + kExperiments + "\r\n   2\r\nRome\r\n 110\r\nOstia\r\n 0 3\r\n"},
      {"no cities: the header only, the count still grows",
       {},
       head + "  0\r\n" + kExperiments + "\r\n   7\r\n",
       {},
       head + " 0\r\n" + kExperiments + "\r\n   8\r\n"},
      {"LF line ends and lines after the last city",
       {"A"},
       kCities + "\n 1\n" + kExperiments + "\n   2\nA\n 4 4\nleft over\n",
       {5},
       head + " 1\r\n" + kExperiments + "\r\n   3\r\nA\r\n 4 4 5\r\n"},
      {"lines missing at the end of a table of no experiments read as empty",
       {"A", "B"},
       head + "  2\r\n" + kExperiments + "\r\n   0\r\nA\r\n\r\n",
       {2, 0},
       head + " 2\r\n" + kExperiments + "\r\n   1\r\nA\r\n 2\r\n\r\n 0\r\n"},
      {"a city count beyond two characters and a 5-digit experiment count are whole",
       std::vector<std::string>(100, "C"),
       [&] {
         // The step from 9999 to 10000 makes the number of experiments outgrow its four
         // characters, and 100 cities do the same to the two of the header. Both have to be
         // written in full, not cut to the width.
         std::string t = head + "100\r\n" + kExperiments + "\r\n9999\r\n";
         for (int c = 0; c < 100; ++c) t += "C\r\n" + Ones(9999) + "\r\n";
         return t;
       }(),
       std::vector<std::uint8_t>(100, 0),
       [&] {
         std::string t = head + "100\r\n" + kExperiments + "\r\n10000\r\n";
         for (int c = 0; c < 100; ++c) t += "C\r\n" + Ones(9999) + " 0\r\n";
         return t;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(Table(), c.old);
    ASSERT_TRUE(dorov::WriteResultsColumn(Table(), WithCities(c.cities), c.column));
    EXPECT_EQ(ReadAll(Table()), c.expected);
    EXPECT_EQ(Entries(directory_), std::vector<std::string>{"euro.out"});
  }
}

TEST_F(ResultsTable, ForeignTableStopsWithTheFileNamedAndLeavesEverythingAsItWas) {
  struct Case {
    std::string old;
    std::string mentioned;
  };
  // The tables hold one city where the header promises 13 or 12. That is enough, as each case is
  // refused in the first four lines.
  const std::string rest = "A\r\n 1\r\n";
  const Case cases[] = {
      {"English\r\nrelief.pcx\r\n", "line 1"},
      {kCities + " \r\n 13\r\n" + kExperiments + "\r\n   1\r\n" + rest, "line 1"},
      {kCities + "\r\n 12\r\n" + kExperiments + "\r\n   1\r\n" + rest, "line 2 gives 12 cities"},
      {kCities + "\r\n x\r\n" + kExperiments + "\r\n   1\r\n" + rest, "line 2"},
      {kCities + "\r\n 13\r\nexperiments\r\n   1\r\n" + rest, "line 3"},
      {kCities + "\r\n 13\r\n" + kExperiments + "\r\n  -1\r\n" + rest, "line 4"},
      {"", "line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old);
    WriteAll(Table(), c.old);
    // The scenario has 13 cities to agree with the header of most cases, so that each is refused
    // for the line it names and not for the number of cities. A file that exists but is empty is
    // refused too, not treated as a missing table.
    const base::Status written = dorov::WriteResultsColumn(
        Table(), WithCities(std::vector<std::string>(13, "A")), std::vector<std::uint8_t>(13, 1));
    // A status has a problem to ask for when it converts to false, so the message is examined in
    // the other branch.
    if (written) {
      ADD_FAILURE() << "the table was accepted";
    } else {
      const base::Problem& problem = written.problem();
      EXPECT_EQ(problem.status, 1);
      EXPECT_NE(problem.message.find(Table()), std::string::npos) << problem.message;
      EXPECT_NE(problem.message.find(c.mentioned), std::string::npos) << problem.message;
    }
    EXPECT_EQ(ReadAll(Table()), c.old);
    EXPECT_EQ(Entries(directory_), std::vector<std::string>{"euro.out"});
  }
}

TEST_F(ResultsTable, ColumnsBeyondATableOfAThousandExperimentsAreAppendedWhole) {
  std::string old = kCities + "\r\n 2\r\n" + kExperiments + "\r\n1000\r\n";
  std::string first, second;
  for (int k = 0; k < 1000; ++k) {
    // Even places hold a 10 and odd ones a 1, each two characters wide, so the row starts as 10
    // 110 1. A reader that split it at blanks would find the wrong number of results.
    first += k % 2 ? " 1" : "10";
    second += " 0";
  }
  old += "Capital\r\n" + first + "\r\nPort\r\n" + second + "\r\n";
  WriteAll(Table(), old);
  const dorov::Scenario scenario = WithCities({"Capital", "Port"});
  ASSERT_TRUE(dorov::WriteResultsColumn(Table(), scenario, {7, 3}));
  // The second 10 lands right after the 3 of the column before, which gives 310 at the end of the
  // row for the port.
  ASSERT_TRUE(dorov::WriteResultsColumn(Table(), scenario, {8, 10}));
  EXPECT_EQ(ReadAll(Table()), kCities + "\r\n 2\r\n" + kExperiments + "\r\n1002\r\nCapital\r\n" +
                                  first + " 7 8\r\nPort\r\n" + second + " 310\r\n");
}

TEST_F(ResultsTable, TableElsewhereKeepsItsPermissionsAndLeavesNoTemporary) {
  const fs::path elsewhere = directory_ / "runs" / "europe";
  fs::create_directories(elsewhere);
  const std::string table = (elsewhere / "asia.out").string();
  const dorov::Scenario scenario = WithCities({"A"});
  ASSERT_TRUE(dorov::WriteResultsColumn(table, scenario, {1}));
  // The permissions are set to something other than what a new file usually gets. As the new table
  // is renamed over the old one, they have to be carried over on purpose.
  ASSERT_EQ(chmod(table.c_str(), 0640), 0);
  ASSERT_TRUE(dorov::WriteResultsColumn(table, scenario, {2}));
  EXPECT_EQ(ReadAll(table), kCities + "\r\n 1\r\n" + kExperiments + "\r\n   2\r\nA\r\n 1 2\r\n");
  EXPECT_EQ(fs::status(table).permissions(), fs::perms(0640));
  EXPECT_EQ(Entries(elsewhere), std::vector<std::string>{"asia.out"});
  // The directory above is checked as well, so a temporary file put outside the table's own
  // directory would be noticed.
  EXPECT_EQ(Entries(directory_), std::vector<std::string>{"runs"});
}

TEST_F(ResultsTable, FileFailureIsReportedWithTheOperation) {
  const std::string table = (directory_ / "missing" / "euro.out").string();
  const base::Status written = dorov::WriteResultsColumn(table, WithCities({"A"}), {1});
  if (written) {
    ADD_FAILURE() << "no failure reported";
  } else {
    EXPECT_EQ(written.problem().status, 1);
    // The message has to begin with the operation and the full name, and the missing directory
    // must not be created along the way.
    EXPECT_EQ(written.problem().message.rfind("Create : " + table, 0), 0u)
        << written.problem().message;
  }
  EXPECT_TRUE(Entries(directory_).empty());
}

TEST_F(ResultsTable, ReadBackAndSummedUpPerCity) {
  dorov::Scenario scenario = WithCities({"Capital", "Port"});
  scenario.Ethnoses.resize(2);
  scenario.Ethnoses[0].Name = "First";
  // The name is stored in code page 866, as a scenario has it, while the summary below is expected
  // in UTF-8.
  scenario.Ethnoses[1].Name = "\x82\xE2\xAE\xE0\xAE\xA9";  // Второй
  ASSERT_TRUE(dorov::WriteResultsColumn(Table(), scenario, {1, 0}));
  ASSERT_TRUE(dorov::WriteResultsColumn(Table(), scenario, {2, 2}));
  ASSERT_TRUE(dorov::WriteResultsColumn(Table(), scenario, {1, 7}));  // 7 names no ethnos here
  const dorov::ResultsTable table = dorov::ReadResultsTable(Table(), scenario).value();
  EXPECT_EQ(table.experiments, 3u);
  EXPECT_EQ(table.names, (std::vector<std::string>{"Capital", "Port"}));
  using Row = std::vector<std::optional<unsigned>>;
  EXPECT_EQ(table.results, (std::vector<Row>{{1, 2, 1}, {0, 2, 7}}));
  // Port had nobody, the second ethnos and the unknown number 7, one each under none, the second
  // name and other. The Cyrillic heading is six letters but twelve bytes in UTF-8, so the columns
  // line up only if the width is counted in letters.
  EXPECT_EQ(dorov::SummaryText(scenario, table, "t.out"),
            "results table t.out: 3 experiments, 2 cities\n"
            "city     First  Второй   none  other\n"
            "Capital      2       1      0      0\n"
            "Port         0       1      1      1\n");

  // A table of other cities is refused as it is when a column is added.
  EXPECT_FALSE(dorov::ReadResultsTable(Table(), WithCities({"Capital"})));
  EXPECT_FALSE(dorov::ReadResultsTable((directory_ / "none.out").string(), scenario));
}

}  // namespace

// ---- The journal beside the table -----------------------------------------------------------

// A writer that never finishes (killed) leaves its records in the journal; the next reader
// folds them in and reaches the bytes one finished writer leaves, the manifest with them.
class TableJournal : public ResultsTable {
 protected:
  const dorov::Scenario scenario_ = WithCities({"Capital", "Port"});
  const std::vector<std::vector<std::uint8_t>> columns_ = {{1, 0}, {2, 2}, {10, 1}, {0, 3}};

  // The table and manifest of writing `columns_` in one go, for comparison.
  std::string Finished() {
    // The comparison table has its own name in the same directory, so it and its manifest appear
    // when a test lists the files.
    const std::string other = (directory_ / "finished.out").string();
    EXPECT_TRUE(dorov::WriteResultsColumns(other, scenario_, columns_, Manifest()));
    return ReadAll(other);
  }
  static dorov::TableWritten Manifest() {
    // The writer calls this with the number of experiments the table holds, so the manifest's text
    // shows for which state of the table it was made.
    return [](unsigned long experiments) {
      return dorov::ManifestChange{dorov::ManifestOp::Write,
                                   "{\n  \"count\": " + std::to_string(experiments) + "\n}\n"};
    };
  }
  // Appends `count` columns from `from` and leaves the writer unfinished, as a kill would.
  void AppendUnfinished(std::size_t from, std::size_t count) {
    auto writer = std::make_unique<dorov::ResultsWriter>(Table(), scenario_);
    for (std::size_t k = from; k < from + count; ++k)
      ASSERT_TRUE(writer->Append(columns_[k], Manifest()));
    ASSERT_TRUE(writer->Sync());
    // The writer is destroyed without a call to Finish, which leaves its records in the journal.
    // Sync comes first, so that the records have been written out by then.
    writer.reset();
  }
  std::string Journal() const { return dorov::TableJournalName(Table()); }
};

TEST_F(TableJournal, ARecordOnlyInTheJournalIsFoldedByTheNextReader) {
  const std::string expected = Finished();
  AppendUnfinished(0, 2);  // the first folds at once: there was no table
  AppendUnfinished(2, 2);
  ASSERT_TRUE(fs::exists(Journal()));
  // This makes sure that the two later columns are still waiting, as otherwise the fold below
  // would have nothing to prove.
  ASSERT_NE(ReadAll(Table()), expected);
  ASSERT_TRUE(dorov::SettleTable(Table()));
  EXPECT_EQ(ReadAll(Table()), expected);
  EXPECT_EQ(ReadAll(dorov::TableManifestName(Table())), "{\n  \"count\": 4\n}\n");
  // The journal is gone after the fold. The other two files come from Finished.
  EXPECT_EQ(Entries(directory_), (std::vector<std::string>{"euro.out", "euro.out.json",
                                                           "finished.out", "finished.out.json"}));
  // Nothing left to fold: a second reader changes nothing.
  ASSERT_TRUE(dorov::SettleTable(Table()));
  EXPECT_EQ(ReadAll(Table()), expected);
}

// Every way a journal can be left: cut inside its last record, or left whole after the fold
// had already renamed the new table in; the fold is the same, never a column twice.
TEST_F(TableJournal, ACutRecordIsDroppedAndAFoldDoneOnceIsNotDoneTwice) {
  AppendUnfinished(0, 1);
  const std::string one = ReadAll(Table());
  AppendUnfinished(1, 1);
  // The journal is kept as bytes, together with the table before and after its fold, so that each
  // state a stopped program can leave may be put together by hand below.
  const std::string journal = ReadAll(Journal());
  ASSERT_TRUE(dorov::SettleTable(Table()));
  const std::string two = ReadAll(Table());
  ASSERT_NE(one, two);
  // The cuts run from an empty journal to one that lacks its last byte. The table and the journal
  // are written anew each time because settling removes the journal.
  for (std::size_t cut = 0; cut < journal.size(); ++cut) {
    SCOPED_TRACE("journal cut to " + std::to_string(cut) + " bytes");
    WriteAll(Table(), one);
    WriteAll(Journal(), journal.substr(0, cut));
    ASSERT_TRUE(dorov::SettleTable(Table()));
    EXPECT_EQ(ReadAll(Table()), one);
    EXPECT_FALSE(fs::exists(Journal()));
  }
  // The table already renamed in, the journal not yet removed.
  WriteAll(Table(), two);
  // The journal still holds the column that the table already has. The fold has to recognise this
  // from the table's state, since adding the record again would give three experiments.
  WriteAll(Journal(), journal);
  ASSERT_TRUE(dorov::SettleTable(Table()));
  EXPECT_EQ(ReadAll(Table()), two);
  EXPECT_EQ(ReadAll(dorov::TableManifestName(Table())), "{\n  \"count\": 2\n}\n");
}

// A table replaced behind the journal's back (by hand, or by a program that takes no lock)
// does not take columns meant for another: they go to a table of their own.
TEST_F(TableJournal, ColumnsWaitingForATableThatChangedGoBesideIt) {
  AppendUnfinished(0, 1);
  AppendUnfinished(1, 1);
  ASSERT_TRUE(fs::exists(Journal()));
  // This table has two cities and one experiment, just like the one the column was meant for. The
  // numbers in the header cannot tell them apart, so the contents have to.
  const std::string foreign =
      kCities + "\r\n 2\r\n" + kExperiments + "\r\n   1\r\nA\r\n 5\r\nB\r\n 5\r\n";
  WriteAll(Table(), foreign);
  // Settling reports a failure even though the column is kept, so that the caller learns of the
  // new table from the message.
  const base::Status settled = dorov::SettleTable(Table());
  ASSERT_FALSE(settled);
  EXPECT_NE(settled.problem().message.find("the results of this experiment are in the new table"),
            std::string::npos)
      << settled.problem().message;
  EXPECT_EQ(ReadAll(Table()), foreign);
  EXPECT_FALSE(fs::exists(Journal()));
}

// Writers that interleave on one table each find the other's records and land every one.
TEST_F(TableJournal, InterleavedWritersLandEveryColumnOnce) {
  // Both writers are open at the same time. The first takes columns 0 and 2 and the second 1 and
  // 3, and the finished table has to hold them in the order in which they were appended, not
  // grouped by writer.
  dorov::ResultsWriter first(Table(), scenario_), second(Table(), scenario_);
  for (std::size_t k = 0; k < columns_.size(); ++k)
    ASSERT_TRUE((k % 2 == 0 ? first : second).Append(columns_[k]));
  ASSERT_TRUE(first.Finish());
  ASSERT_TRUE(second.Finish());
  const std::string other = (directory_ / "finished.out").string();
  ASSERT_TRUE(dorov::WriteResultsColumns(other, scenario_, columns_));
  EXPECT_EQ(ReadAll(Table()), ReadAll(other));
}
