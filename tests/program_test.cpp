// The real program, run headless on small scenarios written here.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/pcx_writer.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
};

using testsupport::ReadAll;
using testsupport::WriteAll;

// A map of 100 x 60 pixels in cells of 10: a grid of 9 x 5, the last pixel column and row
// of cells belonging to none. Forest (colour 30) left of x = 50, steppe (60) from there;
// communication class 3 (colour 19) on the left, 8 (colour 24) on the right.
const std::vector<std::string> kScenario = {
    "English",
    "relief.pcx",
    "16 40 0.0 1.0",
    "europe.pcx",
    "100 60",
    "square",
    "10 10",
    "quick method",
    "0 100 10",
    "Landscapes:",
    "Forest",
    "10 10 1.0",
    "Steppe",
    "80 10 1.0",
    "Ethnoses:",
    "Woodmen",
    "0 0 30 30 1 10 1.0 0.5",
    "Riders",
    "50 0 90 50 2 10 0.5 1.0",
    "Cities:",
    "Capital",
    "2 2",
    "Port",
    "7 4",
};

// Gives each test a temporary directory of its own with a complete scenario that can run. A test
// can then spoil a line or remove a picture without affecting the others, and TearDown deletes
// whatever the program wrote there.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array, and
    // dir_ is set only after the call.
    char pattern[] = "/tmp/dorov-program-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    WriteScenario(kScenario);
    WritePicture("relief.pcx", 19, 24);
    WritePicture("europe.pcx", 30, 60);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Lines end in CR LF. Calling it again overwrites fix.ter, which is how tests put in a changed
  // copy of kScenario. Messages count lines from 1, so element 7 of the vector is reported as
  // fix.ter:8.
  void WriteScenario(const std::vector<std::string>& lines, const std::string& name = "fix.ter") {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    WriteAll(dir_ / name, text);
  }

  // The border at x = 50 falls between cell columns 4 and 5, so no cell holds two colours.
  void WritePicture(const std::string& name, std::uint8_t left, std::uint8_t right) {
    std::vector<std::uint8_t> pixels(100 * 60);
    for (int y = 0; y < 60; ++y) {
      for (int x = 0; x < 100; ++x)
        pixels[static_cast<std::size_t>(y) * 100 + x] = x < 50 ? left : right;
    }
    testsupport::WritePcx((dir_ / name).string(), pixels, 100, 60, testsupport::CubePalette());
  }

  // Runs `binary arguments` in `workDir` (the scenario's directory unless given).
  Outcome Run(const std::string& arguments, const fs::path& workDir = {},
              const std::string& binary = DOROV_BINARY, const std::string& environment = "") {
    const fs::path where = workDir.empty() ? dir_ : workDir;
    // The arguments go to the shell unquoted so that it splits them and honours quotes inside
    // them, while paths are quoted here. The environment text stands before the program as an
    // assignment for that command alone. Both outputs are written to dir_ even when the program
    // runs in another directory, and each run replaces those of the one before.
    const std::string command = "cd '" + where.string() + "' && " + environment + " '" + binary +
                                "' " + arguments + " > '" + (dir_ / "stdout.txt").string() +
                                "' 2> '" + (dir_ / "stderr.txt").string() + "'";
    const int wait = std::system(command.c_str());
    Outcome outcome;
    // std::system returns a wait status of the shell, not an exit code, so it has to be unpacked.
    // The shell passes on the program's own exit code; -1 remains only if the shell itself did not
    // exit normally.
    outcome.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    outcome.out = ReadAll(dir_ / "stdout.txt");
    outcome.err = ReadAll(dir_ / "stderr.txt");
    return outcome;
  }

  fs::path dir_;
};

TEST_F(Program, HeadlessRunThroughTheMapsAndTheTitleEndsAtEscape) {
  // "x" answers the prompt after the communication map, Escape the title screen.
  const Outcome outcome = Run("--headless --keys 'x,esc' fix.ter");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  // Leaving at the title screen must not create an output file beside the scenario.
  EXPECT_FALSE(fs::exists(dir_ / "fix.out"));

  // The pictures are found beside the scenario from another directory as well.
  fs::create_directory(dir_ / "elsewhere");
  // This run also covers the --keys= spelling and an option placed after the scenario's name.
  const Outcome fromElsewhere = Run("--keys=x,esc ../fix.ter --headless", dir_ / "elsewhere");
  EXPECT_EQ(fromElsewhere.status, 0) << fromElsewhere.err;
  EXPECT_FALSE(fs::exists(dir_ / "fix.out"));

  // Without a display the program goes on headless and says so in one line.
  const Outcome noWindow = Run("--keys x,esc fix.ter", {}, DOROV_BINARY, "SDL_VIDEODRIVER=none");
  EXPECT_EQ(noWindow.status, 0) << noWindow.err;
  EXPECT_NE(noWindow.err.find("running headless\n"), std::string::npos) << noWindow.err;
  EXPECT_FALSE(fs::exists(dir_ / "fix.out"));
}

