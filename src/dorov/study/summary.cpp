#include "dorov/study/summary.h"

#include <algorithm>
#include <vector>

#include "base/cp866.h"
#include "dorov/study/odds.h"
#include "dorov/model/scenario.h"

namespace dorov {
namespace {

// Code page 866 has one byte per character, so its length is the width on the console.
void AppendPadded(std::string& out, const std::string& cp866, std::size_t width, bool right) {
  const std::size_t pad = width > cp866.size() ? width - cp866.size() : 0;
  if (right) out.append(pad, ' ');
  out += base::Cp866ToUtf8(cp866);
  if (!right) out.append(pad, ' ');
}

}  // namespace

std::string SummaryText(const OddsTable& odds, const std::string& tableName) {
  // Outcome 0 is "none", 1..n the ethnoses, n + 1 "other".
  std::size_t nameWidth = 4;
  for (const CityOdds& city : odds.cities) nameWidth = std::max(nameWidth, city.name.size());
  std::vector<std::size_t> widths;
  for (const std::string& heading : odds.outcomeNames)
    widths.push_back(std::max<std::size_t>(heading.size(), 5));

  std::string out = "results table " + tableName + ": " + std::to_string(odds.experiments) +
                    " experiments, " + std::to_string(odds.cities.size()) + " cities\n";
  AppendPadded(out, "city", nameWidth, false);
  // Ethnoses first, in their order, then "none" and "other".
  const std::vector<std::size_t> order = ReportOrder(odds);
  for (std::size_t k : order) {
    out += "  ";
    AppendPadded(out, odds.outcomeNames[k], widths[k], true);
  }
  out += '\n';
  for (const CityOdds& city : odds.cities) {
    AppendPadded(out, city.name, nameWidth, false);
    for (std::size_t k : order) {
      out += "  ";
      AppendPadded(out, std::to_string(city.counts[k]), widths[k], true);
    }
    out += '\n';
  }
  return out;
}

std::string SummaryText(const Scenario& scenario, const ResultsTable& table,
                        const std::string& tableName) {
  OddsTable odds = EmptyOdds(scenario);
  // The first table counted names the cities: it cannot be refused.
  (void)AddTableToOdds(odds, table, tableName);
  return SummaryText(odds, tableName);
}

}  // namespace dorov
