/*
 * Turns a results table into UTF-8 text with one line per city, counting how often each outcome
 * occurs there. The values are tallied first, because the tally decides whether an "other" column
 * appears; then widths are measured and the lines padded to them. Counts, headings and widths
 * share one column numbering, and a separate order list rearranges it for printing.
 */
#include "dorov/model/summary.h"

#include <algorithm>
#include <vector>

#include "base/cp866.h"
#include "dorov/model/scenario.h"

namespace dorov {
namespace {

// Code page 866 has one byte per character, so its length is the width on the console.
void AppendPadded(std::string& out, const std::string& cp866, std::size_t width, bool right) {
  // Sizes are unsigned, so without the test a text longer than its column would wrap to a huge
  // pad.
  const std::size_t pad = width > cp866.size() ? width - cp866.size() : 0;
  if (right) out.append(pad, ' ');
  out += base::Cp866ToUtf8(cp866);
  if (!right) out.append(pad, ' ');
}

}  // namespace

std::string SummaryText(const Scenario& scenario, const ResultsTable& table,
                        const std::string& tableName) {
  const std::size_t ethnoses = scenario.EthnosCount();
  // Column 0 is "none", 1..n the ethnoses, n + 1 "other".
  std::vector<std::vector<unsigned long>> counts(table.results.size(),
                                                 std::vector<unsigned long>(ethnoses + 2, 0));
  bool anyOther = false;
  for (std::size_t c = 0; c < table.results.size(); ++c) {
    for (const std::optional<unsigned>& value : table.results[c]) {
      // With three ethnoses, 0 to 3 keep their own column, while 7 or an empty value goes to
      // column 4.
      const std::size_t column = value && *value <= ethnoses ? *value : ethnoses + 1;
      anyOther = anyOther || column == ethnoses + 1;
      ++counts[c][column];
    }
  }
  std::vector<std::string> headings{"none"};
  for (const Ethnos& ethnos : scenario.Ethnoses) headings.push_back(ethnos.Name);
  // Added last, so its index is ethnoses + 1 as in the counts.
  if (anyOther) headings.push_back("other");

  std::size_t nameWidth = 4;
  for (const std::string& name : table.names) nameWidth = std::max(nameWidth, name.size());
  std::vector<std::size_t> widths;
  for (const std::string& heading : headings)
    widths.push_back(std::max<std::size_t>(heading.size(), 5));

  std::string out = "results table " + tableName + ": " + std::to_string(table.experiments) +
                    " experiments, " + std::to_string(table.results.size()) + " cities\n";
  AppendPadded(out, "city", nameWidth, false);
  // Ethnoses first, in their order, then "none" and "other".
  std::vector<std::size_t> order;
  for (std::size_t e = 1; e <= ethnoses; ++e) order.push_back(e);
  order.push_back(0);
  if (anyOther) order.push_back(ethnoses + 1);
  for (std::size_t k : order) {
    out += "  ";
    AppendPadded(out, headings[k], widths[k], true);
  }
  out += '\n';
  for (std::size_t c = 0; c < table.results.size(); ++c) {
    // The table needs a name for every row of results, since both are indexed by the same city.
    AppendPadded(out, table.names[c], nameWidth, false);
    for (std::size_t k : order) {
      out += "  ";
      AppendPadded(out, std::to_string(counts[c][k]), widths[k], true);
    }
    out += '\n';
  }
  return out;
}

}  // namespace dorov
