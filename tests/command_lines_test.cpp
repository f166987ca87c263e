// Wrong command lines and missing files, run by the real program in a directory with a copy
// of the shipped scenario: each is found before any experiment runs, with a message that says
// what is wrong and where the program looked, and the status of a wrong command line (2) or
// of a run's condition (1); nothing but the program's own lines reaches standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_binary.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

class CommandLines : public testsupport::ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    CopyShippedScenario();
    fs::copy_file(dir_ / "euro.ter", dir_ / "copy.ter");
    fs::copy_file(dir_ / "euro.ter", dir_ / "euro.dat");
  }
};

TEST_F(CommandLines, AreRefusedBeforeAnyExperimentRunsSayingWhy) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;  // the beginning of standard error
  };
  const std::string usage = "\nUsage: dorov [OPTIONS] [SCENARIO [RESULTS]]\n";
  const std::vector<Case> cases = {
      {{"euro.ter", "t.out", "more"},
       2,
       "dorov: surplus argument 'more': a run takes SCENARIO and RESULTS only" + usage},
      {{"--jobs", "1000", "euro.ter"}, 2, "dorov: --jobs 1000 is more than 4 x the "},
      {{"--movie", "run.png", "euro.ter"},
       2,
       "dorov: --movie 'run.png': the file is a GIF, not .png" + usage},
      {{"--snapshot", "end.png", "euro.ter"},
       2,
       "dorov: --snapshot 'end.png': the file is a BMP, not .png" + usage},
      {{"euro.ter", "copy.ter"},
       2,
       "dorov: RESULTS 'copy.ter' is a scenario file, not a results table" + usage},
      // One name without ".ter": the table would be the scenario itself.
      {{"euro.dat"}, 2, "dorov: RESULTS 'euro.dat' is the scenario file itself"},
      {{"--summary", "euro.ter", "copy.ter"},
       2,
       "dorov: table 'copy.ter' is a scenario file, not a results table"},
      {{"--merge", "m.out", "copy.ter"},
       2,
       "dorov: table 'copy.ter' is a scenario file, not a results table"},
      {{"nosuch.ter"},
       1,
       "Open : nosuch.ter. Dos Error Code 2 (No such file or directory)\n"
       "dorov: scenario nosuch.ter was looked for in the current directory (" +
           fs::canonical(dir_).string() + "), then among the installed scenarios ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> arguments = {"--headless", "--export", "exports"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const testsupport::ProgramRun run = Run(arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "exports")) << "an experiment ran";
    EXPECT_EQ(testsupport::ReadAll(dir_ / "copy.ter"), testsupport::ReadAll(dir_ / "euro.ter"));
    EXPECT_FALSE(fs::exists(dir_ / "m.out"));
  }
}

TEST_F(CommandLines, NoLibraryNoiseBeforeTheHeadlessFallback) {
  // A display named where no server listens, and none of the desktop's run-time directory:
  // the Wayland library, if it were tried, would complain about it first.
  testsupport::ChildRun run;
  run.arguments = {"--set", "years.end=1", "--experiments", "1", "euro.ter", "t.out"};
  run.directory = dir_;
  run.output = dir_ / "output.txt";
  // The desktop libraries SDL tries (D-Bus) keep allocations to the end of the process;
  // leaks of our own code are checked by the headless runs.
  run.environment = {"DISPLAY=:7391", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                     "LSAN_OPTIONS=detect_leaks=0"};
  const testsupport::ChildOutcome outcome = testsupport::RunChild(DOROV_BINARY, run, 60);
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(outcome.output.rfind("dorov: no window can be opened (", 0), 0u) << outcome.output;
}

TEST_F(CommandLines, CheckWarnsWhenTheYearsGiveNoStep) {
  const testsupport::ProgramRun run = Run({"--check", "--set", "years.start=800", "euro.ter"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("warning: the years give no step: the start year 800 is after the end "
                         "year 700, so every experiment ends as it begins\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(Run({"--check", "euro.ter"}).out.find("warning: the years"), std::string::npos);
}

}  // namespace
