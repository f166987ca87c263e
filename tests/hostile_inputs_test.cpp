// The program end to end on broken and hostile inputs: directories, FIFOs and devices in
// place of files, years that never end, damaged pictures and tables, paths that cannot be
// written, a full disk, concurrent batches and signals. Each run must end, with a message
// naming the file, and leave no half-written or lost results.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "dorov/study/merge.h"
#include "dorov/study/store.h"
#include "support/files.h"
#include "support/pcx_writer.h"
#include "support/run_binary.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::WriteAll;

const std::string kCities = "\xA3\xAE\xE0\xAE\xA4\xAE\xA2";
const std::string kExperiments = "\xED\xAA\xE1\xAF\xA5\xE0\xA8\xAC\xA5\xAD\xE2\xAE\xA2";
const std::string kBadFormat = "Файл карты имеет неверный формат.";
const std::string kNotFound = "Файл карты не найден.";

// A map of 100 x 60 pixels in cells of 10 (a grid of 9 x 5): forest on the left half,
// steppe on the right; `cities` cities on the grid.
std::string ScenarioText(const std::string& years = "0 20 10", int cities = 2,
                         const std::string& landscapePicture = "europe.pcx") {
  std::string s = "English\r\nrelief.pcx\r\n16 40 0.0 1.0\r\n" + landscapePicture +
                  "\r\n100 60\r\nsquare\r\n10 10\r\nquick method\r\n" + years +
                  "\r\nLandscapes:\r\nForest\r\n10 10 1.0\r\nSteppe\r\n81 10 1.0\r\n"
                  "Ethnoses:\r\nWoodmen\r\n0 0 30 30 1 10 1.0 0.5\r\n"
                  "Riders\r\n50 0 90 50 2 10 0.5 1.0\r\nCities:\r\n";
  for (int c = 0; c < cities; ++c)
    s += "City" + std::to_string(c + 1) + "\r\n" + std::to_string(c % 9) + " " +
         std::to_string(c / 9 % 5) + "\r\n";
  return s;
}

