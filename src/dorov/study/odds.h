// odds: what a batch says about each city: for every ethnos (and for "none") the share of
// the experiments in which it held the city, with a 95 % Wilson score interval, counted over
// one or more results tables of the same scenario, and the report's text, CSV and JSON forms.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "dorov/model/world.h"
#include "dorov/study/results.h"

namespace dorov {

// The normal quantile for 95 % two-sided coverage.
inline constexpr double Wilson95Quantile = 1.959963984540054;

struct ShareInterval {
  double low = 0, high = 1;
};

// A CSV field: as it stands, or quoted (quotes doubled) when it holds a comma, a quote or a
// line end.
std::string CsvField(const std::string& utf8);

// The Wilson score interval of `successes` out of `trials`. It stays inside [0, 1], is
// exactly 0 below when nothing succeeded and exactly 1 above when everything did; with no
// trials it is the whole of [0, 1].
ShareInterval WilsonInterval(unsigned long successes, unsigned long trials,
                             double quantile = Wilson95Quantile);

// How often each outcome held each city. Outcome 0 is "none", 1..EthnosCount the ethnoses and
// EthnosCount + 1 "other" (a number in the table that names no ethnos of the scenario).
struct CityOdds {
  std::string name;                   // code page 866
  std::vector<unsigned long> counts;  // per outcome
};
struct OddsTable {
  std::vector<std::string> outcomeNames;  // code page 866, per outcome
  unsigned long experiments = 0;
  bool anyOther = false;  // some table held a number that names no ethnos
  std::vector<CityOdds> cities;
};

OddsTable EmptyOdds(const Scenario& scenario);
// Adds every experiment of `table`. The table's cities must be those already counted, in
// the same order: otherwise nothing is added and the problem names the city.
base::Status AddTableToOdds(OddsTable& odds, const ResultsTable& table,
                            const std::string& tableName);

// The same for a table counted while it was read.
base::Status AddCountsToOdds(OddsTable& odds, const TableCounts& table,
                             const std::string& tableName);

// The outcomes in report order: the ethnoses, then "none", then "other" when it occurred.
std::vector<std::size_t> ReportOrder(const OddsTable& odds);

// Text for the console, UTF-8: per city a line of shares in % and below it the interval in
// whole % (rounded outwards); with six ethnoses it fits in 80 columns.
std::string OddsText(const OddsTable& odds);
// One row per city and outcome: city, ethnos, count, experiments, share, low, high (UTF-8;
// CSV with a header line and RFC 4180 quoting; JSON as an array of objects). With no
// experiments the share and its limits are empty (CSV) or null (JSON).
std::string OddsCsv(const OddsTable& odds);
std::string OddsJson(const OddsTable& odds);

// Tables counted apart, one per set of scenario values (`sets`, each as --set gave them),
// side by side: the text has per outcome one column for each set, [1], [2], ... as the
// heading names them; CSV and JSON rows begin with a field "set".
std::string OddsTextSideBySide(const std::vector<OddsTable>& groups,
                               const std::vector<std::string>& sets);
std::string OddsCsvSideBySide(const std::vector<OddsTable>& groups,
                              const std::vector<std::string>& sets);
std::string OddsJsonSideBySide(const std::vector<OddsTable>& groups,
                               const std::vector<std::string>& sets);

}  // namespace dorov
