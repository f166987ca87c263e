/*
 * Turns a scenario's results tables into one printed report. RunSummary reads the scenario, asks
 * where each table came from, and lets a counting plan sort the tables into groups. CountGroup
 * then adds up the tables of a group, keeping experiments that ended early in a second set of
 * counts. The finished text goes to standard output in one write at the end, while notes and
 * problems go through PrintError, so CSV and JSON output stays free of them.
 */
#include "dorov/program/summary_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "dorov/model/scenario.h"
#include "dorov/program/batch_manifest.h"
#include "dorov/program/startup.h"
#include "dorov/study/odds.h"
#include "dorov/study/provenance.h"
#include "dorov/study/results.h"
#include "dorov/study/summary.h"

namespace dorov {
namespace {

// The tables of one group counted one after another, as if they were one table; the
// experiments that ended early go to `early`.
base::Status CountGroup(const Scenario& scenario, const std::vector<TableOrigin>& origins,
                        const std::vector<std::size_t>& group, OddsTable& odds, OddsTable& early,
                        std::string& names) {
  for (const std::size_t k : group) {
    const TableOrigin& origin = origins[k];
    // The columns that mark an early end depend on the table's origin, so the split is worked out
    // for each table before its counts are added.
    const base::Result<SplitCounts> table =
        CountResultsTableApart(origin.table, scenario, EndedEarlyColumns(origin));
    if (!table) return table.problem();
    if (const base::Status added = AddCountsToOdds(odds, table->kept, origin.table); !added)
      return base::Problem{"dorov: " + added.problem().message};
    if (const base::Status added = AddCountsToOdds(early, table->apart, origin.table); !added)
      return base::Problem{"dorov: " + added.problem().message};
    // Two tables a.csv and b.csv give "a.csv + b.csv", the heading of the text report.
    names += (names.empty() ? "" : " + ") + origin.table;
  }
  return {};
}

// Gives only the start of a sentence; each caller adds its own ending.
std::string EarlyNote(unsigned long experiments) {
  return std::to_string(experiments) +
         (experiments == 1 ? " experiment ended early (space bar): it is"
                           : " experiments ended early (space bar): they are") +
         " counted apart";
}

}  // namespace

base::Result<int> RunSummary(const Options& options) {
  Scenario scenario;
  const base::Result<ScenarioReading> reading =
      ReadScenarioFile(options.ScenarioName, scenario, options.overrides);
  if (!reading) return reading.problem();
  // An incomplete reading lists every problem and ends with status 1, not with a base::Problem.
  if (!reading->complete) {
    for (const std::string& problem : reading->problems)
      PrintError(WithProgramName(problem));
    return 1;
  }
  // The manifests say which experiments of which batch each table holds: none is counted
  // twice, and tables of another scenario or other values are not mixed.
  std::vector<TableOrigin> origins;
  for (const std::string& name : options.tables) {
    if (const base::Status settled = SettleTable(name); !settled) return settled.problem();
    origins.push_back(ReadTableOrigin(name));
    // A table with no known origin is counted here just for the problem that may give; the counts
    // themselves are dropped.
    if (origins.back().exists) continue;
    const base::Result<TableCounts> missing = CountResultsTable(name, scenario);
    if (!missing) return missing.problem();
  }
  const base::Result<std::string> inputs = InputsFingerprint(scenario);
  // A fingerprint that can't be made doesn't stop the report: the plan is given nullopt instead.
  const base::Result<CountingPlan> plan = PlanCounting(
      origins, inputs ? std::optional<std::string>(*inputs) : std::nullopt, options.bySet);
  if (!plan) return plan.problem();

  std::vector<OddsTable> groups, early;
  std::vector<std::string> names;
  for (const std::vector<std::size_t>& group : plan->groups) {
    // groups, early and names grow together, so one index means the same group in all three.
    groups.push_back(EmptyOdds(scenario));
    early.push_back(EmptyOdds(scenario));
    if (const base::Status counted =
            CountGroup(scenario, origins, group, groups.back(), early.back(), names.emplace_back());
        !counted)
      return counted.problem();
  }
  // The reports below call groups.front(), so a plan without groups gets one empty table. early
  // and names need none: early.front() is reached only when ended is above 0, which takes a
  // counted group.
  if (groups.empty()) groups.push_back(EmptyOdds(scenario));
  for (const std::string& note : plan->notes) PrintError(note);
  unsigned long ended = 0;
  for (const OddsTable& odds : early) ended += odds.experiments;

  std::string text;
  if (options.bySet) {
    if (options.format == ReportFormat::Csv)
      text = OddsCsvSideBySide(groups, plan->groupNames);
    else if (options.format == ReportFormat::Json)
      text = OddsJsonSideBySide(groups, plan->groupNames);
    else
      text = OddsTextSideBySide(groups, plan->groupNames);
    if (ended > 0) PrintError("dorov: " + EarlyNote(ended) + " and left out of these shares");
  } else if (options.format != ReportFormat::Text) {
    text = options.format == ReportFormat::Csv ? OddsCsv(groups.front()) : OddsJson(groups.front());
    if (ended > 0) PrintError("dorov: " + EarlyNote(ended) + " and left out of these rows");
  } else {
    text = SummaryText(groups.front(), names.empty() ? options.tables.front() : names.front()) +
           "\n" + OddsText(groups.front());
    if (ended > 0)
      text += "\n" + EarlyNote(ended) + ", not in the shares above:\n" +
              SummaryText(early.front(), names.front());
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace dorov