TEST_F(Program, FailuresEndWithTheirMessageAndStatus) {
  fs::remove(dir_ / "relief.pcx");
  Outcome outcome = Run("--headless --keys 'x,esc' fix.ter");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Файл карты не найден.\n");

  std::vector<std::string> lines = kScenario;
  lines[7] = "fast method";
  WriteScenario(lines);
  outcome = Run("--headless --keys 'x,esc' fix.ter");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "dorov: fix.ter:8: the method: expected \"quick method\" or \"precise method\", found "
            "\"fast method\"\n");

  outcome = Run("--headless missing.ter");
  EXPECT_EQ(outcome.status, 1);
  // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
  // system's own wording after the number open.
  EXPECT_EQ(outcome.err.rfind("Open : missing.ter. Dos Error Code 2", 0), 0u) << outcome.err;

  // A bad option ends with status 2, while failures of files and scenarios end with 1.
  outcome = Run("--scale 0 fix.ter");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("--scale"), std::string::npos) << outcome.err;

  // A copy of the program with no font beside it, in the current directory or installed.
  fs::copy_file(DOROV_BINARY, dir_ / "alone");
  outcome = Run("--headless fix.ter", dir_, (dir_ / "alone").string());
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Не найден файл sserif10.fnt\n");
}

// A file failure in any layer ends the run with the failed service, the file and the
// system's error, and status 1.
TEST_F(Program, FileFailuresOfEveryLayerEndTheRun) {
  // Each failure comes from a path of the wrong kind, not from permissions, so it happens for root
  // as well. A directory can be opened for reading but not read, which gives "Read" with error 21;
  // a plain file used as a directory gives error 20.
  fs::create_directory(dir_ / "table.out");
  fs::create_directory(dir_ / "folder.ter");
  WriteAll(dir_ / "blocker", "a file where a directory is wanted");
  struct Case {
    std::string arguments, start;
  };
  const Case cases[] = {
      {"--headless folder.ter", "Read : folder.ter. Dos Error Code 21 ("},
      {"--headless --experiments 1 fix.ter table.out", "Read : table.out. Dos Error Code 21 ("},
      {"--headless --experiments 1 --export blocker fix.ter",
       "Create directory : blocker/experiment-0001. Dos Error Code 20 ("},
      {"--headless --experiments 1 --snapshot blocker/shot.bmp fix.ter",
       "Create : blocker/shot.bmp. Dos Error Code 20 ("},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Run(c.arguments);
    EXPECT_EQ(outcome.status, 1) << c.arguments;
    // The message is the last line, after the progress line of a finished experiment.
    const std::size_t lastLine = outcome.err.rfind('\n', outcome.err.size() - 2);
    const std::string last =
        lastLine == std::string::npos ? outcome.err : outcome.err.substr(lastLine + 1);
    EXPECT_EQ(last.rfind(c.start, 0), 0u) << c.arguments << ": " << outcome.err;
  }
}

TEST_F(Program, CheckReportsWhatTheMapsHold) {
  const Outcome outcome = Run("--check fix.ter");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // Forest fills columns 0 to 4 of five rows, 25 cells, and Steppe columns 5 to 8, 20 cells. The
  // Riders' pixels 50 to 90 become columns 5 to 8, the end pixel being excluded, so their
  // rectangle is 4 x 5 and lies wholly on Steppe.
  const std::vector<std::string> expected = {
      "grid: 9 x 5 cells of 10 x 10 pixels",
      "landscape 1 \"Forest\": sample (10, 10) colour 30, 25 cells",
      "landscape 2 \"Steppe\": sample (80, 10) colour 60, 20 cells",
      "ethnos 1 \"Woodmen\": start columns 0 to 2, rows 0 to 2 (3 x 3 cells), 9 allowed cells",
      "ethnos 2 \"Riders\": start columns 5 to 8, rows 0 to 4 (4 x 5 cells), 20 allowed cells",
      "city 1 \"Capital\": cell (2, 2), landscape 1 \"Forest\"",
      "city 2 \"Port\": cell (7, 4), landscape 2 \"Steppe\"",
      "the scenario can run",
  };
  for (const std::string& line : expected) {
    // The added newline ties the match to the end of a line, so extra text after an expected line
    // fails the test, while other lines may stand in between.
    EXPECT_NE(outcome.out.find(line + "\n"), std::string::npos) << line << "\n" << outcome.out;
  }
}

