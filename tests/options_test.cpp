/*
 * Feeds argument lists, with no program name in front, to the command-line parser and checks the
 * options or the problem that comes back. Accepted lines are compared field by field, refused ones
 * by exit status and message. A result holds either options or a problem, so the refusal loops
 * test which one it is before asking for the problem, and a wrongly accepted line is recorded as a
 * failure of its own. The tables are walked with checks that carry on after a mismatch, so one run
 * reports every refused or accepted row that went wrong.
 */
#include "dorov/program/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dorov::Options;
using dorov::ParseCommandLine;

// One row of the table: the arguments and the two names that must come out of them. The names are
// compared byte for byte, so a change of case counts as a difference.
struct NameCase {
  std::vector<std::string> arguments;
  std::string scenario;
  std::string results;
};

TEST(CommandLine, ScenarioAndResultsNames) {
  // The longest file name the parser takes; the refusals below use 42 characters. The limit counts
  // only the part after the last slash, so "/tmp/" in front of these 41 characters, 46 in all,
  // still passes. The name has no ".ter", so the results name equals the scenario name.
  const std::string name41(41, 'a');
  const std::vector<NameCase> cases = {
      {{}, "euro.ter", "euro.out"},
      {{"asia.ter"}, "asia.ter", "asia.out"},
      {{"ASIA.TER"}, "ASIA.TER", "asia.out"},
      // Only the first ".ter" becomes ".out".
      {{"asia.ter.ter"}, "asia.ter.ter", "asia.out.ter"},
      // Without ".ter" the table would be the scenario itself, lower-cased.
      {{"Asia.Dat"}, "Asia.Dat", "asia.dat"},
      // A backslash is an ordinary character of a Linux file name.
      {{"MAPS\\ASIA.TER"}, "MAPS\\ASIA.TER", "maps\\asia.out"},
      // The directory stays as given, so the table lands beside the scenario.
      {{"Maps/Old.Ter/ASIA.TER"}, "Maps/Old.Ter/ASIA.TER", "Maps/Old.Ter/asia.out"},
      // Only ASCII capitals are folded.
      {{"\xC3\x84SIA.TER"}, "\xC3\x84SIA.TER", "\xC3\x84sia.out"},
      {{"a.ter", "RES.TXT"}, "a.ter", "RES.TXT"},
      {{name41}, name41, name41},
      {{"/tmp/" + name41}, "/tmp/" + name41, "/tmp/" + name41},
  };
  // Only a derived results name is folded to lower case: ASIA.TER is still opened as typed while
  // its table becomes asia.out. A results name given as the second argument, RES.TXT, keeps its
  // case.
  for (const NameCase& c : cases) {
    const Options options = ParseCommandLine(c.arguments).value();
    EXPECT_EQ(options.ScenarioName, c.scenario) << c.scenario;
    EXPECT_EQ(options.ResultsName, c.results) << c.scenario;
  }
}

TEST(CommandLine, OptionsInBothFormsAndAnyPosition) {
  // Values come both after "=" and as the next argument, and the two bare names stand apart with
  // options between them; the first is the scenario, the second the results. The seed is 2^64 - 1,
  // which a signed or floating-point conversion on the way would spoil. Since -h is followed by
  // --version and both must be set, a request for help does not end the parsing.
  const Options options = ParseCommandLine({"--headless",
                                            "--experiments",
                                            "3",
                                            "my.ter",
                                            "--seed=18446744073709551615",
                                            "--first",
                                            "37",
                                            "--keys=x,esc",
                                            "--jobs",
                                            "4",
                                            "--export",
                                            "out dir",
                                            "--snapshot=shot%d.bmp",
                                            "--delay",
                                            "0",
                                            "--scale=3",
                                            "RES.OUT",
                                            "--check",
                                            "--summary",
                                            "-h",
                                            "--version"})
                              .value();
  EXPECT_EQ(options.ScenarioName, "my.ter");
  EXPECT_EQ(options.ResultsName, "RES.OUT");
  EXPECT_TRUE(options.headless);
  EXPECT_EQ(options.experiments, 3);
  EXPECT_EQ(options.seed, 18446744073709551615ull);
  EXPECT_EQ(options.first, 37);
  EXPECT_EQ(options.keys, "x,esc");
  EXPECT_EQ(options.jobs, 4);
  EXPECT_EQ(options.exportDir, "out dir");
  EXPECT_EQ(options.snapshotPattern, "shot%d.bmp");
  // Zero is a proper delay, whereas --experiments and --scale refuse it.
  EXPECT_EQ(options.delayMs, 0);
  EXPECT_EQ(options.scale, 3);
  EXPECT_TRUE(options.check);
  EXPECT_TRUE(options.summary);
  EXPECT_TRUE(options.help);
  EXPECT_TRUE(options.version);

  // With no options given, experiments and seed stay empty rather than holding a number, so a
  // caller can tell "not given" from any value a user may type. The first experiment and the scale
  // fall back to 1 and 2.
  const Options plain = ParseCommandLine({"x.ter"}).value();
  EXPECT_FALSE(plain.headless);
  EXPECT_FALSE(plain.experiments.has_value());
  EXPECT_FALSE(plain.seed.has_value());
  EXPECT_EQ(plain.first, 1);
  EXPECT_EQ(plain.scale, 2);

  // After "--" a name may begin with a dash.
  EXPECT_EQ(ParseCommandLine({"--", "-odd.ter"})->ScenarioName, "-odd.ter");
}

