#include "dorov/program/summary_command.h"

#include <cstdio>
#include <string>

#include "dorov/model/results.h"
#include "dorov/model/scenario.h"
#include "dorov/model/summary.h"

namespace dorov {

int RunSummary(const Options& options) {
  Scenario scenario;
  const ScenarioReading reading =
      ReadScenarioFile(options.ScenarioName, scenario, options.overrides);
  if (!reading.complete) {
    for (const std::string& problem : reading.problems)
      std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  const ResultsTable table = ReadResultsTable(options.ResultsName, scenario);
  const std::string text = SummaryText(scenario, table, options.ResultsName);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace dorov
