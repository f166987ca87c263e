// results: the results table, a text file with one column per recorded experiment holding,
// for every city, the ethnos that dominated its cell when the run ended. The table is never
// changed in place: each new version replaces the old one only once it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dorov/model/quantities.h"
#include "dorov/model/world.h"

namespace dorov {

// The dominant ethnos (0 for none) of every city's cell, city 1 first.
inline std::vector<std::uint8_t> ResultsColumn(const World& world) {
  std::vector<std::uint8_t> column;
  for (const City& city : world.scenario.Cities) {
    const std::size_t cell =
        static_cast<std::size_t>(city.Row) * world.scenario.GridWidth + city.Column;
    column.push_back(static_cast<std::uint8_t>(DominantEthnos(world, cell)));
  }
  return column;
}

// Creates the table `name` or adds `column` to it. A table that does not belong to the
// scenario (header words, city count) is a problem naming the file and the line, and so is
// a file failure. Either way the old table is intact.
base::Status WriteResultsColumn(const std::string& name, const Scenario& scenario,
                                const std::vector<std::uint8_t>& column);
// The same for several columns in one replacement of the file: the bytes of as many
// WriteResultsColumn calls, one disk write instead of one per column.
base::Status WriteResultsColumns(const std::string& name, const Scenario& scenario,
                                 const std::vector<std::vector<std::uint8_t>>& columns);

// A table read back: the city names it holds and, per city, the ethnos of every
// experiment, oldest first (0 for none). A field that holds no number reads as nullopt.
struct ResultsTable {
  unsigned long experiments = 0;
  std::vector<std::string> names;  // code page 866
  std::vector<std::vector<std::optional<unsigned>>> results;
};

// Reads the table `name` made for `scenario`; the same checks as WriteResultsColumn.
base::Result<ResultsTable> ReadResultsTable(const std::string& name, const Scenario& scenario);

// A table line holding one unsigned decimal number, blanks around it allowed.
std::optional<unsigned long> ParseCountLine(std::string_view line);

// Decimal, right-aligned with blanks in `width` characters; a longer number is whole.
void AppendNumber(std::string& out, unsigned long value, std::size_t width);

inline base::Status WriteResults(const World& world, const std::string& name) {
  return WriteResultsColumn(name, world.scenario, ResultsColumn(world));
}

}  // namespace dorov
