/*
 * Builds the results table as one string in memory and reads it back. The text has four header
 * lines, then two lines per city: its name and a run of two-character numbers, one per experiment.
 * Writing turns the old text, if there is one, into the new text through CreatedTable or
 * ExtendedTable, and touches the file only at the end, in one replacement. ReadTableHeader must
 * run first on a fresh LineReader, since it leaves the reader at the first city's name.
 */
#include "dorov/model/results.h"

#include <optional>
#include <string_view>

#include "base/files.h"
#include "dorov/model/scenario.h"

namespace dorov {
namespace {

constexpr std::string_view LineEnd = "\r\n";

// Reads the old table line by line: a line runs up to the next LF, its CRs are dropped,
// it is read whole however long, and a line missing at the end reads as empty.
struct LineReader {
  std::string_view text;
  std::size_t position = 0;

  std::string Next() {
    std::string line;
    while (position < text.size()) {
      const char c = text[position++];
      if (c == '\n') break;
      if (c != '\r') line += c;
    }
    return line;
  }
};

// 0x1A, the DOS end-of-file mark, counts as a blank, so a number that ends the file still parses
// with the mark behind it.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\x1a';
}

}  // namespace

std::optional<unsigned long> ParseCountLine(std::string_view line) {
  std::size_t begin = 0;
  while (begin < line.size() && IsBlank(line[begin])) ++begin;
  std::size_t end = begin;
  unsigned long value = 0;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') {
    // Tested before the multiplication: 99,999,999 may still take a digit and become at most
    // 999,999,999, which fits 32 bits; a tenth significant digit is refused.
    if (value > 99'999'999) return std::nullopt;  // far beyond any table
    value = value * 10 + static_cast<unsigned long>(line[end] - '0');
    ++end;
  }
  // A blank or empty line gives nullopt rather than 0, which lets ReadResultsTable tell an empty
  // field from "no ethnos".
  if (end == begin) return std::nullopt;
  for (std::size_t k = end; k < line.size(); ++k)
    if (!IsBlank(line[k])) return std::nullopt;
  return value;
}

void AppendNumber(std::string& out, unsigned long value, std::size_t width) {
  const std::string digits = std::to_string(value);
  // The test keeps the unsigned subtraction from wrapping: 7 in width 2 gets one blank, 123 in
  // width 2 gets none.
  if (digits.size() < width) out.append(width - digits.size(), ' ');
  out += digits;
}

