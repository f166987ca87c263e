// options: the command line: the scenario and results names and the batch options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dorov/model/overrides.h"
#include "dorov/study/export_format.h"

namespace dorov {

// Longest file name (the last component of a path) the system keeps.
inline constexpr std::size_t MaxFileNameLength = 41;

// How --summary prints its report.
enum class ReportFormat : std::uint8_t { Text, Csv, Json };

struct Options {
  std::string ScenarioName = "euro.ter";
  std::string ResultsName = "euro.out";
  bool headless = false;
  std::optional<int> experiments;                 // --experiments N
  std::optional<std::uint64_t> seed;              // --seed N
  int first = 1;                                  // --first K
  bool firstGiven = false;                        // --first appeared on the command line
  std::optional<std::string> keys;                // --keys SCRIPT
  int jobs = 0;                                   // --jobs J; 0: as many as suit the run
  std::optional<std::string> exportDir;           // --export DIR
  ExportFormat exportFormat = ExportFormat::Csv;  // --export-format csv|npy
  std::optional<std::string> snapshotPattern;     // --snapshot PATTERN
  int delayMs = 0;                                // --delay MS
  int scale = 2;                                  // --scale K
  std::vector<ScenarioOverride> overrides;        // --set NAME=VALUE, in the order given
  bool check = false;                             // --check
  bool append = false;                            // --append: a seeded run adds to any table
  bool bySet = false;                             // --by-set (with --summary)
  bool summary = false;                           // --summary
  ReportFormat format = ReportFormat::Text;       // --format text|csv|json (with --summary)
  std::vector<std::string> tables;                // --summary: the tables after SCENARIO
  std::optional<std::string> atlasDir;            // --atlas DIR
  std::vector<std::string> atlasFrom;             // --atlas-from INPUT, repeatable
  std::optional<std::string> moviePath;           // --movie FILE.gif
  std::optional<std::string> mergeOutput;         // --merge OUT
  std::vector<std::string> mergeInputs;           // the tables --merge puts together
  bool help = false;
  bool version = false;
};

// `arguments` are the command-line arguments after the program name. Options may stand
// before, between or after the names, as "--opt value" or "--opt=value"; "--" ends them.
// A wrong command line is a problem with status 2.
base::Result<Options> ParseCommandLine(const std::vector<std::string>& arguments);

// The results name derived from a single scenario argument: the file name (the last path
// component; the directory is kept as given, a backslash is an ordinary character) with
// ASCII capitals made small and its first ".ter" turned into ".out".
std::string ResultsNameFor(const std::string& scenarioArgument);

// A wrong command line: "dorov: WHAT" and the pointer to --help, status 2.
base::Problem WrongCommandLine(const std::string& what);

// A whole number from low to high, or the command line's problem naming the option.
base::Result<std::uint64_t> ParseNumber(std::string_view option, std::string_view text,
                                        std::uint64_t low, std::uint64_t high);

std::string UsageText();
std::string VersionText();

}  // namespace dorov
