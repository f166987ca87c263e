/*
 * Counts how often each outcome held each city over the results tables it is given, and writes the
 * counts as console text, CSV or JSON. EmptyOdds must come first, since it fixes the outcome list
 * that sizes the counters; AddTableToOdds and AddCountsToOdds then check the cities and add to the
 * same OddsTable. Shares and Wilson limits are not stored: the writers work them out from the
 * finished counts, walking the outcomes in ReportOrder. The side-by-side writers take one such
 * table per set of values and pair it with its name by index.
 */
#include "dorov/study/odds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/cp866.h"
#include "dorov/study/export.h"

namespace dorov {
namespace {

constexpr std::size_t ShareColumnWidth = 7;  // "100.0" and "99-100" fit, and 7 x 8 + 16 < 80
constexpr std::size_t LongestNameColumn = 16;

// Code page 866 has one byte per character, so its length is the width on the console.
void AppendColumn(std::string& out, const std::string& cp866, std::size_t width, bool right) {
  // The cut and the padding are worked out on the code page 866 bytes, before the conversion: in
  // UTF-8 a Cyrillic letter takes two bytes, so the width would come out wrong and a letter could
  // be split. After the cut the text is at most `width` long, so the unsigned subtraction below
  // cannot wrap.
  const std::string shown = cp866.substr(0, width);
  const std::size_t pad = width - shown.size();
  if (right) out.append(pad, ' ');
  out += base::Cp866ToUtf8(shown);
  if (!right) out.append(pad, ' ');
}

std::string Format(const char* format, double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// A share in percent with one decimal: 3 of 8 gives "37.5". Without experiments there is nothing
// to divide by, and a dash stands in the column.
std::string ShareText(unsigned long count, unsigned long experiments) {
  if (experiments == 0) return "-";
  return Format("%.1f", 100.0 * static_cast<double>(count) / static_cast<double>(experiments));
}

// Whole percents rounded outwards, so that the printed interval holds the exact one.
std::string IntervalText(unsigned long count, unsigned long experiments) {
  if (experiments == 0) return "-";
  const ShareInterval interval = WilsonInterval(count, experiments);
  // For 5 of 10 the limits are about 0.2366 and 0.7634, so floor and ceil print "23-77"; ordinary
  // rounding would give "24-76", which is narrower than the exact interval.
  return Format("%.0f", std::floor(100.0 * interval.low)) + "-" +
         Format("%.0f", std::ceil(100.0 * interval.high));
}

// The numbers of one row: count, experiments, share, low, high, in the given empty form
// when there were no experiments.
std::vector<std::string> RowNumbers(unsigned long count, unsigned long experiments,
                                    const std::string& missing) {
  std::vector<std::string> numbers{std::to_string(count), std::to_string(experiments)};
  if (experiments == 0) {
    // The share and both limits are filled in together, so that the row has five entries in this
    // case too; JsonRows pairs them with its keys by position.
    numbers.insert(numbers.end(), 3, missing);
    return numbers;
  }
  const ShareInterval interval = WilsonInterval(count, experiments);
  // Fractions from 0 to 1 here, not the percentages of the console text.
  numbers.push_back(Format("%.6f", static_cast<double>(count) / static_cast<double>(experiments)));
  numbers.push_back(Format("%.6f", interval.low));
  numbers.push_back(Format("%.6f", interval.high));
  return numbers;
}

}  // namespace

std::string CsvField(const std::string& utf8) {
  if (utf8.find_first_of(",\"\r\n") == std::string::npos) return utf8;
  std::string out = "\"";
  // Going byte by byte is enough for UTF-8, because no byte of a multi-byte character equals an
  // ASCII quote. The text 5" long becomes "5"" long".
  for (const char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

ShareInterval WilsonInterval(unsigned long successes, unsigned long trials, double quantile) {
  if (trials == 0) return {0.0, 1.0};
  const double n = static_cast<double>(trials);
  // Successes above the trials count as all of them. A share above 1 would make share * (1 -
  // share) negative, and the root below could become NaN.
  const double share = static_cast<double>(std::min(successes, trials)) / n;
  const double z2 = quantile * quantile;
  // Wilson pulls the centre from the observed share towards one half, more strongly the fewer the
  // trials. For 3 of 8, z2 is about 3.84 and the scale 1.48; the centre is 0.416 rather than 0.375
  // and the half width 0.279, which gives about 0.137 to 0.694.
  const double scale = 1.0 + z2 / n;
  const double centre = (share + z2 / (2.0 * n)) / scale;
  const double half = quantile / scale * std::sqrt(share * (1.0 - share) / n + z2 / (4.0 * n * n));
  ShareInterval interval{std::max(0.0, centre - half), std::min(1.0, centre + half)};
  // The limits at the ends are exact; computed, they miss by a rounding error.
  if (successes == 0) interval.low = 0.0;
  // The comparison is >= to agree with the clamped share above.
  if (successes >= trials) interval.high = 1.0;
  return interval;
}

// The order of the names is the numbering of the outcomes: "none" takes index 0, so the ethnoses
// start at 1 in scenario order, and "other" must stay last because Count and ReportOrder find it
// as size - 1.
OddsTable EmptyOdds(const Scenario& scenario) {
  OddsTable odds;
  odds.outcomeNames.push_back("none");
  for (const Ethnos& ethnos : scenario.Ethnoses) odds.outcomeNames.push_back(ethnos.Name);
  odds.outcomeNames.push_back("other");
  return odds;
}

namespace {

// The cities of the first table counted, which every later table must name alike.
base::Status MatchCities(OddsTable& odds, const std::vector<std::string>& names,
                         const std::string& tableName) {
  // The first table sets the list of cities, each with one zero counter per outcome; the check
  // below then compares it with its own names and passes. For later tables nothing in `odds`
  // changes here, so a refusal leaves the earlier counts as they were.
  if (odds.cities.empty() && odds.experiments == 0) {
    for (const std::string& name : names)
      odds.cities.push_back({name, std::vector<unsigned long>(odds.outcomeNames.size(), 0)});
  }
  for (std::size_t c = 0; c < odds.cities.size(); ++c) {
    // The length is tested first, because a table with fewer cities has no name to read at `c`;
    // the message then shows an empty name.
    if (c >= names.size() || names[c] != odds.cities[c].name) {
      return base::Problem{
          "results table " + tableName + ": city " + std::to_string(c + 1) + " is '" +
          base::Cp866ToUtf8(c < names.size() ? names[c] : std::string()) + "', not '" +
          base::Cp866ToUtf8(odds.cities[c].name) + "' as in the tables before it"};
    }
  }
  return {};
}

// Counts `count` experiments whose result for city `c` was `value` (nullopt: no number).
void Count(OddsTable& odds, std::size_t c, std::optional<unsigned> value, unsigned long count) {
  // With six ethnoses there are eight outcomes and `other` is 7: the values 0 to 6 are their own
  // index, while 7 and above, or no number at all, go to 7.
  const std::size_t other = odds.outcomeNames.size() - 1;
  const std::size_t outcome = value && *value < other ? *value : other;
  // The test for count > 0 matters to AddCountsToOdds, which passes every possible value, most of
  // them perhaps with a count of zero; without it the "other" column would appear in every such
  // report.
  odds.anyOther = odds.anyOther || (outcome == other && count > 0);
  odds.cities[c].counts[outcome] += count;
}

}  // namespace

base::Status AddTableToOdds(OddsTable& odds, const ResultsTable& table,
                            const std::string& tableName) {
  // The check comes before any counting, so a table is added whole or not at all. It also makes
  // sure that the table has a name for each `c` used below.
  if (base::Status matched = MatchCities(odds, table.names, tableName); !matched) return matched;
  for (std::size_t c = 0; c < odds.cities.size(); ++c) {
    for (const std::optional<unsigned>& value : table.results[c]) Count(odds, c, value, 1);
  }
  // Added once per table and not per city: each city's shares are taken of this same total.
  odds.experiments += table.experiments;
  return {};
}

base::Status AddCountsToOdds(OddsTable& odds, const TableCounts& table,
                             const std::string& tableName) {
  if (base::Status matched = MatchCities(odds, table.names, tableName); !matched) return matched;
  for (std::size_t c = 0; c < odds.cities.size(); ++c) {
    // Here the results are already tallied by value, so each tally is added in one step instead of
    // one experiment at a time.
    for (unsigned value = 0; value < FieldValues; ++value)
      Count(odds, c, value, table.counts[c][value]);
  }
  odds.experiments += table.experiments;
  return {};
}

// Returns indices into outcomeNames and counts, not a reordered copy. With two ethnoses the order
// is 1, 2, 0, followed by 3 when something was counted as "other".
std::vector<std::size_t> ReportOrder(const OddsTable& odds) {
  const std::size_t other = odds.outcomeNames.size() - 1;
  std::vector<std::size_t> order;
  for (std::size_t e = 1; e < other; ++e) order.push_back(e);
  order.push_back(0);
  if (odds.anyOther) order.push_back(other);
  return order;
}

std::string OddsText(const OddsTable& odds) {
  const std::vector<std::size_t> order = ReportOrder(odds);
  // Four is the length of the heading "city", the least width of the name column.
  std::size_t nameWidth = 4;
  for (const CityOdds& city : odds.cities) nameWidth = std::max(nameWidth, city.name.size());
  nameWidth = std::min(nameWidth, LongestNameColumn);

  std::string out = "share in % of " + std::to_string(odds.experiments) +
                    " experiments; below it the 95 % Wilson score interval\n";
  AppendColumn(out, "city", nameWidth, false);
  for (const std::size_t k : order) {
    out += ' ';
    AppendColumn(out, odds.outcomeNames[k], ShareColumnWidth, true);
  }
  out += '\n';
  for (const CityOdds& city : odds.cities) {
    // A name too long for its column stands on a line of its own.
    if (city.name.size() > nameWidth) out += base::Cp866ToUtf8(city.name) + '\n';
    // When the name has just been written on its own line, the column stays blank so that the
    // shares still stand under their headings.
    AppendColumn(out, city.name.size() > nameWidth ? "" : city.name, nameWidth, false);
    for (const std::size_t k : order) {
      out += ' ';
      AppendColumn(out, ShareText(city.counts[k], odds.experiments), ShareColumnWidth, true);
    }
    out += '\n';
    out.append(nameWidth, ' ');
    for (const std::size_t k : order) {
      out += ' ';
      AppendColumn(out, IntervalText(city.counts[k], odds.experiments), ShareColumnWidth, true);
    }
    out += '\n';
  }
  return out;
}

namespace {

// How the heading names a set of values.
std::string SetHeading(const std::string& set) {
  // These two words are the group names PlanCounting gives to tables without overrides and to
  // tables no manifest describes; other names are the values themselves.
  if (set == "none") return "no --set values";
  if (set == "unknown") return "tables of unknown origin";
  return "--set " + set;
}

// The CSV rows of `odds`, each after the field `set` when there is one.
std::string CsvRows(const OddsTable& odds, const std::string* set) {
  std::string out;
  for (const CityOdds& city : odds.cities) {
    for (const std::size_t k : ReportOrder(odds)) {
      if (set != nullptr) out += CsvField(*set) + ',';
      out += CsvField(base::Cp866ToUtf8(city.name)) + ',' +
             CsvField(base::Cp866ToUtf8(odds.outcomeNames[k]));
      // Every number brings its own comma, so the empty entries of a table without experiments
      // still leave their fields, and the row keeps its number of columns.
      for (const std::string& number : RowNumbers(city.counts[k], odds.experiments, ""))
        out += ',' + number;
      out += "\r\n";
    }
  }
  return out;
}

// The JSON objects of `odds`, one a line, each after the member "set" when there is one.
void JsonRows(const OddsTable& odds, const std::string* set, std::string& out, bool& first) {
  // The order must be that of RowNumbers, whose entries are matched to these keys by index.
  static const char* const keys[] = {"count", "experiments", "share", "low", "high"};
  for (const CityOdds& city : odds.cities) {
    for (const std::size_t k : ReportOrder(odds)) {
      // The separator is written before an object, not after it, so no comma trails the last one.
      // `first` belongs to the caller and carries over from one table to the next within the same
      // array.
      out += first ? "\n" : ",\n";
      first = false;
      out += "  {";
      if (set != nullptr) out += "\"set\": " + JsonUtf8String(*set) + ", ";
      // The names go to JsonString in code page 866 as stored, while the set above goes to
      // JsonUtf8String. The numbers are written without quotes, so a missing one is a JSON null.
      out += "\"city\": " + JsonString(city.name) +
             ", \"ethnos\": " + JsonString(odds.outcomeNames[k]);
      const std::vector<std::string> numbers = RowNumbers(city.counts[k], odds.experiments, "null");
      for (std::size_t n = 0; n < numbers.size(); ++n)
        out += std::string(", \"") + keys[n] + "\": " + numbers[n];
      out += "}";
    }
  }
}

}  // namespace

std::string OddsCsv(const OddsTable& odds) {
  return "city,ethnos,count,experiments,share,low,high\r\n" + CsvRows(odds, nullptr);
}

std::string OddsJson(const OddsTable& odds) {
  std::string out = "[";
  bool first = true;
  JsonRows(odds, nullptr, out, first);
  // When no row was written, `first` is still true and the result is "[]" on one line.
  out += first ? "]\n" : "\n]\n";
  return out;
}

std::string OddsCsvSideBySide(const std::vector<OddsTable>& groups,
                              const std::vector<std::string>& sets) {
  std::string out = "set,city,ethnos,count,experiments,share,low,high\r\n";
  // `sets` is read by the index of the group, so it needs at least as many entries as `groups`.
  for (std::size_t g = 0; g < groups.size(); ++g) out += CsvRows(groups[g], &sets[g]);
  return out;
}

std::string OddsJsonSideBySide(const std::vector<OddsTable>& groups,
                               const std::vector<std::string>& sets) {
  std::string out = "[";
  bool first = true;
  for (std::size_t g = 0; g < groups.size(); ++g) JsonRows(groups[g], &sets[g], out, first);
  out += first ? "]\n" : "\n]\n";
  return out;
}

std::string OddsTextSideBySide(const std::vector<OddsTable>& groups,
                               const std::vector<std::string>& sets) {
  std::string out;
  for (std::size_t g = 0; g < groups.size(); ++g)
    out += "[" + std::to_string(g + 1) + "] " + SetHeading(sets[g]) + ": " +
           std::to_string(groups[g].experiments) + " experiments\n";
  // Must come before front() below, which needs at least one group.
  if (groups.empty()) return out;
  out += "share in % of each set's experiments; below it the 95 % Wilson score interval\n";
  // The first group supplies the cities and the outcome names for the whole text.
  const OddsTable& shape = groups.front();
  std::vector<std::size_t> order = ReportOrder(shape);
  // One group with an "other" result is enough to give all of them that column, as every group is
  // printed in the same order.
  for (const OddsTable& group : groups)
    if (group.anyOther && !shape.anyOther) order = ReportOrder(group);
  std::size_t nameWidth = 4;
  for (const CityOdds& city : shape.cities) nameWidth = std::max(nameWidth, city.name.size());
  nameWidth = std::min(nameWidth, LongestNameColumn);
  AppendColumn(out, "city", nameWidth, false);
  for (const std::size_t k : order)
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const std::string mark = "[" + std::to_string(g + 1) + "]";
      out += ' ';
      // The name is cut to leave room for the mark, since AppendColumn would otherwise cut the
      // mark off: "other" becomes "othe[1]", and from the tenth set on one letter less remains.
      AppendColumn(out, shape.outcomeNames[k].substr(0, ShareColumnWidth - mark.size()) + mark,
                   ShareColumnWidth, true);
    }
  out += '\n';
  for (std::size_t c = 0; c < shape.cities.size(); ++c) {
    const std::string& name = shape.cities[c].name;
    if (name.size() > nameWidth) out += base::Cp866ToUtf8(name) + '\n';
    // Two passes per city: the first writes the name and the shares, the second a blank name
    // column and the intervals.
    for (const bool interval : {false, true}) {
      AppendColumn(out, interval || name.size() > nameWidth ? "" : name, nameWidth, false);
      for (const std::size_t k : order)
        for (const OddsTable& group : groups) {
          // A group that has no such city, as one to which no table was added, counts as 0; with
          // no experiments either, its columns show dashes.
          const unsigned long count = c < group.cities.size() ? group.cities[c].counts[k] : 0;
          out += ' ';
          AppendColumn(out,
                       interval ? IntervalText(count, group.experiments)
                                : ShareText(count, group.experiments),
                       ShareColumnWidth, true);
        }
      out += '\n';
    }
  }
  return out;
}

}  // namespace dorov