namespace {

base::Problem ForeignTable(const std::string& name, const std::string& what) {
  return base::Problem{"results table " + name + " does not fit this scenario: " + what};
}

// Lines 1 to 4 of an existing table, checked against the scenario; gives the number of
// experiments it records.
base::Result<unsigned long> ReadTableHeader(const std::string& name, LineReader& reader,
                                            const Scenario& scenario) {
  if (reader.Next() != CitiesWord) return ForeignTable(name, "line 1 is not \"городов\"");
  const std::optional<unsigned long> cities = ParseCountLine(reader.Next());
  if (!cities) return ForeignTable(name, "line 2 holds no city count");
  if (*cities != scenario.CityCount())
    return ForeignTable(name, "line 2 gives " + std::to_string(*cities) +
                                  " cities, the scenario has " +
                                  std::to_string(scenario.CityCount()));
  if (reader.Next() != ExperimentsWord)
    return ForeignTable(name, "line 3 is not \"экспериментов\"");
  // A count that is no number would be rewritten as garbage: refuse the table instead.
  const std::optional<unsigned long> experiments = ParseCountLine(reader.Next());
  if (!experiments) return ForeignTable(name, "line 4 holds no number of experiments");
  return *experiments;
}

std::string CreatedTable(const Scenario& scenario, const std::vector<std::uint8_t>& column) {
  std::string out;
  out.append(CitiesWord).append(LineEnd);
  AppendNumber(out, scenario.CityCount(), 3);
  out.append(LineEnd).append(ExperimentsWord).append(LineEnd);
  AppendNumber(out, 1, 4);
  out.append(LineEnd);
  for (std::size_t c = 0; c < scenario.Cities.size(); ++c) {
    out.append(scenario.Cities[c].Name).append(LineEnd);
    // `at` throws if the column is shorter than the city list; nothing has been written by then.
    AppendNumber(out, column.at(c), 2);
    out.append(LineEnd);
  }
  return out;
}

base::Result<std::string> ExtendedTable(const std::string& name, std::string_view old,
                                        const Scenario& scenario,
                                        const std::vector<std::uint8_t>& column) {
  LineReader reader{old};
  const base::Result<unsigned long> header = ReadTableHeader(name, reader, scenario);
  if (!header) return header.problem();
  const unsigned long experiments = *header;
  std::string out;
  out.append(CitiesWord).append(LineEnd);
  // Two characters here against three in CreatedTable: with 7 cities the first extension turns "
  // 7" into " 7". ParseCountLine skips the blanks, so both forms read alike.
  AppendNumber(out, scenario.CityCount(), 2);
  out.append(LineEnd).append(ExperimentsWord).append(LineEnd);
  AppendNumber(out, experiments + 1, 4);
  out.append(LineEnd);

  std::string nameLine = reader.Next();
  for (std::size_t c = 0; c < scenario.Cities.size(); ++c) {
    out.append(nameLine).append(LineEnd);
    // The old numbers are copied as they stand and the new one goes behind them. City names also
    // come from the old table, not from the scenario.
    out.append(reader.Next());
    AppendNumber(out, column.at(c), 2);
    out.append(LineEnd);
    // After the last city this reads one line too many, which is dropped; lines beyond the cities
    // are not carried over.
    nameLine = reader.Next();
  }
  return out;
}

}  // namespace

base::Status WriteResultsColumn(const std::string& name, const Scenario& scenario,
                                const std::vector<std::uint8_t>& column) {
  return WriteResultsColumns(name, scenario, {column});
}

base::Status WriteResultsColumns(const std::string& name, const Scenario& scenario,
                                 const std::vector<std::vector<std::uint8_t>>& columns) {
  // With nothing to add, the file is neither read nor checked.
  if (columns.empty()) return {};
  base::Result<std::optional<std::string>> old = base::ReadFileIfPresent(name);
  if (!old) return old.problem();
  // Column by column, as that many writes of one column would leave it.
  std::optional<std::string> table = std::move(*old);
  for (const std::vector<std::uint8_t>& column : columns) {
    if (!table) {
      table = CreatedTable(scenario, column);
      continue;
    }
    base::Result<std::string> extended = ExtendedTable(name, *table, scenario, column);
    // Leaving here, before the replacement, drops the columns already added in memory as well.
    if (!extended) return extended.problem();
    table = std::move(extended).value();
  }
  return base::ReplaceFileAtomically(name, *table);
}

base::Result<ResultsTable> ReadResultsTable(const std::string& name, const Scenario& scenario) {
  const base::Result<std::optional<std::string>> old = base::ReadFileIfPresent(name);
  if (!old) return old.problem();
  if (!old->has_value()) return base::Problem{"results table " + name + " does not exist"};
  LineReader reader{**old};
  ResultsTable table;
  const base::Result<unsigned long> experiments = ReadTableHeader(name, reader, scenario);
  if (!experiments) return experiments.problem();
  table.experiments = *experiments;
  for (std::size_t c = 0; c < scenario.Cities.size(); ++c) {
    table.names.push_back(reader.Next());
    const std::string fields = reader.Next();
    std::vector<std::optional<unsigned>>& row = table.results.emplace_back();
    // " 312" splits into 3 and 12, and two blanks give nullopt. The split relies on numbers of at
    // most 99. The row's length follows the line, not the count in the header.
    for (std::size_t k = 0; k < fields.size(); k += 2) {
      const std::optional<unsigned long> value = ParseCountLine(fields.substr(k, 2));
      row.push_back(value ? std::optional<unsigned>(static_cast<unsigned>(*value)) : std::nullopt);
    }
  }
  return table;
}

}  // namespace dorov
