// options: the command line: the scenario and results names and the batch options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorov {

struct Options {
  std::string ScenarioName = "euro.ter";
  std::string ResultsName = "euro.out";
  bool headless = false;
  std::optional<int> experiments;      // --experiments N
  std::optional<std::uint64_t> seed;   // --seed N
  int first = 1;                       // --first K
  std::optional<std::string> keys;     // --keys SCRIPT
  int jobs = 1;                        // --jobs J
  std::optional<std::string> exportDir;        // --export DIR
  std::optional<std::string> snapshotPattern;  // --snapshot PATTERN
  int delayMs = 0;                     // --delay MS
  int scale = 2;                       // --scale K
  bool check = false;                  // --check
  bool summary = false;                // --summary
  bool help = false;
  bool version = false;
};

// Throws platform::Fatal with status 2 on a wrong command line.
Options ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace dorov