TEST_F(Program, CheckWarnsOfAnUnstableQuickMethod) {
  // The unchanged scenario must stay free of warnings, or finding one later would prove nothing.
  EXPECT_EQ(Run("--check fix.ter").out.find("warning:"), std::string::npos);
  std::vector<std::string> lines = kScenario;
  // Class 8 is a third of the way from 16 to 40, and 8 / 24 x 30 = 10.
  lines[2] = "16 40 0.0 30.0";  // class 8 now stands for 10: D = 3e-5, 1.2 past the bound
  WriteScenario(lines);
  Outcome outcome = Run("--check fix.ter");
  // A warning alone leaves the status at 0; only problems make the check fail.
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  EXPECT_NE(outcome.out.find("warning: the quick method is unstable on this map: D x TimeStep x "
                             "(2/hx^2 + 2/hy^2) reaches 1.2"),
            std::string::npos)
      << outcome.out;
  // The map values stay as they are, so the warning must depend on the method as well as on the
  // map.
  lines[7] = "precise method";
  WriteScenario(lines);
  EXPECT_EQ(Run("--check fix.ter").out.find("warning:"), std::string::npos);
}

TEST_F(Program, CheckListsEveryProblem) {
  std::vector<std::string> lines = kScenario;
  lines[8] = "0 100 0.5";                 // redraw period below 1
  lines[18] = "50 0 90 50 4 10 0.5 1.0";  // mask allows a landscape that is nowhere
  // The grid's columns run from 0 to 8, so 9 is the first one outside.
  lines[23] = "9 4";                      // a city beside the grid
  WriteScenario(lines);
  // Without this picture the landscapes of the cells are unknown, so the mask cannot be judged
  // yet. The first check must still go on past the missing file and list the other problems.
  fs::remove(dir_ / "europe.pcx");
  Outcome outcome = Run("--check fix.ter");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.out.find("problem: fix.ter:9: the redraw period"), std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("problem: fix.ter:24: city 2 \"Port\": the cell (9, 4) lies outside"),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("problem: fix.ter:4: \"europe.pcx\": Файл карты не найден."),
            std::string::npos)
      << outcome.out;

  WritePicture("europe.pcx", 30, 60);
  outcome = Run("--check fix.ter");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.out.find("problem: fix.ter:18: ethnos 2 \"Riders\": no cell of the start "
                             "rectangle has a landscape its mask 4 allows"),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("the scenario cannot run: 3 problems"), std::string::npos)
      << outcome.out;
}

TEST_F(Program, ValuesSetOnTheCommandLineAreCheckedShownAndRefusedAsTheFilesOwn) {
  // The file stays untouched. The report has to name the option as the source of the problem, not
  // a line of the file, and show the value that the file holds.
  Outcome outcome = Run("--check --set years.end=50 --set ethnos.Riders.mask=4 fix.ter");
  EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
  for (const std::string& line : {
           std::string("language: English, method: quick, years 0 to 50, field map every 10 years"),
           std::string("set: years.end = \"50\" (the file: \"100\")"),
           std::string("set: ethnos.Riders.mask = \"4\" (the file: \"2\")"),
           std::string("problem: --set ethnos.Riders.mask=4: ethnos 2 \"Riders\": no cell of the "
                       "start rectangle has a landscape its mask 4 allows, so it could never be "
                       "born"),
       }) {
    EXPECT_NE(outcome.out.find(line + "\n"), std::string::npos) << line << "\n" << outcome.out;
  }
  // The changed year alone passes, so the failure above came from the mask.
  outcome = Run("--check --set years.end=50 fix.ter");
  EXPECT_EQ(outcome.status, 0) << outcome.out;

  // A run stops on the same problem, before anything is drawn or written.
  outcome = Run("--headless --experiments 1 --set redraw=0 fix.ter");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "dorov: --set redraw=0: the redraw period is at least 1 year, found \"0\"\n");
  EXPECT_FALSE(fs::exists(dir_ / "fix.out"));
  // An option without "=" is a malformed command line and gives status 2, whereas a well-formed
  // one with an impossible value gives 1.
  outcome = Run("--headless --set redraw fix.ter");
  EXPECT_EQ(outcome.status, 2);
}

}  // namespace