TEST(CommandLine, WrongCommandLinesEndWithStatus2AndAHint) {
  // Several rows sit one step past a limit: 65536 experiments is one more than 16 bits hold, and
  // the second seed is 2^64, one above the seed accepted in the test before.
  const std::vector<std::vector<std::string>> cases = {
      {"--frobnicate"},
      {"--experiments"},
      {"--experiments", "0"},
      {"--experiments", "x"},
      {"--experiments=65536"},
      {"--seed", "-1"},
      {"--seed", "18446744073709551616"},
      {"--first", "+2"},
      // Experiment 65536 would be numbered, and seeded, as experiment 0.
      {"--first", "65000", "--experiments", "537"},
      {"--jobs", "1.5"},
      {"--delay="},
      {"--scale", "17"},
      {"--scale", "0"},
      {"--headless=yes"},
      {"--export="},
      // The format of an export is csv or npy, and only a batch's export has one.
      {"--export", "ex", "--export-format", "NPY"},
      {"--export-format", "npy", "a.ter"},
      {"--merge", "m.out", "--export", "ex", "--export-format", "npy", "a.out"},
      // A file name of more than 41 characters would otherwise open another file.
      {std::string(42, 'a')},
      {"a.ter", "dir/" + std::string(42, 'b')},
      // A third name would be ignored; output names whose suffix names another format.
      {"a.ter", "RES.TXT", "more"},
      {"--atlas", "maps", "--atlas-from", "counts.txt", "a.ter", "more"},
      {"--movie", "run.png", "a.ter"},
      {"--snapshot", "shot%d.PNG", "a.ter"},
      {"a.ter", "a.out.json"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    const base::Result<Options> parsed = ParseCommandLine(arguments);
    if (parsed) {
      ADD_FAILURE() << "accepted: " << arguments[0];
    } else {
      EXPECT_EQ(parsed.problem().status, 2) << arguments[0];
      // The search text begins with a line break, so the usage hint has to follow the specific
      // complaint and start on a line of its own.
      EXPECT_NE(parsed.problem().message.find("\nUsage: dorov [OPTIONS] [SCENARIO [RESULTS]]\n"
                                              "Try 'dorov --help'"),
                std::string::npos)
          << parsed.problem().message;
    }
  }
  // The accepted neighbour of the refused 537: the last experiment is 65000 + 536 - 1 = 65535,
  // which still fits 16 bits.
  EXPECT_TRUE(ParseCommandLine({"--first", "65000", "--experiments", "536"}));
  EXPECT_EQ(ParseCommandLine({"--export", "ex", "--export-format=npy"})->exportFormat,
            dorov::ExportFormat::Npy);
  EXPECT_EQ(ParseCommandLine({"--export", "ex", "--export-format", "csv"})->exportFormat,
            dorov::ExportFormat::Csv);
  EXPECT_EQ(ParseCommandLine({"--export", "ex"})->exportFormat, dorov::ExportFormat::Csv);
  // The suffix of a movie may be in capitals, and a snapshot pattern or results name whose ending
  // names no other format is let through.
  EXPECT_TRUE(ParseCommandLine({"--movie", "run.GIF", "--snapshot", "shot-%d", "a.ter", "a.res"}));
}

TEST(CommandLine, SetNamesOneValueOfTheScenario) {
  const Options options =
      ParseCommandLine({"--set", "years.end=1500", "--set=ethnos.St. Ivo.coefficient.3=0.9",
                        "--set", "city.Nizhny.Novgorod.name=a=b", "--set", "ethnos.2.drift_x=-1"})
          .value();
  // This must stop the test on a mismatch, because the lines below index all four entries. They
  // also rely on the overrides keeping the order of the command line.
  ASSERT_EQ(options.overrides.size(), 4u);
  const dorov::ScenarioOverride& years = options.overrides[0];
  // A setting has no entry, so "years.end" stays whole as the field, dot included.
  EXPECT_EQ(years.list, dorov::OverrideList::Settings);
  EXPECT_EQ(years.field, "years.end");
  EXPECT_EQ(years.value, "1500");
  // An entry's name may hold dots and blanks; the field is what the name ends with.
  const dorov::ScenarioOverride& coefficient = options.overrides[1];
  EXPECT_EQ(coefficient.list, dorov::OverrideList::Ethnos);
  // In "ethnos.St. Ivo.coefficient.3" the list is what precedes the first dot, the landscape and
  // the field are found at the end, and whatever remains between them is the entry.
  EXPECT_EQ(coefficient.entry, "St. Ivo");
  EXPECT_EQ(coefficient.field, "coefficient");
  EXPECT_EQ(coefficient.landscape, 3);
  const dorov::ScenarioOverride& name = options.overrides[2];
  EXPECT_EQ(name.list, dorov::OverrideList::City);
  EXPECT_EQ(name.entry, "Nizhny.Novgorod");
  EXPECT_EQ(name.field, "name");
  EXPECT_EQ(name.value, "a=b");  // the first '=' ends the name
  // An entry given by number is handed on as the text "2", not converted here.
  EXPECT_EQ(options.overrides[3].entry, "2");
  EXPECT_EQ(options.overrides[3].field, "drift_x");

  // Each text is paired with the middle of its message. A landscape of 0 or 11 gets a message
  // about the range because the name itself is known, while a city has no coefficient at all, so
  // there the whole name is reported as unknown. The byte FF occurs in no UTF-8 text.
  const std::vector<std::pair<std::string, std::string>> wrong = {
      {"years.end", "--set needs NAME=VALUE, found 'years.end'"},
      {"years.end=", "--set years.end=: the value after '=' is missing"},
      {"colour=5",
       "--set colour=5: no scenario value is called 'colour' (dorov --help lists the "
       "names)"},
      {"ethnos.1.colour=5",
       "--set ethnos.1.colour=5: no scenario value is called "
       "'ethnos.1.colour' (dorov --help lists the names)"},
      {"ethnos.x1=5",
       "--set ethnos.x1=5: no scenario value is called 'ethnos.x1' (dorov --help "
       "lists the names)"},
      {"city.1.coefficient.1=5",
       "--set city.1.coefficient.1=5: no scenario value is called "
       "'city.1.coefficient.1' (dorov --help lists the names)"},
      {"ethnos.1.coefficient.0=1",
       "--set ethnos.1.coefficient.0=1: a coefficient belongs to a landscape from 1 to 10"},
      {"ethnos.1.coefficient.11=1",
       "--set ethnos.1.coefficient.11=1: a coefficient belongs to a landscape from 1 to 10"},
      {"city.\xFF.row=1", "--set city.\xFF.row=1: the entry name is not UTF-8"},
      {"city.1.name=\xFF", "--set city.1.name=\xFF: the value is not UTF-8"},
  };
  for (const auto& [text, message] : wrong) {
    const base::Result<Options> parsed = ParseCommandLine({"--set", text});
    if (parsed) {
      ADD_FAILURE() << "accepted: " << text;
    } else {
      EXPECT_EQ(parsed.problem().status, 2) << text;
      // Here the whole message is compared, from the program name to the last full stop, so any
      // change of wording has to be made in this table too.
      EXPECT_EQ(parsed.problem().message,
                "dorov: " + message +
                    "\nUsage: dorov [OPTIONS] [SCENARIO [RESULTS]]\nTry 'dorov --help' for more "
                    "information.");
    }
  }
}

}  // namespace