// Every third pixel of each half takes the other half's colour, so that the image data
// are long beside the palette.
std::vector<std::uint8_t> Picture(std::uint8_t left, std::uint8_t right) {
  std::vector<std::uint8_t> pixels(100 * 60);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x)
      pixels[static_cast<std::size_t>(y) * 100 + x] = (x < 50) == ((x + y) % 3 != 0) ? left : right;
  return testsupport::PcxFile(100, 60, testsupport::EncodePcxRows(pixels, 100, 60),
                              testsupport::CubePalette());
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class HostileInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::MakeTemporaryDirectory("dorov-hostile");
    ASSERT_FALSE(root_.empty());
    work_ = root_ / "work";
    fs::create_directories(work_);
    WriteAll(work_ / "test.ter", ScenarioText());
    testsupport::WriteFile((work_ / "relief.pcx").string(), Picture(19, 24));
    testsupport::WriteFile((work_ / "europe.pcx").string(), Picture(30, 60));
    fs::copy_file(fs::path(DOROV_SOURCE_DIR) / "data" / "sserif10.fnt", work_ / "sserif10.fnt");
  }
  void TearDown() override {
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }

  testsupport::ChildRun Command(std::vector<std::string> arguments) const {
    testsupport::ChildRun run;
    run.arguments = std::move(arguments);
    run.directory = work_;
    run.output = root_ / "output.txt";
    return run;
  }
  // Runs the program in the work directory; 20 s is far beyond what any of these needs.
  testsupport::ChildOutcome Run(std::vector<std::string> arguments) const {
    return testsupport::RunChild(DOROV_BINARY, Command(std::move(arguments)), 20);
  }
  std::vector<std::string> Entries() const { return testsupport::Entries(work_); }
  // Experiments first .. first + count - 1 of seed 5 into `table`, with `more` options.
  void Shard(const std::string& table, int first, int count, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {
        "--headless",         "--seed", "5", "--first", std::to_string(first), "--experiments",
        std::to_string(count)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.push_back("test.ter");
    arguments.push_back(table);
    const testsupport::ChildOutcome outcome = Run(arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.output;
  }
  void ExpectMergeKilledAtAnyFileCallLeavesWholeOutputs(const char* format, std::size_t files);
  // Runs `arguments` killed at its first, second, ... file call until a run gets past its
  // last one: `restore()` before each run puts the files back, `check(outcome)` after each
  // killed one looks at what it left. Gives how many runs were killed.
  template <typename Restore, typename Check>
  int KillAtEveryFileCall(const std::vector<std::string>& arguments, Restore restore, Check check) {
    int killed = 0;
    for (int call = 1;; ++call) {
      SCOPED_TRACE("killed at file call " + std::to_string(call));
      if (call >= 5000) {
        ADD_FAILURE() << "the run never got past the calls";
        return killed;
      }
      restore();
      testsupport::ChildRun run = Command(arguments);
      run.environment = {std::string("LD_PRELOAD=") + DOROV_KILL_SHIM,
                         "DOROV_KILL_AT=" + std::to_string(call),
                         "ASAN_OPTIONS=verify_asan_link_order=0"};
      const testsupport::ChildOutcome outcome = testsupport::RunChild(DOROV_BINARY, run, 60);
      check(outcome);
      if (outcome.status == 0 || ::testing::Test::HasFatalFailure()) return killed;
      EXPECT_EQ(outcome.status, 128 + SIGKILL) << outcome.output;
      ++killed;
    }
  }

  fs::path root_, work_;
};

// Runs that cannot go on must end with status 1 and the reason, and must not hang.
void ExpectRefused(const testsupport::ChildOutcome& outcome, const std::string& message) {
  EXPECT_FALSE(outcome.hung) << outcome.output;
  EXPECT_EQ(outcome.status, 1) << outcome.output;
  EXPECT_TRUE(Contains(outcome.output, message)) << "expected: " << message << "\n"
                                                 << outcome.output;
}

TEST_F(HostileInputs, ADirectoryOrAFifoAsTheScenarioIsRefusedWithItsName) {
  fs::create_directory(work_ / "x.ter");
  ASSERT_EQ(mkfifo((work_ / "p.ter").c_str(), 0644), 0);
  const std::string directory = "x.ter. Dos Error Code 21 (Is a directory)";
  ExpectRefused(Run({"--check", "x.ter"}), directory);
  ExpectRefused(Run({"--headless", "x.ter"}), directory);
  ExpectRefused(Run({"--summary", "x.ter", "test.out"}), directory);
  ExpectRefused(Run({"--headless", "p.ter"}), "p.ter: a FIFO, not a regular file");
  ExpectRefused(Run({"--check", "p.ter"}), "p.ter: a FIFO, not a regular file");
  // The default scenario as a directory.
  fs::create_directory(work_ / "euro.ter");
  ExpectRefused(Run({"--headless"}), "euro.ter. Dos Error Code 21 (Is a directory)");
  EXPECT_FALSE(fs::exists(work_ / "euro.out"));
}

TEST_F(HostileInputs, YearsWhoseStepNoLongerChangesTheYearAreRefused) {
  struct Case {
    const char* years;
    bool runs;
  };
  const Case cases[] = {
      {"16777216 16777218 10", false},
      {"0 1e38 10", false},
      {"0 16777216 10", false},
      {"-16777300 -16777200 10", false},
      // The last years before the limit still end, and so do years that never begin.
      {"16777200 16777215 5", true},
      {"1e38 0 10", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.years);
    WriteAll(work_ / "test.ter", ScenarioText(c.years));
    const testsupport::ChildOutcome check = Run({"--check", "test.ter"});
    const testsupport::ChildOutcome run =
        Run({"--headless", "--append", "--seed", "1", "test.ter"});
    if (c.runs) {
      EXPECT_EQ(check.status, 0) << check.output;
      EXPECT_EQ(run.status, 0) << run.output;
      continue;
    }
    ExpectRefused(check, "test.ter:9: the years");
    ExpectRefused(run, "test.ter:9: the years");
    EXPECT_TRUE(Contains(run.output, "never end")) << run.output;
    EXPECT_FALSE(fs::exists(work_ / "test.out"));
  }
}

// Every way a map picture can be broken; each is refused before a map is built from it.
TEST_F(HostileInputs, BrokenMapPicturesAreRefusedWithTheReason) {
  const std::vector<std::uint8_t> good = Picture(30, 60);
  const auto with = [&](auto change) {
    std::vector<std::uint8_t> file = good;
    change(file);
    return file;
  };
  const auto cut = [&](double share) {
    return std::vector<std::uint8_t>(good.begin(),
                                     good.begin() + static_cast<long>(good.size() * share));
  };
  const auto word = [](std::vector<std::uint8_t>& f, int at, int value) {
    f[at] = static_cast<std::uint8_t>(value & 0xFF);
    f[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    const char* reason;
  };
  const std::string text = "this is a text file, not a picture\n";
  const Case cases[] = {
      {"cut to 10 %", cut(0.1), "the file has"},
      {"cut to 50 %", cut(0.5), "expected the palette mark 12"},
      {"cut to 90 %", cut(0.9), "expected the palette mark 12"},
      {"65535 x 65535",
       with([&](auto& f) { word(f, 8, 65534), word(f, 10, 65534), word(f, 66, 65535); }),
       "cannot hold 65535 rows"},
      {"Xmax 65535: a width of 0", with([&](auto& f) { word(f, 8, 65535); }),
       "cannot hold rows of 65536 pixels"},
      {"xmin beyond xmax", with([&](auto& f) { word(f, 4, 120); }), "enclose no pixel"},
      {"4 bits", with([](auto& f) { f[3] = 4; }), "expected 8 bits per pixel in 1 plane"},
      {"24 bits in 3 planes", with([](auto& f) { f[65] = 3; }), "expected 8 bits per pixel"},
      {"1 bit in 4 planes", with([](auto& f) { f[3] = 1, f[65] = 4; }), "8 bits per pixel"},
      {"a bad first byte", with([](auto& f) { f[0] = 0x0B; }), "expected the PCX mark 10"},
      {"no run-length encoding", with([](auto& f) { f[2] = 0; }), "run-length encoding"},
      {"no 256-colour palette", with([](auto& f) { f.resize(f.size() - 769); }),
       "expected the palette mark 12"},
      {"no 0x0C marker", with([](auto& f) { f[f.size() - 769] = 0; }),
       "expected the palette mark 12"},
      {"image data short of the last rows", with([&](auto& f) { word(f, 10, 70); }),
       "the image data end in row 61 of 71"},
      {"a text file", std::vector<std::uint8_t>(text.begin(), text.end()), "the header needs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteFile((work_ / "broken.pcx").string(), c.file);
    WriteAll(work_ / "test.ter", ScenarioText("0 20 10", 2, "broken.pcx"));
    const testsupport::ChildOutcome check = Run({"--check", "test.ter"});
    ExpectRefused(check, "problem: test.ter:4: \"broken.pcx\": " + kBadFormat + " (broken.pcx: ");
    EXPECT_TRUE(Contains(check.output, c.reason)) << check.output;
    ExpectRefused(Run({"--headless", "test.ter"}), kBadFormat + " (broken.pcx: ");
    EXPECT_FALSE(fs::exists(work_ / "test.out"));
  }
  // The communication picture is checked the same way, with the message as before.
  testsupport::WriteFile((work_ / "relief.pcx").string(), cut(0.5));
  ExpectRefused(Run({"--headless", "test.ter"}), kBadFormat + " (relief.pcx: ");
}

TEST_F(HostileInputs, TheShippedMapCutShortIsRefused) {
  const fs::path data = fs::path(DOROV_SOURCE_DIR) / "data";
  for (const char* name : {"euro.ter", "eurocom.pcx"}) fs::copy_file(data / name, work_ / name);
  const std::string land = ReadAll(data / "euroland.pcx");
  ASSERT_EQ(Run({"--check", "euro.ter"}).status, 1);  // no landscape picture yet
  WriteAll(work_ / "euroland.pcx", land);
  ASSERT_EQ(Run({"--check", "euro.ter"}).status, 0);
  for (const double share : {0.1, 0.5, 0.9}) {
    SCOPED_TRACE(share);
    WriteAll(work_ / "euroland.pcx", land.substr(0, static_cast<std::size_t>(land.size() * share)));
    ExpectRefused(Run({"--check", "euro.ter"}), kBadFormat + " (euroland.pcx: ");
  }
}

TEST_F(HostileInputs, APictureThatIsAFifoOrADirectoryIsNotWaitedOn) {
  ASSERT_EQ(mkfifo((work_ / "fifo.pcx").c_str(), 0644), 0);
  fs::create_directory(work_ / "dir.pcx");
  for (const char* picture : {"fifo.pcx", "dir.pcx"}) {
    SCOPED_TRACE(picture);
    WriteAll(work_ / "test.ter", ScenarioText("0 20 10", 2, picture));
    ExpectRefused(Run({"--check", "test.ter"}), kNotFound);
    ExpectRefused(Run({"--headless", "test.ter"}), kNotFound + " (");
  }
  EXPECT_TRUE(Contains(Run({"--headless", "test.ter"}).output, "dir.pcx. Dos Error Code 21"));
}

TEST_F(HostileInputs, APictureNameWithANulByteIsRefused) {
  std::string scenario = ScenarioText();
  scenario.replace(scenario.find("europe.pcx"), 10, std::string("europe.pcx\0.bmp", 15));
  WriteAll(work_ / "test.ter", scenario);
  ExpectRefused(Run({"--check", "test.ter"}),
                "test.ter:4: the landscape picture: the file name "
                "holds a NUL byte");
  ExpectRefused(Run({"--headless", "test.ter"}), "holds a NUL byte");
}

// ---- Results tables ----------------------------------------------------------------------

// A table of `cities` cities (City1, City2, ...) and `experiments` columns of 1.
std::string TableText(int cities, int experiments) {
  std::string t = kCities + "\r\n" + (cities < 10 ? " " : "") + std::to_string(cities) + "\r\n" +
                  kExperiments + "\r\n";
  const std::string count = std::to_string(experiments);
  t += std::string(count.size() < 4 ? 4 - count.size() : 0, ' ') + count + "\r\n";
  for (int c = 1; c <= cities; ++c) {
    t += "City" + std::to_string(c) + "\r\n";
    for (int k = 0; k < experiments; ++k) t += " 1";
    t += "\r\n";
  }
  return t;
}

std::vector<std::string> NewTables(const fs::path& directory, const std::string& table) {
  std::vector<std::string> found;
  for (const std::string& name : testsupport::Entries(directory))
    if (name.rfind(table + ".new-", 0) == 0) found.push_back(name);
  return found;
}

TEST_F(HostileInputs, ATableThatCannotBeExtendedKeepsTheNewResultsInATableBesideIt) {
  std::string longRow = TableText(2, 3);
  longRow.insert(longRow.find(" 1 1 1\r\nCity2"), std::string(1 << 20, 'x'));
  std::string longName = TableText(2, 3);
  longName.insert(longName.find("City2"), std::string(1 << 20, 'n'));
  const std::string forty = TableText(40, 6);
  struct Case {
    const char* what;
    int cities;
    std::string table;
    const char* reason;
  };
  const Case cases[] = {
      {"a damaged field", 2,
       [] {
         std::string t = TableText(2, 3);
         t.replace(t.find(" 1 1 1\r\nCity2"), 6, " 1 x 1");
         return t;
       }(),
       "line 6: field 2: expected an ethnos from 0 to 10"},
      {"an ethnos beyond 10", 2,
       [] {
         std::string t = TableText(2, 3);
         t.replace(t.find(" 1 1 1\r\nCity2"), 6, " 1 11 1");
         return t;
       }(),
       "line 6: a result line holds fields of 2 characters, found 7"},
      {"rows of different lengths", 2,
       [] {
         std::string t = TableText(2, 3);
         t.replace(t.find(" 1 1 1\r\nCity2"), 6, " 1 1");
         return t;
       }(),
       "line 6: 2 results, line 4 says 3 experiments"},
      {"more results than line 4 counts", 2,
       [] {
         std::string t = TableText(2, 500);
         return t.replace(t.find(" 500\r\n"), 4, "   3");
       }(),
       "line 6: 500 results, line 4 says 3 experiments"},
      {"fewer results than line 4 counts", 2,
       [] {
         std::string t = TableText(2, 2);
         return t.replace(t.find("   2\r\n"), 4, "   9");
       }(),
       "line 6: 2 results, line 4 says 9 experiments"},
      {"the last cities' lines missing", 40, forty.substr(0, forty.find("City39")),
       "line 81: city 39 is missing: the table ends early, and line 4 says 6 experiments"},
      {"a row of odd length", 2,
       [] {
         std::string t = TableText(2, 3);
         t.replace(t.rfind(" 1 1 1"), 6, " 1 1 1 ");
         return t;
       }(),
       "line 8: a result line holds fields of 2 characters, found 7"},
      {"a row of a megabyte", 2, longRow, "line 6: field 1: expected an ethnos"},
      {"a name of a megabyte", 2, longName, "line 7: a city name has at most 41 characters"},
      {"cut at 500 bytes", 40, forty.substr(0, 500), "line 48: a result line holds fields of 2"},
      {"cut inside a row", 40, forty.substr(0, forty.find("City40") - 6),
       "line 82: 4 results, line 4 says 6 experiments"},
      {"cut after a name", 40, forty.substr(0, forty.find("City40") + 8),
       "line 84: the results of city 40 \"City40\" are missing: the table ends early"},
      {"a full table that says so but holds one result", 2,
       [] {
         std::string t = TableText(2, 1);
         return t.replace(t.find("   1\r\n"), 4, "999999999");
       }(),
       "line 6: 1 results, line 4 says 999999999 experiments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(work_ / "test.ter", ScenarioText("0 20 10", c.cities));
    // What the experiment gives on a table of its own.
    ASSERT_EQ(Run({"--headless", "--append", "--seed", "4", "test.ter", "fresh.out"}).status, 0);
    const std::string expected = ReadAll(work_ / "fresh.out");
    fs::remove(work_ / "fresh.out");
    WriteAll(work_ / "T.out", c.table);
    const testsupport::ChildOutcome outcome =
        Run({"--headless", "--append", "--seed", "4", "test.ter", "T.out"});
    ExpectRefused(outcome, std::string("results table T.out cannot be extended: ") + c.reason);
    EXPECT_EQ(ReadAll(work_ / "T.out"), c.table);
    const std::vector<std::string> rescued = NewTables(work_, "T.out");
    ASSERT_EQ(rescued.size(), 1u) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output,
                         "the results of this experiment are in the new table " + rescued[0]))
        << outcome.output;
    EXPECT_EQ(ReadAll(work_ / rescued[0]), expected);
    EXPECT_LT(outcome.output.size(), 1000u);  // a megabyte line is not echoed
    fs::remove(work_ / rescued[0]);
  }
  // --summary reads no damaged table either.
  WriteAll(work_ / "test.ter", ScenarioText());
  WriteAll(work_ / "T.out", cases[0].table);
  ExpectRefused(Run({"--summary", "test.ter", "T.out"}), "results table T.out is damaged: line 6");
  // Nor one whose rows hold more results than line 4 counts, whose shares would pass 100 %.
  WriteAll(work_ / "T.out", cases[3].table);
  ExpectRefused(Run({"--summary", "test.ter", "T.out"}),
                "results table T.out is damaged: line 6: 500 results, line 4 says 3");
}

TEST_F(HostileInputs, CountsAreReadAsANumberAndTheRestOfTheirLine) {
  std::string table = TableText(2, 5);
  table.replace(table.find(" 2\r\n"), 2, " 2 junk");
  table.replace(table.find("   5\r\n"), 4, "   5 junk");
  WriteAll(work_ / "T.out", table);
  const testsupport::ChildOutcome outcome =
      Run({"--headless", "--append", "--seed", "4", "test.ter", "T.out"});
  ASSERT_EQ(outcome.status, 0) << outcome.output;
  const std::string now = ReadAll(work_ / "T.out");
  EXPECT_EQ(now.rfind(kCities + "\r\n 2\r\n" + kExperiments + "\r\n   6\r\nCity1\r\n 1 1 1 1 1", 0),
            0u)
      << now;
  // A number run into other text is no number.
  table.replace(table.find(" 2 junk"), 7, " 2junk");
  WriteAll(work_ / "T.out", table);
  ExpectRefused(Run({"--headless", "--append", "--seed", "4", "test.ter", "T.out"}),
                "results table T.out does not fit this scenario: line 2 holds no city count");
}

TEST_F(HostileInputs, TheLastCountATableHoldsIsReadBack) {
  // Without cities no result line has to hold the experiments counted.
  WriteAll(work_ / "test.ter", ScenarioText("0 20 10", 0));
  std::string table = TableText(0, 1);
  table.replace(table.find("   1\r\n"), 4, "999999998");
  WriteAll(work_ / "T.out", table);
  ASSERT_EQ(Run({"--headless", "--append", "--seed", "4", "test.ter", "T.out"}).status, 0);
  EXPECT_TRUE(Contains(ReadAll(work_ / "T.out"), "\r\n999999999\r\n"));
  const testsupport::ChildOutcome summary = Run({"--summary", "test.ter", "T.out"});
  EXPECT_EQ(summary.status, 0) << summary.output;
  EXPECT_TRUE(Contains(summary.output, "999999999 experiments")) << summary.output;
  // One more would not be read back: the results go beside the full table.
  const testsupport::ChildOutcome full =
      Run({"--headless", "--append", "--seed", "4", "test.ter", "T.out"});
  ExpectRefused(full,
                "results table T.out cannot be extended: line 4: the table is full at "
                "999999999 experiments");
  EXPECT_EQ(NewTables(work_, "T.out").size(), 1u) << full.output;
}

TEST_F(HostileInputs, TemporariesOfDeadWritersAreRemovedAndOtherFilesKept) {
  ASSERT_EQ(Run({"--headless", "--append", "--seed", "4", "test.ter", "T.out"}).status, 0);
  const std::vector<std::string> stale = {"T.out.0badcafe.tmp", "T.out.12345678.tmp",
                                          "T.out.json.0badcafe.tmp"};
  const std::vector<std::string> kept = {"T.out.backup", "T.out.1234567.tmp", "T.out.0BADCAFE.tmp",
                                         "T.out.12345678.tmp.old", "U.out.12345678.tmp"};
  for (const std::string& name : stale) WriteAll(work_ / name, "left over");
  for (const std::string& name : kept) WriteAll(work_ / name, "the user's");
  ASSERT_EQ(Run({"--headless", "--append", "--seed", "5", "test.ter", "T.out"}).status, 0);
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(work_ / name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(ReadAll(work_ / name), "the user's") << name;
  EXPECT_FALSE(fs::exists(work_ / "T.out.lock"));
}

TEST_F(HostileInputs, ConcurrentBatchesOnOneTableAllLand) {
  constexpr int kBatches = 4, kEach = 15;
  std::vector<pid_t> children;
  std::vector<testsupport::ChildRun> runs;
  for (int b = 0; b < kBatches; ++b) {
    testsupport::ChildRun run =
        Command({"--headless", "--append", "--seed", std::to_string(b), "--experiments",
                 std::to_string(kEach), "test.ter", "T.out"});
    run.output = root_ / ("output-" + std::to_string(b) + ".txt");
    runs.push_back(run);
  }
  for (const testsupport::ChildRun& run : runs)
    children.push_back(testsupport::StartChild(DOROV_BINARY, run));
  for (int b = 0; b < kBatches; ++b) {
    const testsupport::ChildOutcome outcome = testsupport::FinishChild(children[b], runs[b], 60);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
  }
  const std::string table = ReadAll(work_ / "T.out");
  EXPECT_EQ(table.rfind(kCities + "\r\n 2\r\n" + kExperiments + "\r\n  60\r\n", 0), 0u) << table;
  const std::size_t row = table.find("City1\r\n") + 7;
  EXPECT_EQ(table.find("\r\n", row) - row, 2u * kBatches * kEach);
  // No manifest: the table holds experiments of four batches, which no manifest describes.
  // (A batch that ended before the others added to the table may have logged its run.)
  std::vector<std::string> entries = Entries();
  std::erase(entries, "T.out.runs");
  EXPECT_EQ(entries, (std::vector<std::string>{"T.out", "europe.pcx", "relief.pcx", "sserif10.fnt",
                                               "test.ter"}));
}

// A writer killed at each of its file calls in turn, while it extends a large table: the
// table is always the old or the new one, whole, and the next run removes what the dead
// writer left (its temporary, its lock) and extends the table it finds.
TEST_F(HostileInputs, AWriterKilledAtAnyFileCallLeavesAWholeTableAndTheNextRunCleansUp) {
  WriteAll(work_ / "test.ter", ScenarioText("0 20 10", 40));
  const std::string old = TableText(40, 20000);  // 1.6 MB
  const std::vector<std::string> arguments = {"--headless", "--append", "--seed",
                                              "4",          "test.ter", "T.out"};
  WriteAll(work_ / "T.out", old);
  ASSERT_EQ(Run(arguments).status, 0);
  const std::string once = ReadAll(work_ / "T.out");
  ASSERT_EQ(Run(arguments).status, 0);
  const std::string twice = ReadAll(work_ / "T.out");
  const std::vector<std::string> entries = Entries();
  const int killed = KillAtEveryFileCall(
      arguments, [&] { WriteAll(work_ / "T.out", old); },
      [&](const testsupport::ChildOutcome& outcome) {
        const std::string left = ReadAll(work_ / "T.out");
        ASSERT_TRUE(left == old || left == once) << left.size() << " bytes";
        if (outcome.status == 0) return;  // past its last call: every one has been tried
        // A reader folds in what the dead writer's journal holds: the old table or the new.
        ASSERT_EQ(Run({"--summary", "test.ter", "T.out"}).status, 0);
        const std::string settled = ReadAll(work_ / "T.out");
        ASSERT_TRUE(settled == old || settled == once) << settled.size() << " bytes";
        ASSERT_EQ(Run(arguments).status, 0);
        ASSERT_EQ(ReadAll(work_ / "T.out"), settled == old ? once : twice);
        ASSERT_EQ(Entries(), entries);
      });
  EXPECT_GT(killed, 10);
}

// A seeded batch killed at each of its file calls while it continues its table: once a
// reader has folded what it left, the manifest counts exactly the experiments the table
// holds, both as an uninterrupted batch of that length leaves them, and the next run
// completes the batch to the bytes of one that was never interrupted.
TEST_F(HostileInputs, ABatchKilledAtAnyFileCallKeepsItsTableAndManifestInStep) {
  const auto batch = [](int experiments, const std::string& table) {
    return std::vector<std::string>{
        "--headless", "--seed", "4", "--experiments", std::to_string(experiments),
        "test.ter",   table};
  };
  std::map<std::string, std::string> manifestOf;  // by the table's bytes
  std::string whole;
  for (int n = 2; n <= 5; ++n) {
    ASSERT_EQ(Run(batch(n, "F.out")).status, 0);
    whole = ReadAll(work_ / "F.out");
    manifestOf[whole] = ReadAll(work_ / "F.out.json");
    fs::remove(work_ / "F.out");
    fs::remove(work_ / "F.out.json");
  }
  ASSERT_EQ(Run(batch(2, "T.out")).status, 0);
  const std::string startTable = ReadAll(work_ / "T.out");
  const std::string startManifest = ReadAll(work_ / "T.out.json");
  const std::vector<std::string> entries = Entries();
  const int killed = KillAtEveryFileCall(
      batch(5, "T.out"),
      [&] {
        WriteAll(work_ / "T.out", startTable);
        WriteAll(work_ / "T.out.json", startManifest);
      },
      [&](const testsupport::ChildOutcome& outcome) {
        if (outcome.status == 0) return;
        ASSERT_EQ(Run({"--summary", "test.ter", "T.out"}).status, 0);
        const std::string table = ReadAll(work_ / "T.out");
        ASSERT_EQ(manifestOf.count(table), 1u) << table;
        ASSERT_EQ(ReadAll(work_ / "T.out.json"), manifestOf[table]);
        ASSERT_EQ(Run(batch(5, "T.out")).status, 0);
        ASSERT_EQ(ReadAll(work_ / "T.out"), whole);
        ASSERT_EQ(ReadAll(work_ / "T.out.json"), manifestOf[whole]);
        ASSERT_EQ(Entries(), entries);
      });
  EXPECT_GT(killed, 10);
}

// A batch exporting killed at each of its file calls: every experiment directory it shows is
// whole, with the bytes of an uninterrupted batch's, and the next run completes the table and
// the export tree to the bytes of that batch, running again an experiment that was recorded
// just before the kill but whose export was not shown yet.
TEST_F(HostileInputs, ABatchKilledAtAnyFileCallShowsWholeExportsAndTheNextRunCompletesThem) {
  for (const char* format : {"csv", "npy"})
    for (const char* jobs : {"1", "2"}) {
      SCOPED_TRACE(std::string("--export-format ") + format + " --jobs " + jobs);
      const std::vector<std::string> batch = {"--headless", "--seed",   "4",  "--experiments",
                                              "3",          "--jobs",   jobs, "--export-format",
                                              format,       "--export", "ex", "test.ter",
                                              "T.out"};
      const auto restore = [&] {
        fs::remove_all(work_ / "ex");
        for (const char* made : {"T.out", "T.out.json", "T.out.runs", "T.out.journal"})
          fs::remove(work_ / made);
      };
      restore();
      ASSERT_EQ(Run(batch).status, 0);
      const auto exported = [&] {
        std::map<std::string, std::string> files;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(work_ / "ex", error)) {
          const std::string name = entry.path().filename().string();
          if (name.rfind("experiment-", 0) != 0) continue;
          for (const std::string& file : testsupport::Entries(entry.path()))
            files[name + "/" + file] = ReadAll(entry.path() / file);
        }
        return files;
      };
      const std::map<std::string, std::string> whole = exported();
      ASSERT_EQ(whole.size() % 3, 0u);
      const int perExperiment = static_cast<int>(whole.size() / 3);
      ASSERT_GE(perExperiment, 3);
      const auto expectWhole = [&] {
        std::map<std::string, int> filesOf;
        for (const auto& [name, bytes] : exported()) {
          const auto expected = whole.find(name);
          EXPECT_TRUE(expected != whole.end() && bytes == expected->second) << name;
          ++filesOf[name.substr(0, name.find('/'))];
        }
        for (const auto& [experiment, files] : filesOf)
          EXPECT_EQ(files, perExperiment) << experiment;
      };
      const std::string table = ReadAll(work_ / "T.out");
      const int killed =
          KillAtEveryFileCall(batch, restore, [&](const testsupport::ChildOutcome& outcome) {
            expectWhole();
            if (outcome.status == 0) return;
            ASSERT_EQ(Run(batch).status, 0);
            ASSERT_EQ(ReadAll(work_ / "T.out"), table);
            ASSERT_EQ(exported(), whole);
          });
      EXPECT_GT(killed, 10);
    }
}

// A batch on several threads writes its snapshots ahead under temporary names. Killed at
// each of its file calls, it shows only whole snapshots with the bytes of an uninterrupted
// batch's, and the next run completes the table and leaves no temporary behind.
TEST_F(HostileInputs, ABatchKilledAtAnyFileCallShowsWholeSnapshotsAndLeavesNoTemporary) {
  const std::vector<std::string> batch = {"--headless", "--seed",   "4",    "--experiments",
                                          "4",          "--jobs",   "3",    "--snapshot",
                                          "s%d.bmp",    "test.ter", "T.out"};
  const auto snapshots = [&] {
    std::map<std::string, std::string> files;
    for (const std::string& name : Entries())
      if (name.rfind("s", 0) == 0 && name.find(".bmp") != std::string::npos)
        files[name] = ReadAll(work_ / name);
    return files;
  };
  const auto restore = [&] {
    for (const auto& [name, bytes] : snapshots()) fs::remove(work_ / name);
    for (const char* made : {"T.out", "T.out.json", "T.out.runs", "T.out.journal"})
      fs::remove(work_ / made);
  };
  restore();
  ASSERT_EQ(Run(batch).status, 0);
  const std::map<std::string, std::string> whole = snapshots();
  ASSERT_EQ(whole.size(), 4u);
  const std::string table = ReadAll(work_ / "T.out");
  const int killed =
      KillAtEveryFileCall(batch, restore, [&](const testsupport::ChildOutcome& outcome) {
        for (const auto& [name, bytes] : snapshots()) {
          const bool temporary =
              name.size() > base::TemporarySuffixLength &&
              base::IsTemporaryOf(name.substr(0, name.size() - base::TemporarySuffixLength), name);
          EXPECT_TRUE(temporary || (whole.count(name) && bytes == whole.at(name))) << name;
        }
        if (outcome.status == 0) return;
        ASSERT_EQ(Run(batch).status, 0);
        ASSERT_EQ(ReadAll(work_ / "T.out"), table);
        for (const auto& [name, bytes] : snapshots())
          EXPECT_TRUE(whole.count(name)) << name << " is left";
      });
  EXPECT_GT(killed, 10);
}

// A merge killed at each of its file calls while it replaces a merged table: once a reader
// has folded what it left, the old table stands with its old manifest or the new with the
// new, and the merge run again leaves the new ones.
TEST_F(HostileInputs, AMergeKilledAtAnyFileCallLeavesTheOldOrTheNewTableWithItsManifest) {
  for (const char* first : {"1", "4"})
    ASSERT_EQ(Run({"--headless", "--seed", "7", "--first", first, "--experiments", "3", "test.ter",
                   std::string("part-") + first + ".out"})
                  .status,
              0);
  const std::vector<std::string> merge = {"--merge", "W.out", "part-1.out", "part-4.out"};
  ASSERT_EQ(Run({"--merge", "W.out", "part-1.out"}).status, 0);
  const std::string oldTable = ReadAll(work_ / "W.out"),
                    oldManifest = ReadAll(work_ / "W.out.json");
  ASSERT_EQ(Run(merge).status, 0);
  const std::string newTable = ReadAll(work_ / "W.out"),
                    newManifest = ReadAll(work_ / "W.out.json");
  const std::vector<std::string> entries = Entries();
  const int killed = KillAtEveryFileCall(
      merge,
      [&] {
        WriteAll(work_ / "W.out", oldTable);
        WriteAll(work_ / "W.out.json", oldManifest);
      },
      [&](const testsupport::ChildOutcome& outcome) {
        if (outcome.status == 0) return;
        ASSERT_EQ(Run({"--summary", "test.ter", "W.out"}).status, 0);
        const std::string table = ReadAll(work_ / "W.out");
        const std::string manifest = ReadAll(work_ / "W.out.json");
        ASSERT_TRUE((table == oldTable && manifest == oldManifest) ||
                    (table == newTable && manifest == newManifest))
            << table << manifest;
        ASSERT_EQ(Run(merge).status, 0);
        ASSERT_EQ(ReadAll(work_ / "W.out"), newTable);
        ASSERT_EQ(ReadAll(work_ / "W.out.json"), newManifest);
        ASSERT_EQ(Entries(), entries);
      });
  EXPECT_GT(killed, 10);
}

// ---- A disk that fills ------------------------------------------------------------------------

// The outputs go to a small file system of their own (a tmpfs, which needs root), so that
// the disk fills at a point that depends only on what was written before.
class FullDisk : public HostileInputs {
 protected:
  void SetUp() override {
    HostileInputs::SetUp();
    disk_ = root_ / "disk";
    fs::create_directory(disk_);
  }
  void TearDown() override {
    Unmount();
    HostileInputs::TearDown();
  }
  // A fresh, empty disk of `size` (as tmpfs reads it: "96k", "1m").
  bool Mount(const std::string& size) {
    Unmount();
    mounted_ = ::mount("tmpfs", disk_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    return mounted_;
  }
  void Unmount() {
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

  // What a run left: its status, its messages (not the progress lines) and every file on
  // the disk with its bytes.
  struct Left {
    int status = 0;
    std::string messages;
    std::map<std::string, std::string> files;
    bool operator==(const Left&) const = default;
  };
  Left RunOnDisk(const std::string& size, std::vector<std::string> arguments) {
    Left left;
    if (!Mount(size)) return left;
    const testsupport::ChildOutcome outcome = Run(std::move(arguments));
    left.status = outcome.status;
    std::istringstream lines(outcome.output);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("experiment ", 0) != 0) left.messages += line + "\n";
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(disk_))
      left.files[fs::relative(entry.path(), disk_).string()] =
          entry.is_regular_file() ? ReadAll(entry.path()) : std::string("(directory)");
    return left;
  }

  fs::path disk_;
  bool mounted_ = false;
};

// A full disk ends a batch on several threads at the experiment where one thread ends it,
// with the same table and manifest, the same exports or snapshots and the same message.
TEST_F(FullDisk, SeveralThreadsStopWhereOneStops) {
  if (!Mount("64k")) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  const std::string table = (disk_ / "T.out").string();
  struct Case {
    const char* size;
    std::vector<std::string> outputs;
  };
  const Case cases[] = {
      {"1m", {"--snapshot", (disk_ / "shot-%d.bmp").string()}},
      {"96k", {"--export", (disk_ / "exp").string()}},
      {"96k", {"--export", (disk_ / "exp").string(), "--export-format", "npy"}},
      {"1m",
       {"--export", (disk_ / "exp").string(), "--snapshot", (disk_ / "shot-%d.bmp").string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputs[0] + " on a disk of " + c.size);
    const auto command = [&](const char* jobs) {
      std::vector<std::string> arguments = {"--headless", "--seed", "3", "--experiments",
                                            "20",         "--jobs", jobs};
      arguments.insert(arguments.end(), c.outputs.begin(), c.outputs.end());
      arguments.insert(arguments.end(), {"test.ter", table});
      return arguments;
    };
    const Left one = RunOnDisk(c.size, command("1"));
    EXPECT_EQ(one.status, 1) << one.messages;
    EXPECT_TRUE(Contains(one.messages, "No space left on device")) << one.messages;
    ASSERT_TRUE(one.files.count("T.out") && one.files.count("T.out.json")) << one.messages;
    // The disk filled partway: some experiments were recorded, not all.
    const std::string& held = one.files.at("T.out");
    EXPECT_FALSE(Contains(held, kExperiments + "\r\n  20\r\n")) << held;
    for (const char* jobs : {"2", "4"}) {
      SCOPED_TRACE(std::string("--jobs ") + jobs);
      const Left several = RunOnDisk(c.size, command(jobs));
      EXPECT_EQ(several.status, one.status);
      EXPECT_EQ(several.messages, one.messages);
      EXPECT_EQ(several.files, one.files);
    }
  }
}

// A merge whose disk fills after its table leaves the old table with its old manifest (or
// none at all), never a table without the manifest that goes with it.
TEST_F(FullDisk, AMergeThatFillsTheDiskLeavesTheOldTableAndManifest) {
  if (!Mount("64k")) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  for (const char* first : {"1", "4"})
    ASSERT_EQ(Run({"--headless", "--seed", "7", "--first", first, "--experiments", "3", "test.ter",
                   std::string("part-") + first + ".out"})
                  .status,
              0);
  const std::string out = (disk_ / "whole.out").string();
  // Room for the merged table and the record naming it, not for its manifest.
  const Left none = RunOnDisk("8k", {"--merge", out, "part-1.out", "part-4.out"});
  EXPECT_EQ(none.status, 1) << none.messages;
  EXPECT_TRUE(Contains(none.messages, "No space left on device")) << none.messages;
  EXPECT_TRUE(none.files.empty()) << none.messages;
  // With an old table and manifest there, they stay as they were.
  ASSERT_TRUE(Mount("16k"));
  ASSERT_EQ(Run({"--merge", out, "part-1.out"}).status, 0);
  const std::string oldTable = ReadAll(out), oldManifest = ReadAll(out + ".json");
  // Fill the disk to the last two pages: the new table and its record.
  for (int k = 0; k < 64; ++k) {
    const fs::path filler = disk_ / ("filler-" + std::to_string(k));
    std::ofstream(filler) << std::string(4096, 'f');
    if (fs::file_size(filler) < 4096) {
      fs::remove(filler);
      break;
    }
  }
  const testsupport::ChildOutcome merged = Run({"--merge", out, "part-1.out", "part-4.out"});
  EXPECT_EQ(merged.status, 1) << merged.output;
  EXPECT_EQ(ReadAll(out), oldTable);
  EXPECT_EQ(ReadAll(out + ".json"), oldManifest);
}

// ---- Merges, atlases and manifests --------------------------------------------------------

TEST_F(HostileInputs, MergedExportTreesFollowNoLinkAndLeaveNoHalfExperiment) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  WriteAll(outside / "secret", "kept");
  struct Case {
    const char* what;
    std::function<void(const fs::path& work)> prepare;
    const char* message;
  };
  const Case cases[] = {
      {"a file in place of an experiment directory",
       [](const fs::path& w) {
         fs::create_directories(w / "EX");
         WriteAll(w / "EX" / "experiment-0001", "x");
       },
       "EX/experiment-0001 is there already and is no experiment directory"},
      {"a symbolic link loop in its place",
       [](const fs::path& w) {
         fs::create_directories(w / "EX");
         fs::create_symlink("experiment-0002", w / "EX" / "experiment-0002");
       },
       "EX/experiment-0002 is there already and is no experiment directory"},
      {"a link to a directory elsewhere in its place",
       [&](const fs::path& w) {
         fs::create_directories(w / "EX");
         fs::create_symlink(outside, w / "EX" / "experiment-0003");
       },
       "EX/experiment-0003 is there already and is no experiment directory"},
      {"a file in place of the tree", [](const fs::path& w) { WriteAll(w / "EX", "x"); },
       "Create directory : EX. Dos Error Code 20 (Not a directory)"},
      {"a link inside a shard's tree",
       [&](const fs::path& w) {
         fs::remove(w / "eb" / "experiment-0003" / "run.json");
         fs::create_symlink(outside / "secret", w / "eb" / "experiment-0003" / "run.json");
       },
       "eb/experiment-0003/run.json is a symbolic link; an export tree holds plain files only"},
      {"a FIFO inside a shard's tree",
       [](const fs::path& w) {
         ASSERT_EQ(mkfifo((w / "ea" / "experiment-0002" / "fifo").c_str(), 0644), 0);
       },
       "ea/experiment-0002/fifo is a FIFO; an export tree holds plain files only"},
      {"a shard's experiment directory as a link",
       [&](const fs::path& w) {
         fs::rename(w / "eb" / "experiment-0004", outside / "experiment-0004");
         fs::create_symlink(outside / "experiment-0004", w / "eb" / "experiment-0004");
       },
       "eb/experiment-0004 is a symbolic link, not an experiment directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Shard("a.out", 1, 2, {"--export", "ea"});
    Shard("b.out", 3, 2, {"--export", "eb"});
    c.prepare(work_);
    const std::vector<std::string> before = Entries();
    const std::vector<std::string> there = fs::is_directory(work_ / "EX")
                                               ? testsupport::Entries(work_ / "EX")
                                               : std::vector<std::string>{};
    const std::vector<std::string> elsewhere = testsupport::Entries(outside);
    ExpectRefused(Run({"--merge", "m.out", "--export", "EX", "a.out", "b.out"}), c.message);
    EXPECT_EQ(Entries(), before);  // no merged table, manifest or temporary
    // Nothing was copied, not even half an experiment: the refusal came first.
    if (fs::is_directory(work_ / "EX")) {
      EXPECT_EQ(testsupport::Entries(work_ / "EX"), there);
    }
    EXPECT_EQ(testsupport::Entries(outside), elsewhere) << "nothing is written outside the tree";
    EXPECT_EQ(ReadAll(outside / "secret"), "kept");
    for (const char* name : {"EX", "ea", "eb", "a.out", "a.out.json", "b.out", "b.out.json"})
      fs::remove_all(work_ / name);
    fs::remove_all(outside / "experiment-0004");
  }
}

TEST_F(HostileInputs, AMergedExportThatFailsHalfWayLeavesNoPartialExperiment) {
  Shard("a.out", 1, 2, {"--export", "ea"});
  // Room for the merged table but not for a run.json.
  testsupport::ChildRun run = Command({"--merge", "m.out", "--export", "EX", "a.out"});
  run.fileSizeLimit = 300;
  const testsupport::ChildOutcome outcome = testsupport::RunChild(DOROV_BINARY, run, 20);
  ExpectRefused(outcome,
                "EX/experiment-0001.partial/field-01.csv. Dos Error Code 27 (File too large)");
  EXPECT_TRUE(testsupport::Entries(work_ / "EX").empty());
  EXPECT_FALSE(fs::exists(work_ / "m.out"));
  // A copy killed half-way leaves a partial directory, which the next merge replaces.
  fs::create_directories(work_ / "EX" / "experiment-0001.partial");
  WriteAll(work_ / "EX" / "experiment-0001.partial" / "run.json", "cut");
  const testsupport::ChildOutcome again = Run({"--merge", "m.out", "--export", "EX", "a.out"});
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(testsupport::Entries(work_ / "EX"),
            (std::vector<std::string>{"experiment-0001", "experiment-0002"}));
  EXPECT_EQ(ReadAll(work_ / "EX" / "experiment-0001" / "run.json"),
            ReadAll(work_ / "ea" / "experiment-0001" / "run.json"));
}

// `count` experiments counted for the test grid (9 x 5 cells, 2 ethnoses), all for ethnos 1.
std::string AtlasCounts(const std::string& count) {
  std::string text = "dorov atlas counts 1\ngrid 9 5\nethnoses 2\nexperiments " + count + "\n";
  for (int cell = 0; cell < 45; ++cell) text += "0 " + count + " 0\n";
  return text;
}

TEST_F(HostileInputs, AtlasCountsThatPassTheLargestCountOrTheirSizeAreRefused) {
  WriteAll(work_ / "half.txt", AtlasCounts("9223372036854775808"));
  WriteAll(work_ / "other-half.txt", AtlasCounts("9223372036854775808"));
  WriteAll(work_ / "full.txt", AtlasCounts("18446744073709551615"));
  ASSERT_EQ(Run({"--headless", "--seed", "1", "--export", "ex", "test.ter"}).status, 0);
  // A sound header before a gigabyte that is never read (the file is sparse).
  WriteAll(work_ / "huge.txt", AtlasCounts("1"));
  fs::resize_file(work_ / "huge.txt", 1ull << 30);
  struct Case {
    std::vector<std::string> inputs;
    const char* message;
  };
  const Case cases[] = {
      {{"half.txt", "other-half.txt"},
       "dorov: other-half.txt: the counts add up to more than 18446744073709551615 experiments"},
      {{"full.txt", "ex"}, "experiment-0001: the counts would pass 18446744073709551615"},
      {{"huge.txt"}, "Read : huge.txt: 1073741824 bytes, more than the 2935 such a file may hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> arguments = {"--atlas", "atlas"};
    for (const std::string& input : c.inputs) {
      arguments.push_back("--atlas-from");
      arguments.push_back(input);
    }
    arguments.push_back("test.ter");
    ExpectRefused(Run(arguments), c.message);
    EXPECT_FALSE(fs::exists(work_ / "atlas"));
  }
  // Counts that just reach the largest are added up.
  const testsupport::ChildOutcome full =
      Run({"--atlas", "atlas", "--atlas-from", "full.txt", "test.ter"});
  EXPECT_EQ(full.status, 0) << full.output;
  EXPECT_TRUE(Contains(full.output, "atlas of 18446744073709551615 experiments")) << full.output;
}

TEST_F(HostileInputs, ExportedFieldsAndManifestsBeyondTheirSizeAreNotRead) {
  ASSERT_EQ(Run({"--headless", "--seed", "1", "--export", "ex", "test.ter", "T.out"}).status, 0);
  const fs::path field = work_ / "ex" / "experiment-0001" / "field-01.csv";
  fs::resize_file(field, 1ull << 30);
  ExpectRefused(Run({"--atlas", "atlas", "--atlas-from", "ex", "test.ter"}),
                "field-01.csv: 1073741824 bytes, more than the 730 such a file may hold");
  fs::resize_file(work_ / "T.out.json", 300ull << 20);
  ExpectRefused(Run({"--merge", "m.out", "T.out"}),
                "the manifest T.out.json cannot be read: Read : T.out.json: 314572800 bytes, more "
                "than the 1048576 such a file may hold");
  EXPECT_FALSE(fs::exists(work_ / "m.out"));
}

TEST_F(HostileInputs, ManifestNumbersAreWholeAndWithinTheBatch) {
  Shard("a.out", 1, 2);
  const std::string manifest = ReadAll(work_ / "a.out.json");
  struct Case {
    const char* from;
    const char* to;
    const char* message;
  };
  const Case cases[] = {
      {"\"first\": 1", "\"first\": 1.5", "\"first\" is 1.5, not a whole number from 1 to 65535"},
      {"\"first\": 1", "\"first\": -1", "\"first\" is -1, not a whole number from 1 to 65535"},
      {"\"first\": 1", "\"first\": 2147483648",
       "\"first\" is 2147483648, not a whole number from 1 to 65535"},
      {"\"first\": 1", "\"first\": 0", "\"first\" is 0, not a whole number from 1 to 65535"},
      {"\"count\": 2", "\"count\": 65536",
       "\"count\" is 65536, not a whole number from 0 to 65535"},
      {"\"cities\": 2", "\"cities\": 4294967298",
       "\"cities\" is 4294967298, not a whole number from 0 to 150"},
      {"\"seed\": 5", "\"seed\": 5e0", "\"seed\" is 5.0, not a whole number"},
      {"\"count\": 2", "\"count\": 2, \"ended_early\": [7]",
       "\"ended_early\" holds 7, not the number of an experiment from 1 to 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    std::string edited = manifest;
    ASSERT_NE(edited.find(c.from), std::string::npos) << edited;
    edited.replace(edited.find(c.from), std::string(c.from).size(), c.to);
    WriteAll(work_ / "a.out.json", edited);
    ExpectRefused(Run({"--merge", "m.out", "a.out"}),
                  std::string("dorov: the manifest a.out.json cannot be read: ") + c.message);
    EXPECT_FALSE(fs::exists(work_ / "m.out"));
  }
}

TEST_F(HostileInputs, AMergeReplacesNoReadOnlyTable) {
  Shard("a.out", 1, 2);
  WriteAll(work_ / "m.out", "the user's");
  ASSERT_EQ(chmod((work_ / "m.out").c_str(), 0444), 0);
  ExpectRefused(Run({"--merge", "m.out", "a.out"}),
                "results table m.out is read-only, so it would not be replaced");
  EXPECT_EQ(ReadAll(work_ / "m.out"), "the user's");
  EXPECT_FALSE(fs::exists(work_ / "m.out.json"));
  ExpectRefused(Run({"--merge", "n.out", "--atlas", "a.out", "a.out"}),
                "Create directory : a.out. Dos Error Code 20 (Not a directory)");
  EXPECT_FALSE(fs::exists(work_ / "n.out"));
}

// A run adds to a shard while it is merged: the merge is refused for that reason, not as
// a table of another scenario.
TEST_F(HostileInputs, AShardBeingWrittenIsRefusedAsBeingWritten) {
  Shard("a.out", 1, 2);
  Shard("b.out", 3, 2);
  const std::string b = ReadAll(work_ / "b.out");
  // The table has moved on and its manifest not yet, under the writer's lock.
  Shard("c.out", 3, 3);
  fs::copy_file(work_ / "c.out", work_ / "b.out", fs::copy_options::overwrite_existing);
  const int lock = open((work_ / "b.out.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  ExpectRefused(Run({"--merge", "m.out", "a.out", "b.out"}),
                "dorov: cannot merge b.out: it changed while it was read, as a run is adding to "
                "it; merge it once that run has ended");
  close(lock);
  fs::remove(work_ / "b.out.lock");
  ExpectRefused(Run({"--merge", "m.out", "a.out", "b.out"}),
                "cannot merge b.out: the table holds 3 experiments, its manifest says 2");
  EXPECT_FALSE(fs::exists(work_ / "m.out"));

  // The table replaced between the lines the merge reads: the lines of two versions are
  // not put together.
  WriteAll(work_ / "b.out", b);
  const std::vector<dorov::MergeSource> sources = {{(work_ / "a.out").string(), 2},
                                                   {(work_ / "b.out").string(), 2}};
  bool replaced = false;
  const base::Status merged = dorov::MergeTables(sources, [&](std::string_view) {
    if (!replaced) {
      replaced = true;
      WriteAll(work_ / "b.new", ReadAll(work_ / "c.out"));
      fs::rename(work_ / "b.new", work_ / "b.out");
    }
    return base::Status();
  });
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.problem().message,
            "dorov: cannot merge " + (work_ / "b.out").string() +
                ": it changed while it was read, as a run is adding to it; merge it once that run "
                "has ended");
}

// A merge killed at each of its file calls in turn: the merged table and its manifest are
// the old ones or the new ones, whole; the export tree holds whole experiments (a copy cut
// short stays under its passing name); and the merge run again ends as one never killed.
TEST_F(HostileInputs, AMergeKilledAtAnyFileCallLeavesWholeOutputsAndEndsWhenRunAgain) {
  for (const auto& [format, files] : {std::pair{"csv", 4u}, std::pair{"npy", 3u}}) {
    SCOPED_TRACE(std::string("--export-format ") + format);
    for (const char* made : {"a.out", "a.out.json", "b.out", "b.out.json", "m.out", "m.out.json"})
      fs::remove(work_ / made);
    for (const char* tree : {"ea", "eb", "EX"}) fs::remove_all(work_ / tree);
    ExpectMergeKilledAtAnyFileCallLeavesWholeOutputs(format, files);
  }
}

void HostileInputs::ExpectMergeKilledAtAnyFileCallLeavesWholeOutputs(const char* format,
                                                                     std::size_t files) {
  Shard("a.out", 1, 2, {"--export", "ea", "--export-format", format});
  Shard("b.out", 3, 2, {"--export", "eb", "--export-format", format});
  const std::vector<std::string> merge = {"--merge", "m.out", "--export", "EX", "a.out", "b.out"};
  ASSERT_EQ(Run(merge).status, 0);
  const std::string table = ReadAll(work_ / "m.out"), manifest = ReadAll(work_ / "m.out.json");
  const std::vector<std::string> tree = testsupport::Entries(work_ / "EX");
  const std::vector<std::string> entries = Entries();
  // The state a kill starts from: the merge of the first shard alone.
  const auto start = [&] {
    fs::remove_all(work_ / "EX");
    ASSERT_EQ(Run({"--merge", "m.out", "--export", "EX", "a.out"}).status, 0);
  };
  start();
  const std::string oldTable = ReadAll(work_ / "m.out");
  const std::string oldManifest = ReadAll(work_ / "m.out.json");
  int killed = 0;
  for (int call = 1;; ++call) {
    SCOPED_TRACE("killed at file call " + std::to_string(call));
    ASSERT_LT(call, 5000) << "the merge never got past the calls";
    start();
    testsupport::ChildRun run = Command(merge);
    run.environment = {std::string("LD_PRELOAD=") + DOROV_KILL_SHIM,
                       "DOROV_KILL_AT=" + std::to_string(call),
                       "ASAN_OPTIONS=verify_asan_link_order=0"};
    const testsupport::ChildOutcome outcome = testsupport::RunChild(DOROV_BINARY, run, 60);
    const std::string left = ReadAll(work_ / "m.out");
    ASSERT_TRUE(left == oldTable || left == table) << left.size() << " bytes";
    for (const std::string& name : testsupport::Entries(work_ / "EX")) {
      if (name.find(".partial") != std::string::npos) continue;
      EXPECT_EQ(testsupport::Entries(work_ / "EX" / name).size(), files) << name;  // whole
    }
    if (outcome.status == 0) break;  // past its last call: every one has been tried
    ASSERT_EQ(outcome.status, 128 + SIGKILL) << outcome.output;
    ++killed;
    const testsupport::ChildOutcome again = Run(merge);
    ASSERT_EQ(again.status, 0) << again.output;
    ASSERT_EQ(ReadAll(work_ / "m.out"), table);
    ASSERT_EQ(ReadAll(work_ / "m.out.json"), manifest);
    ASSERT_EQ(testsupport::Entries(work_ / "EX"), tree);
    ASSERT_EQ(Entries(), entries);
  }
  EXPECT_GT(killed, 10);
  EXPECT_NE(oldManifest, manifest);
}

// A study store is a file from anywhere: whatever stands under its name, opening it ends
// with a message that names it, never a hang or a crash, and a damaged one that opens
// answers every read or says what it could not read.
TEST(HostileStores, FilesThatAreNoSoundStoreAreRefusedWithTheirName) {
  const fs::path root = testsupport::MakeTemporaryDirectory("dorov-stores");
  ASSERT_FALSE(root.empty());
  const std::string sound =
      ReadAll(fs::path(DOROV_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "store" / "small.sqlite");
  ASSERT_GT(sound.size(), 4096u);
  std::string damaged = sound;
  for (std::size_t k = 2048; k < 3072; ++k) damaged[k] = static_cast<char>(damaged[k] ^ 0x5a);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* message;  // of the open; empty when a damaged store may open
  };
  const Case cases[] = {
      {"empty", [](const fs::path& p) { WriteAll(p, ""); }, "not a study store"},
      {"text", [](const fs::path& p) { WriteAll(p, "city,ethnos\n1,2\n"); }, "opening"},
      {"cut", [&](const fs::path& p) { WriteAll(p, sound.substr(0, 1536)); },
       "database disk image is malformed"},
      {"damaged", [&](const fs::path& p) { WriteAll(p, damaged); }, ""},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, "no study store is there"},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       "no study store is there"},
      {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "no study store is there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = root / c.name;
    c.make(path);
    base::Result<dorov::Store> store = dorov::Store::Open(path.string());
    if (*c.message != '\0') {
      ASSERT_FALSE(store.ok());
      EXPECT_TRUE(Contains(store.problem().message, path.string())) << store.problem().message;
      EXPECT_TRUE(Contains(store.problem().message, c.message)) << store.problem().message;
      continue;
    }
    if (!store) {
      EXPECT_TRUE(Contains(store.problem().message, path.string())) << store.problem().message;
      continue;
    }
    const auto points = store->Points();
    if (!points) {
      EXPECT_TRUE(Contains(points.problem().message, path.string()));
    }
    const auto holders = store->HolderCounts(1, 2, 2);
    if (!holders) {
      EXPECT_TRUE(Contains(holders.problem().message, path.string()));
    }
  }
  fs::remove_all(root);
}

// ---- Paths, limits and signals -------------------------------------------------------------

TEST_F(HostileInputs, OutputPathsAreCheckedBeforeTheFirstExperiment) {
  WriteAll(work_ / "a-file", "x");
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{"--export", "a-file"},
       "Create directory : a-file/experiment-0001. Dos Error Code 20 (Not a directory)"},
      {{"--export", "a-file/below"},
       "Create directory : a-file/below/experiment-0001. Dos Error Code 20 (Not a directory)"},
      {{"--snapshot", "missing/shot-%d.bmp"},
       "Create : missing/shot-1.bmp. Dos Error Code 2 (No such file or directory)"},
      {{"--snapshot", "a-file/shot.bmp"},
       "Create : a-file/shot.bmp. Dos Error Code 20 (Not a directory)"},
      {{"test.ter", "missing/T.out"},
       "Create : missing/T.out. Dos Error Code 2 (No such file or directory)"},
      {{"test.ter", "a-file/T.out"}, "Create : a-file/T.out. Dos Error Code 20 (Not a directory)"},
      {{"--atlas", "a-file"}, "Create directory : a-file. Dos Error Code 20 (Not a directory)"},
      // The snapshot's temporary beside it would pass the longest name the system allows,
      // by the number of the last experiment.
      {{"--first", "9", "--snapshot", std::string(237, 's') + "%d.bmp"},
       "s10.bmp. Dos Error Code 36 (File name too long)"},
      {{"--snapshot", std::string(243, 's') + "%d.bmp"},
       "1.bmp. Dos Error Code 36 (File name too long)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> arguments = {"--headless", "--append",      "--seed",
                                          "1",          "--experiments", "2"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    if (c.arguments[0][0] == '-') arguments.push_back("test.ter");
    const std::vector<std::string> before = Entries();
    const testsupport::ChildOutcome outcome = Run(arguments);
    ExpectRefused(outcome, c.message);
    EXPECT_FALSE(Contains(outcome.output, "experiment 1")) << outcome.output;
    EXPECT_EQ(Entries(), before);
  }
}

TEST_F(HostileInputs, AFullDiskLeavesNoHalfWrittenExport) {
  // Room for the table and its journal (a few hundred bytes) but not for run.json.
  testsupport::ChildRun run =
      Command({"--headless", "--append", "--seed", "1", "--export", "exp", "test.ter"});
  run.fileSizeLimit = 700;
  const testsupport::ChildOutcome outcome = testsupport::RunChild(DOROV_BINARY, run, 20);
  ExpectRefused(outcome, "Write : exp/experiment-0001/run.json");
  EXPECT_TRUE(Contains(outcome.output, "(File too large)")) << outcome.output;
  EXPECT_TRUE(testsupport::Entries(work_ / "exp" / "experiment-0001").empty());
  EXPECT_FALSE(ReadAll(work_ / "test.out").empty());
}

// A snapshot whose name a directory holds ends the batch at that experiment, which the table
// keeps, on one thread and on several alike; the snapshots before it are in place.
TEST_F(HostileInputs, ASnapshotThatCannotTakeItsNameEndsTheBatchThere) {
  std::string table;
  for (const bool exporting : {false, true})
    for (const char* jobs : {"1", "3"}) {
      SCOPED_TRACE(std::string("--jobs ") + jobs + (exporting ? " --export" : ""));
      fs::remove_all(work_ / "shots");
      fs::remove_all(work_ / "ex");
      fs::remove(work_ / "shots.out");
      fs::remove(work_ / "shots.out.json");
      fs::create_directories(work_ / "shots" / "s3.bmp" / "inside");
      std::vector<std::string> batch = {"--headless", "--seed",     "4",
                                        "--jobs",     jobs,         "--experiments",
                                        "6",          "--snapshot", "shots/s%d.bmp"};
      if (exporting) batch.insert(batch.end(), {"--export", "ex"});
      batch.insert(batch.end(), {"test.ter", "shots.out"});
      ExpectRefused(Run(batch), "Rename : shots/s3.bmp. Dos Error Code 21 (Is a directory)");
      EXPECT_EQ(testsupport::Entries(work_ / "shots"),
                (std::vector<std::string>{"s1.bmp", "s2.bmp", "s3.bmp"}));
      EXPECT_EQ(ReadAll(work_ / "shots" / "s1.bmp").size(), 1078u + 640u * 480u);
      // The export of the experiment whose snapshot failed is not written.
      if (exporting) {
        EXPECT_EQ(testsupport::Entries(work_ / "ex"),
                  (std::vector<std::string>{"experiment-0001", "experiment-0002"}));
      }
      const std::string kept = ReadAll(work_ / "shots.out");
      EXPECT_TRUE(Contains(kept, kExperiments + "\r\n   3\r\n")) << kept;
      if (table.empty()) table = kept;
      EXPECT_EQ(kept, table);
    }
}

TEST_F(HostileInputs, FilesBeyondTheirSizeAreNotRead) {
  // A scenario with a megabyte after its end, a line of ten megabytes in it, and a table
  // that is a device.
  WriteAll(work_ / "long.ter", ScenarioText() + "\r\n" + std::string(1 << 20, 'z'));
  ExpectRefused(Run({"--check", "long.ter"}), "long.ter: 1048");
  ExpectRefused(Run({"--headless", "long.ter"}), "more than the 1048576 such a file may hold");
  std::string scenario = ScenarioText();
  scenario.insert(scenario.find("Woodmen"), std::string(900'000, 'w'));
  WriteAll(work_ / "wide.ter", scenario);
  const testsupport::ChildOutcome wide = Run({"--headless", "wide.ter"});
  ExpectRefused(wide, "wide.ter:16: ethnos 1");
  EXPECT_LT(wide.output.size(), 2000u);
  fs::create_symlink("/dev/zero", work_ / "zero.out");
  const testsupport::ChildOutcome zero = Run({"--headless", "test.ter", "zero.out"});
  ExpectRefused(zero, "results table zero.out is not a regular file");
  ExpectRefused(Run({"--summary", "test.ter", "zero.out"}), "zero.out: a character device");
}

TEST_F(HostileInputs, ReadOnlyTablesAreNotReplaced) {
  ASSERT_EQ(Run({"--headless", "--append", "--seed", "1", "test.ter", "T.out"}).status, 0);
  const std::string before = ReadAll(work_ / "T.out");
  ASSERT_EQ(chmod((work_ / "T.out").c_str(), 0444), 0);
  ExpectRefused(Run({"--headless", "--append", "--seed", "2", "test.ter", "T.out"}),
                "results table T.out is read-only, so it would not be replaced");
  EXPECT_EQ(ReadAll(work_ / "T.out"), before);
  EXPECT_EQ(fs::status(work_ / "T.out").permissions(), fs::perms(0444));
}

TEST_F(HostileInputs, SignalsEndTheRunWithTheirStatus) {
  struct Case {
    int signal;
    int status;
  };
  for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
    SCOPED_TRACE(c.signal);
    fs::remove(work_ / "test.out");
    const testsupport::ChildRun run =
        Command({"--headless", "--append", "--seed", "3", "--experiments", "65535", "test.ter"});
    const pid_t pid = testsupport::StartChild(DOROV_BINARY, run);
    for (int wait = 0; wait < 500 && !fs::exists(work_ / "test.out"); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, c.signal);
    const testsupport::ChildOutcome outcome = testsupport::FinishChild(pid, run, 20);
    EXPECT_FALSE(outcome.hung);
    EXPECT_EQ(outcome.status, c.status) << outcome.output;
  }
}

}  // namespace
