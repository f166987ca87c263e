#include "dorov/program/summary_command.h"

#include <cstdio>
#include <string>

#include "dorov/model/scenario.h"
#include "dorov/study/odds.h"
#include "dorov/study/results.h"
#include "dorov/study/summary.h"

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
  // The tables one after another, as if they were one table of all their experiments.
  OddsTable odds = EmptyOdds(scenario);
  std::string names;
  for (const std::string& name : options.tables) {
    if (const base::Status settled = SettleTable(name); !settled) return settled.problem();
    const base::Result<TableCounts> table = CountResultsTable(name, scenario);
    if (!table) return table.problem();
    if (const base::Status added = AddCountsToOdds(odds, *table, name); !added)
      return base::Problem{"dorov: " + added.problem().message};
    names += (names.empty() ? "" : " + ") + name;
  }
  std::string text;
  if (options.format == ReportFormat::Csv) {
    text = OddsCsv(odds);
  } else if (options.format == ReportFormat::Json) {
    text = OddsJson(odds);
  } else {
    text = SummaryText(odds, names) + "\n" + OddsText(odds);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace dorov
