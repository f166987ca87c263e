// The results table reader and extender on any old table. The first byte picks how many
// cities the scenario has, the second how many columns are added (1 to 3) and what they
// hold; the rest is the old table. A table taken as fitting must extend into one that
// reads back with the columns added, and the next run must read its count.
#include <string>
#include <vector>

#include "dorov/study/results.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorov;
  if (size < 2) return 0;
  Scenario scenario;
  const std::size_t cities = data[0] % 6;
  for (std::size_t c = 0; c < cities; ++c)
    scenario.Cities.push_back(City{"C" + std::to_string(c + 1), 0, 0});
  std::vector<std::vector<std::uint8_t>> columns(1 + data[1] % 3);
  for (std::size_t k = 0; k < columns.size(); ++k)
    for (std::size_t c = 0; c < cities; ++c)
      columns[k].push_back(static_cast<std::uint8_t>((data[1] / 3 + 5 * k + 3 * c) % 11));
  const std::string_view old = FuzzBytes(data + 2, size - 2);

  const TableReading reading = ReadTableText(old, scenario);
  const base::Result<std::string> extended = ExtendTableText(old, scenario, columns);
  if (reading.verdict != TableVerdict::Fits) {
    FUZZ_CHECK(!extended && extended.problem().message == reading.problem,
               "a refused table is refused for the reason the reader gives");
    return 0;
  }
  FUZZ_CHECK(reading.names.size() == cities && reading.rows.size() == cities,
             "a fitting table has the lines of every city");
  if (!extended) {
    FUZZ_CHECK(reading.experiments + columns.size() > MaxExperiments,
               "only a full table is not extended");
    return 0;
  }
  // Every result line holds what line 4 counts, so the extended table reads back whole.
  for (const std::string& row : reading.rows)
    FUZZ_CHECK(row.size() == 2 * reading.experiments, "a row holds the experiments counted");
  const TableReading again = ReadTableText(*extended, scenario);
  FUZZ_CHECK(again.verdict == TableVerdict::Fits, "the extended table fits again");
  FUZZ_CHECK(again.experiments == reading.experiments + columns.size(), "the count grows");
  // The written lines, read without the reader: 4 header lines, then a name and a result
  // line for every city, each ended by CR LF.
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin < extended->size();) {
    const std::size_t end = extended->find("\r\n", begin);
    FUZZ_CHECK(end != std::string::npos, "every line ends with CR LF");
    lines.push_back(extended->substr(begin, end - begin));
    begin = end + 2;
  }
  FUZZ_CHECK(lines.size() == 4 + 2 * cities, "a name and a result line per city");
  FUZZ_CHECK(ParseCountLine(lines[3]) == reading.experiments + columns.size(),
             "the count written is the new one, and one the next run reads");
  for (std::size_t c = 0; c < cities; ++c) {
    const std::string& row = lines[5 + 2 * c];
    const std::string& before = reading.rows[c];
    FUZZ_CHECK(lines[4 + 2 * c] == reading.names[c], "names are kept");
    FUZZ_CHECK(row.size() == before.size() + 2 * columns.size() &&
                   row.compare(0, before.size(), before) == 0,
               "old results are kept");
    for (std::size_t k = 0; k < columns.size(); ++k)
      FUZZ_CHECK(ParseCountLine(row.substr(before.size() + 2 * k, 2)) == columns[k][c],
                 "the values just added read back");
  }
  return 0;
}
