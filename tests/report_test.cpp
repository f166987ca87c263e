// The report: one self-contained page of a batch or of a study store, checked as a file and,
// where Chromium is installed, as a reader's browser shows it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "dorov/program/report_page.h"
#include "dorov/study/odds.h"
#include "support/files.h"
#include "support/run_binary.h"
#include "support/run_program.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// An absolute path, because the program runs with the scratch directory as its working directory:
// the other names given to it, such as t.out, are relative and are read back from dir_.
const std::string Euro = std::string(DOROV_SOURCE_DIR) + "/data/euro.ter";

// The charts' specifications the page carries.
Json Charts(const std::string& html) {
  // The tag is matched letter for letter, so a change to its id, its type or the order of its
  // attributes in the page has to be made here too.
  const std::string start = "<script id=\"dorov-charts\" type=\"application/json\">";
  const std::size_t from = html.find(start);
  // A page without the element gives a null value, which is how a test's is_object() check tells
  // that the charts are missing.
  if (from == std::string::npos) return Json();
  const std::size_t to = html.find("</script>", from);
  // With exceptions off, text that is not valid JSON comes back as a discarded value instead of
  // throwing. That value is not an object either, so one check covers both a missing and a broken
  // element.
  return Json::parse(html.substr(from + start.size(), to - from - start.size()), nullptr, false);
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  // The search goes on one character after the start of the last match, not after its end, so
  // matches that overlap would each be counted. The markup searched for here cannot overlap
  // itself.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// Nothing the page would load from elsewhere.
void ExpectSelfContained(const std::string& html) {
  // This looks for a src or href whose value starts with two slashes, with or without http or
  // https before them and with or without a quote. Relative names and links within the page do not
  // match.
  EXPECT_FALSE(std::regex_search(html, std::regex(R"((src|href)\s*=\s*["']?(https?:)?//)")));
  EXPECT_EQ(html.find("<link"), std::string::npos);
  // This is the directive of a content security policy that refuses whatever the policy does not
  // allow by name, so the browser itself holds the page to loading nothing from elsewhere.
  EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(html.find("@media print"), std::string::npos);
  // The chart library's entry point has to occur in the page's own text, as the checks above rule
  // out fetching it.
  EXPECT_NE(html.find("vegaEmbed"), std::string::npos);
}

class ReportTest : public testsupport::ScratchDirectoryTest {
 protected:
  // A seeded batch of the shipped scenario with its atlas.
  void RunBatch(int experiments) {
    // The seed is fixed, so the same number of experiments gives the same outcomes on each run and
    // the tests can rely on them. The table goes to t.out and the counts per cell to the atlas
    // directory.
    const testsupport::ProgramRun run =
        Run({"--headless", "--seed", "3", "--experiments", std::to_string(experiments), "--atlas",
             "atlas", Euro, "t.out"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
};

TEST_F(ReportTest, BatchPageHoldsProvenanceModelMapsOddsAndConvergence) {
  RunBatch(12);
  // Only the table is named. The scenario, the seed and the atlas have to be found through the
  // manifest t.out.json beside it, which the test of a bare table leaves out.
  const testsupport::ProgramRun run = Run({"report", "t.out", "-o", "r.html"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("report of 12 experiments written to r.html"), std::string::npos);
  const std::string html = testsupport::ReadAll(dir_ / "r.html");
  ExpectSelfContained(html);
  for (const char* shown :
       {"<th>seed</th><td>3</td>", "<th>experiments</th><td>12</td>", "--seed 3 --experiments 12",
        "Entities and state variables", "Initialisation", "Submodels", "Velars",
        "Mediterranean shrub", "Most likely holder of each cell",
        "Uncertainty of the outcome of each cell", "id=\"odds-table\"", ">none</text>", "0.56"})
    EXPECT_NE(html.find(shown), std::string::npos) << shown;
  // Two cell maps, one per ethnos, and the city map; each with a graticule from the sidecar.
  EXPECT_EQ(Count(html, "class=\"dorov-map\""), 9u);
  // The shipped scenario has six ethnoses, so the maps number 2 + 6 + 1 = 9. Equal counts of
  // graticules and scale bars stand for one of each on a map.
  EXPECT_EQ(Count(html, "class=\"graticule\""), 9u);
  EXPECT_EQ(Count(html, "class=\"scale-bar\""), 9u);

  const Json charts = Charts(html);
  // This has to stop the test, not just record a failure: the value is const, and indexing a const
  // Json by key requires an object that holds the key.
  ASSERT_TRUE(charts.is_object());
  for (const char* id :
       {"chart-odds", "chart-intervals", "chart-convergence", "chart-convergence-city"})
    EXPECT_TRUE(charts.contains(id)) << id;
  // Every city's shares add up to the whole batch, and each interval holds its share.
  std::map<std::string, double> total;
  // There is a row for each city and outcome. The map starts a city's sum at zero when it first
  // appears, so the rows may come in any order.
  for (const Json& row : charts["chart-odds"]["data"]["values"]) {
    total[row["city"]] += row["share"].get<double>();
    EXPECT_LE(row["low"].get<double>(), row["share"].get<double>());
    EXPECT_GE(row["high"].get<double>(), row["share"].get<double>());
  }
  // The shipped scenario has 60 cities. Counting them here keeps the loop below from passing on an
  // empty chart.
  EXPECT_EQ(total.size(), 60u);
  // The shares are fractions of twelve, such as 5/12 and 7/12, whose sum in floating point may
  // miss 1 by a rounding error; hence the small tolerance.
  for (const auto& [city, share] : total) EXPECT_NEAR(share, 1.0, 1e-9) << city;
  // The convergence of the chosen cities ends at the whole batch.
  std::map<std::string, std::uint64_t> last;
  for (const Json& row : charts["chart-convergence"]["data"]["values"])
    last[row["city"]] = std::max<std::uint64_t>(last[row["city"]], row["n"].get<std::uint64_t>());
  // Three panels belong to the first three cities, and a fourth appears when the widest interval
  // is that of another city, so the number is three or four.
  EXPECT_GE(last.size(), 3u);
  for (const auto& [city, n] : last) EXPECT_EQ(n, 12u) << city;
  // Panels: the first three cities, then the widest interval of all when it is another.
  std::string widest;
  // The start lies below the width of any interval, so the first row is taken even if its interval
  // has no width.
  double width = -1;
  for (const Json& row : charts["chart-intervals"]["data"]["values"]) {
    const double w = row["high"].get<double>() - row["low"].get<double>();
    // The strict comparison keeps the first city among those of equal width. The page has to
    // settle ties in the same way for the last panel to agree.
    if (w > width) {
      width = w;
      widest = row["city"];
    }
  }
  // The order of the panels is read from the facet's sort list, because the order of the data rows
  // does not fix the order in which Vega-Lite lays the panels out.
  const Json& order = charts["chart-convergence"]["facet"]["sort"];
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "London");
  EXPECT_EQ(order[1], "Paris");
  EXPECT_EQ(order[2], "Madrid");
  // This holds when the widest interval belongs to Madrid, the last of the three, or to a fourth
  // city. Were it London's or Paris's, no panel would be added and Madrid would still be last, so
  // another seed or number of experiments may need another check.
  EXPECT_EQ(order.back(), widest);
}

TEST_F(ReportTest, TableWithoutManifestOrAtlasStillGivesItsOddsAndCityMap) {
  RunBatch(5);
  // The table is copied without its manifest. The atlas directory is still in place, but nothing
  // beside bare.out leads to it.
  fs::copy_file(dir_ / "t.out", dir_ / "bare.out");
  // Without a manifest the scenario has to be given on the command line. The output is named here
  // by the long option with an equals sign, where the other tests use -o and a separate value.
  const testsupport::ProgramRun run =
      Run({"report", Euro, "bare.out", "--city", "Rome", "--output=bare.html"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string html = testsupport::ReadAll(dir_ / "bare.html");
  ExpectSelfContained(html);
  EXPECT_NE(html.find("no manifest"), std::string::npos);
  EXPECT_EQ(Count(html, "class=\"dorov-map\""), 1u);  // the cities only: no counts per cell
  const Json charts = Charts(html);
  // The city asked for first, then the one whose most likely holder is least certain.
  const Json& order = charts["chart-convergence"]["facet"]["sort"];
  // There may be one panel or two: if Rome is itself the least certain city, it is not listed a
  // second time.
  ASSERT_GE(order.size(), 1u);
  EXPECT_EQ(order[0], "Rome");
  EXPECT_LE(order.size(), 2u);
}

TEST_F(ReportTest, ExperimentsEndedEarlyAreCountedApartAsTheSummaryCountsThem) {
  // The space bar ends the first experiment; the key held back for ever lets the others run.
  ASSERT_EQ(Run({"--headless", "--seed", "3", "--experiments", "3", "--keys", "space @100000 x",
                 "--atlas", "atlas", Euro, "early.out"})
                .status,
            0);
  // Three experiments were run and one was cut short, so the number reported is 3 - 1 = 2.
  const testsupport::ProgramRun run = Run({"report", "early.out", "-o", "e.html"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("report of 2 experiments"), std::string::npos) << run.out;
  const std::string html = testsupport::ReadAll(dir_ / "e.html");
  EXPECT_NE(html.find("<th>experiments</th><td>2; and 1 experiment ended early (space bar): it "
                      "is counted apart, not in the shares</td>"),
            std::string::npos);
  EXPECT_NE(html.find("3 experiments (1 ended early)"), std::string::npos);
  EXPECT_NE(html.find("The cell maps count the 1 experiments ended early too"), std::string::npos);
  // The shares and the convergence are of the two that ran to the end; the one ended early has
  // its own table, a row per city.
  const Json charts = Charts(html);
  // Multiplying by the two finished experiments turns shares back into numbers of experiments: a
  // city split between two holders has 0.5 * 2 + 0.5 * 2 = 2. Had the shares been taken of all
  // three, the sum would fall short of 2.
  std::map<std::string, double> total;
  for (const Json& row : charts["chart-odds"]["data"]["values"])
    total[row["city"]] += row["share"].get<double>() * 2;
  EXPECT_EQ(total.size(), 60u);
  for (const auto& [city, held] : total) EXPECT_NEAR(held, 2.0, 1e-9) << city;
  for (const Json& row : charts["chart-convergence"]["data"]["values"])
    EXPECT_LE(row["n"].get<std::uint64_t>(), 2u);
  // The heading marks where the table starts. The text is then cut at the next closing table tag,
  // so that rows of later tables are not counted.
  const std::size_t early = html.find("<h3>Experiments ended early</h3>");
  ASSERT_NE(early, std::string::npos);
  EXPECT_EQ(Count(html.substr(early, html.find("</table>", early) - early), "<tr><td>"), 60u);
  // --summary counts the same two experiments.
  const testsupport::ProgramRun summary = Run({"--summary", Euro, "early.out"});
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // output begins with the line.
  EXPECT_EQ(summary.out.rfind("results table early.out: 2 experiments", 0), 0u) << summary.out;
}

TEST_F(ReportTest, TimeTakenAndCoresComeFromTheRunLogBesideTheTable) {
  // One batch in two runs beside the same batch in one: the run log takes a line per run,
  // and the table and manifest keep the bytes of the batch run at once.
  const auto batch = [&](int experiments, const char* jobs, const char* table) {
    // The number of experiments is the size the batch is to reach, not how many to add. Asking for
    // 4 and then for 6 on the same table therefore runs experiments 5 and 6 the second time.
    return Run({"--headless", "--seed", "3", "--experiments", std::to_string(experiments), "--jobs",
                jobs, Euro, table});
  };
  ASSERT_EQ(batch(4, "2", "two.out").status, 0);
  ASSERT_EQ(batch(6, "1", "two.out").status, 0);
  ASSERT_EQ(batch(6, "1", "one.out").status, 0);
  // The two tables differ in how they were made, by two jobs and then one or by one job
  // throughout, so equal bytes show that neither the stop nor the number of jobs leaves a trace in
  // the results.
  EXPECT_EQ(testsupport::ReadAll(dir_ / "two.out"), testsupport::ReadAll(dir_ / "one.out"));
  EXPECT_EQ(testsupport::ReadAll(dir_ / "two.out.json"),
            testsupport::ReadAll(dir_ / "one.out.json"));
  const std::string log = testsupport::ReadAll(dir_ / "two.out.runs");
  // Two runs give two lines, and the log has one line besides them.
  EXPECT_EQ(Count(log, "\n"), 3u) << log;
  // After the seed 3 come the first experiment of the run and how many it made: 1 and 4 for the
  // first run, 5 and 2 for the one that continued to 6.
  EXPECT_NE(log.find(",3,1,4,"), std::string::npos) << log;
  EXPECT_NE(log.find(",3,5,2,"), std::string::npos) << log;

  ASSERT_EQ(Run({"report", "two.out", "-o", "two.html"}).status, 0);
  const std::string html = testsupport::ReadAll(dir_ / "two.html");
  // The closing text includes the start of the list, which ties the number of runs to the list
  // that follows it.
  EXPECT_NE(html.find(" of processor time, summed over 2 runs<ul"), std::string::npos);
  EXPECT_NE(html.find("<li>experiments 1 to 4: "), std::string::npos);
  EXPECT_NE(html.find(" 2 jobs on "), std::string::npos);
  EXPECT_NE(html.find("<li>experiments 5 to 6: "), std::string::npos);
  EXPECT_NE(html.find(" 1 job on "), std::string::npos);

  // A batch continued many times lists its first six runs and its last six.
  for (int experiments = 7; experiments <= 18; ++experiments)
    ASSERT_EQ(batch(experiments, "1", "two.out").status, 0);
  ASSERT_EQ(Run({"report", "two.out", "-o", "many.html"}).status, 0);
  const std::string many = testsupport::ReadAll(dir_ / "many.html");
  EXPECT_NE(many.find("summed over 14 runs<ul"), std::string::npos);
  // Two runs made experiments 1 to 6 and twelve more added one each, 14 in all. The first six runs
  // end at experiment 10 and the last six start at 13, which leaves out the two runs that made 11
  // and 12.
  EXPECT_EQ(Count(many, "<li>experiments "), 12u);
  EXPECT_NE(many.find("<li>experiments 10 to 10: "), std::string::npos);
  EXPECT_NE(many.find("<li>2 runs more</li><li>experiments 13 to 13: "), std::string::npos);

  // A batch whose table was made anew counts from its new start; a table with no run log
  // beside it has its time not recorded.
  fs::rename(dir_ / "two.out", dir_ / "old.out");
  // Only the table was moved away, so the log of the 14 earlier runs is still beside the name
  // two.out. The new table starts again at experiment 1, and the page has to count one run, not
  // 15.
  ASSERT_EQ(batch(6, "1", "two.out").status, 0);
  ASSERT_EQ(Run({"report", "two.out", "-o", "again.html"}).status, 0);
  EXPECT_NE(testsupport::ReadAll(dir_ / "again.html").find("time, summed over 1 run<ul"),
            std::string::npos);
  // The table and its manifest are copied but the run log is not, so the time is the one thing the
  // page cannot find.
  fs::copy_file(dir_ / "one.out", dir_ / "bare.out");
  fs::copy_file(dir_ / "one.out.json", dir_ / "bare.out.json");
  ASSERT_EQ(Run({"report", "bare.out", "-o", "bare.html"}).status, 0);
  const std::string bare = testsupport::ReadAll(dir_ / "bare.html");
  EXPECT_NE(bare.find("<th>time taken</th><td>not recorded: no run log"), std::string::npos);
  EXPECT_NE(bare.find("<th>cores</th><td>not recorded</td>"), std::string::npos);
}

TEST_F(ReportTest, WrongCommandsAreRefusedAndWriteNothing) {
  RunBatch(2);
  // The copy has the same seed and the same experiments as t.out under another name, manifest
  // included, so the program has to tell from the contents that the two overlap.
  fs::copy_file(dir_ / "t.out", dir_ / "again.out");
  fs::copy_file(dir_ / "t.out.json", dir_ / "again.out.json");
  // The first line is that of a scenario, not the header of a results table.
  testsupport::WriteAll(dir_ / "damaged.out", "English\r\n");
  // A directory is a possible input, since a study store is one. This one holds nothing by which
  // it could be taken for a store.
  fs::create_directory(dir_ / "empty");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  // The status tells the two kinds of refusal apart: 2 for a command line that is wrong in itself
  // or names an unknown city, 1 for an input that is missing, unreadable or in conflict with
  // another.
  const Case cases[] = {
      {{"report", "t.out"}, 2, "-o report.html is missing"},
      {{"report", "-o", "x.html"}, 2, "no INPUT"},
      {{"report", "t.out", "-o", "x.html", "--colour", "red"}, 2, "unknown option --colour"},
      {{"report", "t.out", "-o"}, 2, "-o needs a value"},
      {{"report", Euro, Euro, "t.out", "-o", "x.html"}, 2, "two scenarios"},
      {{"report", "t.out", "--city", "Atlantis", "-o", "x.html"}, 2, "no city of that name"},
      {{"report", "missing.out", "-o", "x.html"}, 1, "missing.out: no such file"},
      {{"report", "empty", "-o", "x.html"}, 1, "neither a study store"},
      {{"report", Euro, "damaged.out", "-o", "x.html"}, 1, "damaged.out"},
      // The same experiments twice would count them twice.
      {{"report", "t.out", "again.out", "-o", "x.html"}, 1, "again.out"},
  };
  // All the cases share one scratch directory and the output name x.html. The file is not removed
  // between them, so a page written by one case would fail the later ones too; the first case to
  // fail is the one to look at.
  for (const Case& c : cases) {
    const testsupport::ProgramRun run = Run(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments.back() << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "x.html"));
  }
}

TEST_F(ReportTest, MarkupInANameStaysText) {
  // The changed scenario is written to the scratch directory, so the pictures it uses are put
  // beside it.
  for (const char* file : {"euroland.pcx", "eurocom.pcx"})
    fs::copy_file(fs::path(DOROV_SOURCE_DIR) / "data" / file, dir_ / file);
  std::string scenario = testsupport::ReadAll(Euro);
  const std::string hostile = "</script><!--<b>&x";
  // The first occurrence of London, six letters long, is replaced. The new name closes a script
  // element, opens a comment and a tag, and ends in an ampersand, so it covers the characters with
  // a meaning in HTML and those with a meaning inside a script.
  scenario.replace(scenario.find("London"), 6, hostile);
  testsupport::WriteAll(dir_ / "m.ter", scenario);
  ASSERT_EQ(Run({"--headless", "--seed", "1", "--experiments", "2", "m.ter", "m.out"}).status, 0);
  // The scenario is not named, so the changed city name reaches the page by way of the manifest of
  // m.out.
  const testsupport::ProgramRun run = Run({"report", "m.out", "-o", "m.html"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string html = testsupport::ReadAll(dir_ / "m.html");
  // The raw name may occur nowhere in the page, neither in the text nor in the charts' data.
  EXPECT_EQ(html.find(hostile), std::string::npos);
  EXPECT_NE(html.find("&lt;/script&gt;&lt;!--&lt;b&gt;&amp;x"), std::string::npos);
  // The charts' data still read back whole, the name in them as it was.
  const Json charts = Charts(html);
  ASSERT_TRUE(charts.is_object());
  // In the data the name is escaped the JSON way, so parsing restores it. London is the scenario's
  // first city, which makes the first row its own.
  EXPECT_EQ(charts["chart-odds"]["data"]["values"][0]["city"], hostile);
}

// Whatever a chart's data hold, they stay inside their script element and read back.
TEST(ReportPage, ChartDataCannotEndTheirScriptElement) {
  // The name holds both Unicode line separators and a closing tag in capitals, which HTML takes as
  // equal to the small letters. The last part matters as well: after a comment opening and a
  // script tag, an HTML parser no longer lets the next closing tag end the element.
  const std::string hostile = "a\u2028b\u2029</SCRIPT><!--<script>";
  dorov::ReportPage page;
  page.AddSection("s", "Section", "<p>text</p>");
  page.charts["c"] = {{"name", hostile}};
  // The three script texts are bare comments that hold neither a less-than sign nor a separator,
  // so whatever the checks below find comes from the data or from the page's own frame.
  const std::string html = dorov::ReportHtml(page, {"/*v*/", "/*l*/", "/*e*/"});
  const std::string data = html.substr(html.find("id=\"dorov-charts\""));
  // The text starts inside the opening tag, so the first less-than sign after it has to be the one
  // of the closing tag. Any sign left unescaped in the data would be found earlier and the two
  // positions would differ.
  EXPECT_EQ(data.find('<', 1), data.find("</script>"));
  EXPECT_EQ(html.find("\u2028"), std::string::npos);
  EXPECT_EQ(html.find("\u2029"), std::string::npos);
  // The separators read as blanks: in the expressions Vega-Lite makes they would end a line.
  EXPECT_EQ(Charts(html)["c"]["name"], "a b </SCRIPT><!--<script>");
}

TEST_F(ReportTest, AScenarioNamedReportStaysReachableAsADotPath) {
  for (const char* file : {"euro.ter", "euroland.pcx", "eurocom.pcx"})
    fs::copy_file(fs::path(DOROV_SOURCE_DIR) / "data" / file, dir_ / file);
  fs::rename(dir_ / "euro.ter", dir_ / "report");
  // The bare word report is taken as the command that writes a page. The leading dot and slash
  // make it a path, so the file is read as a scenario.
  const testsupport::ProgramRun run = Run({"--check", "./report"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Velars"), std::string::npos);
}

// A study store written with SQL as the store's schema lays it out: two parameters, six
// points of three replications on the shipped scenario's cities.
void MakeStudyStore(const fs::path& directory, bool analysed) {
  fs::create_directories(directory);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((directory / "study.sqlite").c_str(), &db), SQLITE_OK);
  // The ASSERT macros return from the function they stand in without a value, so this lambda and
  // MakeStudyStore both have to return void.
  const auto exec = [&](const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error << "\n"
                                                                                  << sql;
  };
  // The points table has a column named after each parameter. Those names contain dots, so they
  // are quoted; unquoted, SQL would read the dots as separators between table and column.
  exec(
      "CREATE TABLE study(key TEXT PRIMARY KEY, value TEXT);"
      "CREATE TABLE parameters(parameter INTEGER PRIMARY KEY, name TEXT UNIQUE, kind TEXT, low "
      "REAL,"
      " high REAL, scale TEXT, levels TEXT, integer INTEGER);"
      "CREATE TABLE points(point INTEGER PRIMARY KEY, round INTEGER NOT NULL DEFAULT 0, role TEXT,"
      " base INTEGER, \"ethnos.Velars.coefficient.9\" REAL, \"years.end\" REAL);"
      "CREATE TABLE experiments(point INTEGER, replication INTEGER, ended TEXT, final_year INTEGER,"
      " seconds REAL, PRIMARY KEY(point, replication));"
      "CREATE TABLE outcomes(point, replication, city INTEGER, ethnos INTEGER,"
      " PRIMARY KEY(point, replication, city));"
      "CREATE TABLE cities(city INTEGER PRIMARY KEY, name TEXT, column INTEGER, row INTEGER);"
      "CREATE TABLE ethnoses(ethnos INTEGER PRIMARY KEY, name TEXT);"
      "CREATE TABLE metrics(point, replication, name TEXT, value REAL,"
      " PRIMARY KEY(point, replication, name));"
      "CREATE TABLE odds(point, city, ethnos, count, experiments, share, low, high);");
  // One transaction holds all the rows that follow. Without it SQLite would commit each of the
  // several hundred inserts by itself and wait for the disk each time.
  exec("BEGIN");
  // The study's own file is kept as text under the key file, and the study page is later searched
  // for its first words.
  exec("INSERT INTO study VALUES ('file', 'scenario = \"" + Euro +
       "\"\nseed = 5\n'), ('file_name', 'small.toml'),"
       " ('file_sha256', 'ab12'), ('scenario', '" +
       Euro +
       "'), ('fingerprint', 'cd34'),"
       " ('version', '0.1.0'), ('seed', '5'), ('design', 'sobol'), ('created', "
       "'2026-12-25T18:00:00Z');"
       "INSERT INTO parameters VALUES (1, 'ethnos.Velars.coefficient.9', 'range', 0, 0.8, "
       "'linear', NULL, 0),"
       " (2, 'years.end', 'range', 400, 700, 'linear', NULL, 1);");
  // The numbers stored start at 1, because an ethnos of 0 in the outcomes stands for a city that
  // nobody holds.
  const char* ethnoses[] = {"Velars", "Borvans", "Kessars", "Lumeni", "Nordals", "Ilvars"};
  for (int e = 0; e < 6; ++e)
    exec("INSERT INTO ethnoses VALUES (" + std::to_string(e + 1) + ", '" + ethnoses[e] + "')");
  const char* cities[] = {"London", "Paris", "Madrid"};
  for (int c = 0; c < 3; ++c)
    exec("INSERT INTO cities VALUES (" + std::to_string(c + 1) + ", '" + cities[c] + "', 10, 10)");
  for (int p = 1; p <= 6; ++p) {
    // The coefficient runs from 0.1 to 0.6 and the last year from 450 to 700, both inside the
    // ranges given to the parameters above. Point 2, for example, has 0.2 and 500.
    exec("INSERT INTO points VALUES (" + std::to_string(p) + ", 0, 'point', " +
         std::to_string(p - 1) + ", " + std::to_string(0.1 * p) + ", " +
         std::to_string(400 + 50 * p) + ")");
    for (int r = 1; r <= 3; ++r) {
      // Each of the 18 experiments takes 0.5 seconds, 9.0 in all, which is the time another test
      // expects to see on the page.
      exec("INSERT INTO experiments VALUES (" + std::to_string(p) + ", " + std::to_string(r) +
           ", 'finished', 700, 0.5)");
      for (int c = 1; c <= 3; ++c) {
        // The formula spreads the holders without chance, so the tests can compute the same
        // numbers again. At point 1 city 1 goes to (1 + 1) % 4 = 2, then 3, then 0 in the three
        // replications. The two tests of the study page that repeat the formula have to change
        // with it.
        const int ethnos = (p + r * c) % 4;  // 0 (none) to 3
        exec("INSERT INTO outcomes VALUES (" + std::to_string(p) + ", " + std::to_string(r) + ", " +
             std::to_string(c) + ", " + std::to_string(ethnos) + ")");
        // A city that nobody held has no first year, so its value is NULL and not 0. Otherwise the
        // year tells the point and the replication: 100 + 20 + 3 = 123 for the third replication
        // of point 2.
        exec("INSERT INTO metrics VALUES (" + std::to_string(p) + ", " + std::to_string(r) +
             ", 'first_held:" + std::to_string(c) + "', " +
             (ethnos == 0 ? std::string("NULL") : std::to_string(100 + 10 * p + r)) + ")");
      }
    }
  }
  // The odds as the store's view gives them: every ethnos, count 0 included.
  for (int p = 1; p <= 6; ++p)
    for (int c = 1; c <= 3; ++c)
      for (int e = 0; e <= 6; ++e) {
        // The comparison adds 1 for each replication this ethnos won. At point 1 the holders of
        // city 1 are 2, 3 and 0, so those three have a count of 1 and the other four a count of 0.
        // Over the seven outcomes the counts come to 3.
        unsigned long count = 0;
        for (int r = 1; r <= 3; ++r) count += (p + r * c) % 4 == e;
        const dorov::ShareInterval interval = dorov::WilsonInterval(count, 3);
        exec("INSERT INTO odds VALUES (" + std::to_string(p) + ", " + std::to_string(c) + ", " +
             std::to_string(e) + ", " + std::to_string(count) + ", 3, " +
             std::to_string(count / 3.0) + ", " + std::to_string(interval.low) + ", " +
             std::to_string(interval.high) + ")");
      }
  // Without this part the store looks like a study that has been run but neither analysed nor
  // fitted.
  if (analysed) {
    exec(
        "CREATE TABLE sensitivity(output TEXT, parameter TEXT, \"index\" TEXT, value REAL, low "
        "REAL, high REAL)");
    // Three cities, two ethnoses, two parameters and two indices give 24 rows, all with the same
    // value. Each output is named by the word share, the city and the ethnos, so a city renamed
    // later has to be renamed here too.
    for (const char* city : cities)
      for (const char* ethnos : {"Velars", "Borvans"})
        for (const char* parameter : {"ethnos.Velars.coefficient.9", "years.end"})
          for (const char* index : {"S1", "ST"})
            exec(std::string("INSERT INTO sensitivity VALUES ('share:") + city + ":" + ethnos +
                 "', '" + parameter + "', '" + index + "', 0.3, 0.1, 0.5)");
    // A fit's second round added points 7 to 9, where Nordals (whom no design point saw)
    // held every city from year 999: only the fit's posterior shows them.
    for (int p = 7; p <= 9; ++p) {
      // Points 7, 8 and 9 get coefficients of 0.25, 0.45 and 0.65 and last years of 500, 600 and
      // 700. The test of the posterior repeats these numbers.
      exec("INSERT INTO points VALUES (" + std::to_string(p) + ", 1, 'fit', NULL, " +
           std::to_string(0.2 * p - 1.15) + ", " + std::to_string(100 * p - 200) + ")");
      for (int r = 1; r <= 3; ++r) {
        exec("INSERT INTO experiments VALUES (" + std::to_string(p) + ", " + std::to_string(r) +
             ", 'finished', 700, 0.5)");
        for (int c = 1; c <= 3; ++c) {
          const std::string key = std::to_string(p) + ", " + std::to_string(r) + ", ";
          exec("INSERT INTO outcomes VALUES (" + key + std::to_string(c) + ", 5)");
          exec("INSERT INTO metrics VALUES (" + key + "'first_held:" + std::to_string(c) +
               "', 999)");
        }
      }
      // Ethnos 5 won all three replications and the other six outcomes none. The limits are those
      // of a 95 % Wilson interval: 3 / (3 + 3.8415) = 0.4385 for three of three, and its
      // complement 0.5615 for none of three.
      for (int c = 1; c <= 3; ++c)
        for (int e = 0; e <= 6; ++e)
          exec("INSERT INTO odds VALUES (" + std::to_string(p) + ", " + std::to_string(c) + ", " +
               std::to_string(e) + (e == 5 ? ", 3, 3, 1, 0.4385, 1)" : ", 0, 3, 0, 0, 0.5615)"));
    }
    // A fit of two rounds; the report shows the last one's points 7, 8 and 9.
    exec(
        "CREATE TABLE fit_runs(fit INTEGER PRIMARY KEY, observations TEXT UNIQUE, file_name TEXT,"
        " created TEXT, rounds INTEGER, stopped TEXT);"
        "CREATE TABLE fit_points(fit INTEGER, round INTEGER, point INTEGER, log_prior REAL,"
        " log_likelihood REAL, smoothed_log_likelihood REAL, standard_error REAL, replications "
        "INTEGER,"
        " weight REAL, PRIMARY KEY(fit, round, point));"
        "CREATE TABLE fit_parameters(fit INTEGER, round INTEGER, parameter TEXT, mean REAL, low "
        "REAL,"
        " high REAL, prior_low REAL, prior_high REAL, effective_points REAL, PRIMARY KEY(fit, "
        "round, parameter));"
        "INSERT INTO fit_runs VALUES (1, 'x', 'observed.csv', '2026-12-25T19:00:00Z', 2, NULL);"
        "INSERT INTO fit_points VALUES (1, 0, 1, 0, -3, -3, 0.1, 3, 1.0), (1, 1, 7, 0, -2, -2, "
        "0.1, 3, 0.5),"
        " (1, 1, 8, 0, -1, -1, 0.1, 3, 0.3), (1, 1, 9, 0, -1, -1, 0.1, 3, 0.2), (1, 0, 5, 0, -9, "
        "-9, 0.1, 3, 0);"
        "INSERT INTO fit_parameters VALUES (1, 1, 'years.end', 577.5, 500, 700, 400, 700, 2.6);");
  }
  // The rows reach the file with this commit. It has to come before the connection closes, since
  // SQLite rolls back a transaction that is still open.
  exec("COMMIT");
  sqlite3_close(db);
}

TEST_F(ReportTest, StudyPageHoldsResponsesSensitivityAndFirstHeldYears) {
  MakeStudyStore(dir_ / "study", true);
  const testsupport::ProgramRun run =
      Run({"report", "study", "-o", "s.html", "--ethnos", "Borvans"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Six design points of three replications give 18. The nine experiments the fit added are not
  // part of this number.
  EXPECT_NE(run.out.find("report of 18 experiments"), std::string::npos);
  const std::string html = testsupport::ReadAll(dir_ / "s.html");
  ExpectSelfContained(html);
  for (const char* shown :
       {"small.toml", "sobol", "ethnos.Velars.coefficient.9", "Share against each parameter",
        "Sensitivity", "When each city was first held", "scenario = "})
    EXPECT_NE(html.find(shown), std::string::npos) << shown;
  const Json charts = Charts(html);
  for (const char* id : {"chart-odds", "chart-responses", "chart-sensitivity",
                         "chart-sensitivity-map", "chart-first-held"})
    EXPECT_TRUE(charts.contains(id)) << id;
  // The ethnos asked for on the command line becomes the starting value of the chart's selection;
  // the others remain in the data.
  EXPECT_EQ(charts["chart-responses"]["params"][1]["value"], "Borvans");
  // Outcomes no point ever saw (ethnoses 4 to 6) are left out of the responses.
  std::set<std::string> holders;
  for (const Json& row : charts["chart-responses"]["data"]["values"]) holders.insert(row["e"]);
  // The formula in MakeStudyStore yields holders 0 to 3 at the design points. Nordals held cities
  // at the fit's points alone, so its absence also shows that those points are left out.
  EXPECT_EQ(holders, (std::set<std::string>{"none", "Velars", "Borvans", "Kessars"}));
  // A row per city and holder seen, with every design point's count and interval; the
  // counts of a city at a point add up to its experiments.
  const Json& responses = charts["chart-responses"]["data"]["values"];
  EXPECT_EQ(responses.size(), 3u * 4u);
  std::map<std::pair<std::string, int>, int> experimentsAt;
  for (const Json& row : responses) {
    // The points have to be listed in ascending order, because the arrays of counts and limits are
    // read by the same position: place k belongs to point k + 1. The check stops the test before a
    // shorter array is indexed.
    ASSERT_EQ(row["p"], Json({1, 2, 3, 4, 5, 6})) << row["c"];
    for (std::size_t k = 0; k < 6; ++k) {
      const int count = row["k"][k].get<int>();
      // The sum is kept per city and position and runs over the four holders, so it has to reach
      // the three replications of that point.
      experimentsAt[{row["c"], k}] += count;
      const dorov::ShareInterval interval = dorov::WilsonInterval(count, 3);
      // The tolerance is wide enough for the page to carry numbers rounded to about four decimals.
      EXPECT_NEAR(row["l"][k].get<double>(), interval.low, 1e-4);
      EXPECT_NEAR(row["h"][k].get<double>(), interval.high, 1e-4);
    }
  }
  for (const auto& [at, experiments] : experimentsAt) EXPECT_EQ(experiments, 3) << at.first;
  // Every experiment and city but those whose city was never held.
  std::uint64_t firstHeld = 0, held = 0;
  // Summing the bars loses which city and year they belong to, but it shows that no experiment is
  // dropped or counted twice. Of the 54 outcomes at the design points 15 have no holder, so both
  // sums come to 39.
  for (const Json& row : charts["chart-first-held"]["data"]["values"])
    firstHeld += row["n"].get<std::uint64_t>();
  for (int p = 1; p <= 6; ++p)
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 3; ++c) held += (p + r * c) % 4 != 0;
  EXPECT_EQ(firstHeld, held);
  // The fit's last round, each point's values with its weight; points of weight 0 left out.
  ASSERT_TRUE(charts.contains("chart-posterior"));
  // One sum of weights and one of weighted values per parameter. The weights of a round add up to
  // 1, so the second sum is the posterior mean.
  std::map<std::string, double> weights, weighted;
  for (const Json& row : charts["chart-posterior"]["data"]["values"]) {
    weights[row["p"]] += row["w"].get<double>();
    weighted[row["p"]] += row["w"].get<double>() * row["v"].get<double>();
  }
  EXPECT_NEAR(weights["years.end"], 1.0, 1e-12);
  // The years give 250 + 180 + 140 = 570 and the coefficients 0.125 + 0.135 + 0.13 = 0.39. Point
  // 1, which has a weight of 1 in round 0, would shift both sums if the earlier round were mixed
  // in.
  EXPECT_NEAR(weighted["years.end"], 0.5 * 500 + 0.3 * 600 + 0.2 * 700, 1e-9);
  EXPECT_NEAR(weighted["ethnos.Velars.coefficient.9"], 0.5 * 0.25 + 0.3 * 0.45 + 0.2 * 0.65, 1e-9);
  // The design's charts leave the fit's points out: no design point saw Nordals.
  for (const Json& row : charts["chart-odds"]["data"]["values"])
    EXPECT_NE(row["outcome"], "Nordals") << row["city"];
  EXPECT_NE(html.find("<th>experiments</th><td>18 at the design's points; and 9 at 3 points a "
                      "fit added"),
            std::string::npos);
  EXPECT_NE(html.find("observed.csv"), std::string::npos);
  // This mean is the one stored in fit_parameters. The weights give 570, so finding 577.5 shows
  // that the page takes the fit's own summary and does not work it out from the points.
  EXPECT_NE(html.find("577.5"), std::string::npos);
}

TEST_F(ReportTest, AStudysTimeAndCoresComeFromItsStore) {
  // A small study that is really run, not written with SQL: three points of two replications make
  // the six experiments looked for below.
  testsupport::WriteAll(dir_ / "s.toml", "scenario = \"" + Euro +
                                             "\"\nseed = 2\n[design]\nkind = \"lhs\"\npoints = "
                                             "3\n[replications]\nper_point = 2\n[[parameter]]\n"
                                             "name = \"redraw\"\nrange = [5, 50]\n");
  ASSERT_EQ(Run({"study", "run", "s.toml", "study", "--jobs", "2"}).status, 0);
  ASSERT_EQ(Run({"report", "study", "-o", "s.html"}).status, 0);
  const std::string html = testsupport::ReadAll(dir_ / "s.html");
  // The semicolon after the single run marks the form used for a study, where the number of jobs
  // has a row of its own.
  EXPECT_NE(html.find(" of processor time, summed over 1 run; "), std::string::npos);
  EXPECT_NE(html.find("<li>6 experiments: "), std::string::npos);
  EXPECT_NE(html.find("<th>cores</th><td>2 jobs on "), std::string::npos);
  // A store without its runs logged still has the experiments' own time.
  MakeStudyStore(dir_ / "old", false);
  // The store made by hand has no record of its runs, so the page falls back on the seconds of
  // each experiment, 18 times 0.5.
  ASSERT_EQ(Run({"report", "old", "-o", "o.html"}).status, 0);
  const std::string old = testsupport::ReadAll(dir_ / "o.html");
  EXPECT_NE(old.find("9.0 s of experiment time (summed over every core); the wall clock is not "
                     "recorded"),
            std::string::npos);
  EXPECT_NE(old.find("<th>cores</th><td>not recorded</td>"), std::string::npos);
}

TEST_F(ReportTest, StudyNotYetAnalysedSaysHowToAnalyseIt) {
  // The store has no sensitivity table at all, which is different from an empty one; the page
  // still has to be written and to end with status 0.
  MakeStudyStore(dir_ / "study", false);
  const testsupport::ProgramRun run = Run({"report", "study", "-o", "s.html"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string html = testsupport::ReadAll(dir_ / "s.html");
  EXPECT_NE(html.find("dorov study analyse"), std::string::npos);
  EXPECT_FALSE(Charts(html).contains("chart-sensitivity"));
}

// The reader's view: headless Chromium opens both pages from disk.
TEST_F(ReportTest, BrowserDrawsEveryChartWithoutErrorsOrRequests) {
  const fs::path checker = fs::path(DOROV_SOURCE_DIR) / "tools" / "report" / "check-report.js";
  // Both the browser and the installed packages are needed, since the checker drives the one
  // through the other.
  const bool ready =
      fs::exists("/usr/bin/chromium") && fs::exists(fs::path(DOROV_SOURCE_DIR) / "tools" /
                                                    "report" / "node_modules" / "puppeteer-core");
  if (!ready) {
    // On a build server a missing browser is a failure, so that the test cannot drop out
    // unnoticed; on a developer's machine it is a skip. FAIL returns from the test, so the skip
    // below is not reached in that case.
    if (std::getenv("CI") != nullptr) FAIL() << "Chromium or tools/report's packages are missing";
    GTEST_SKIP() << "needs /usr/bin/chromium and `npm ci` in tools/report";
  }
  // The shipped scenario with as many cities as a scenario may hold: printed, its odds charts
  // would be taller than a page.
  for (const char* file : {"euroland.pcx", "eurocom.pcx"})
    fs::copy_file(fs::path(DOROV_SOURCE_DIR) / "data" / file, dir_ / file);
  std::string crowded = testsupport::ReadAll(Euro);
  while (!crowded.empty() && (crowded.back() == '\n' || crowded.back() == '\r')) crowded.pop_back();
  // The 60 shipped cities and 90 more make 150. Each is a line with the name and a line with two
  // numbers, which the remainder keeps between 5 and 69: Town61 gets 42 and 26. The blank line
  // ends were taken off first so that the new lines follow the last city directly.
  for (int k = 61; k <= 150; ++k)
    crowded += "\r\nTown" + std::to_string(k) + "\r\n" + std::to_string(5 + k * 7 % 65) + " " +
               std::to_string(5 + k * 11 % 65);
  testsupport::WriteAll(dir_ / "crowded.ter", crowded + "\r\n");
  ASSERT_EQ(Run({"--headless", "--seed", "3", "--experiments", "20", "--atlas", "atlas",
                 "crowded.ter", "t.out"})
                .status,
            0);
  MakeStudyStore(dir_ / "study", true);
  {
    // A line separator in a name would end the expressions Vega-Lite makes of it.
    sqlite3* db = nullptr;
    // The store is opened a second time to change the names after it was filled, and closed again
    // before the report reads it. The sensitivity rows hold the city's name inside their output
    // text, so both tables have to change together to keep matching.
    ASSERT_EQ(sqlite3_open((dir_ / "study" / "study.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "UPDATE cities SET name = 'Madrid' || char(8232) WHERE city = 3;"
                           "UPDATE sensitivity SET output = replace(output, 'Madrid', 'Madrid' || "
                           "char(8232))",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  ASSERT_EQ(Run({"report", "t.out", "-o", "batch.html"}).status, 0);
  ASSERT_EQ(Run({"report", "study", "-o", "study.html"}).status, 0);
  // The pictures go beside the built program and not into the scratch directory with the pages, so
  // they can be looked at after a failure.
  const fs::path shots = fs::path(DOROV_BINARY).parent_path() / "report-screenshots";
  fs::create_directories(shots);
  struct Page {
    const char* html;
    const char* shot;
    int charts, maps;
  };
  // The batch page has the charts of odds, intervals and two kinds of convergence. The study page
  // has odds, responses, two of sensitivity, first held years and the fit's posterior, six in all,
  // and of the maps just the one of the cities. A chart added to either page changes these
  // numbers.
  for (const Page& page :
       {Page{"batch.html", "batch.png", 4, 9}, Page{"study.html", "study.png", 6, 1}}) {
    testsupport::ChildRun child;
    child.arguments = {"node",
                       checker.string(),
                       page.html,
                       (shots / page.shot).string(),
                       "--expect-charts",
                       std::to_string(page.charts),
                       "--expect-maps",
                       std::to_string(page.maps)};
    child.directory = dir_;
    child.output = dir_ / "check.txt";
    // Starting the checker through env lets node be found on the PATH, wherever it is installed.
    const testsupport::ChildOutcome check = testsupport::RunChild("/usr/bin/env", child, 120);
    EXPECT_EQ(check.status, 0) << page.html << "\n" << check.output.substr(0, 4000);
    EXPECT_NE(check.output.find("\"state\": \"rendered\""), std::string::npos);
    // The size rules out an empty or barely begun picture file, which the checker's status alone
    // would not show.
    EXPECT_GT(fs::file_size(shots / page.shot), 10000u);
  }
}

}  // namespace
