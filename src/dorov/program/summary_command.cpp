#include "dorov/program/summary_command.h"

#include <cstdio>
#include <string>

#include "dorov/model/results.h"
#include "dorov/model/scenario.h"
#include "dorov/model/summary.h"

namespace dorov {

base::Result<int> RunSummary(const Options& options) {
  Scenario scenario;
  const base::Result<ScenarioReading> reading =
      ReadScenarioFile(options.ScenarioName, scenario, options.overrides);
  if (!reading) return reading.problem();
  if (!reading->complete) {
    for (const std::string& problem : reading->problems)
      std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  const base::Result<ResultsTable> table = ReadResultsTable(options.ResultsName, scenario);
  if (!table) return table.problem();
  const std::string text = SummaryText(scenario, *table, options.ResultsName);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace dorov
