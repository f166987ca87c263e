// --summary on any table: the first byte picks how many cities the scenario has, the second
// how many ethnoses; the rest is the table. A table the summary reads must come out as one
// line per city whose counts add up to the results the city's line holds; and the table
// written to a file and counted a line at a time gives the same counts or the same problem.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dorov/study/results.h"
#include "dorov/study/summary.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorov;
  if (size < 2) return 0;
  Scenario scenario;
  for (std::size_t c = 0; c < data[0] % 6u; ++c)
    scenario.Cities.push_back(City{"C" + std::to_string(c + 1), 0, 0});
  for (std::size_t e = 0; e < data[1] % 4u; ++e)
    scenario.Ethnoses.push_back(Ethnos{.Name = "E" + std::to_string(e + 1)});
  const std::string_view bytes = FuzzBytes(data + 2, size - 2);
  static const std::string file = (std::filesystem::temp_directory_path() /
                                   ("dorov-summary-fuzz-" + std::to_string(::getpid()) + ".out"))
                                      .string();
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const base::Result<TableCounts> counted = CountResultsTable(file, scenario);
  const base::Result<ResultsTable> whole = ParseResultsTable(bytes, file, scenario);
  std::remove(file.c_str());
  FUZZ_CHECK(counted.ok() == whole.ok(), "counted and read whole, a table is taken or refused");
  if (!whole) {
    FUZZ_CHECK(counted.problem().message == whole.problem().message, "the same problem");
  } else {
    FUZZ_CHECK(counted->experiments == whole->experiments && counted->names == whole->names,
               "the same count and cities");
    for (std::size_t c = 0; c < whole->results.size(); ++c) {
      std::array<unsigned long, FieldValues> tally{};
      for (const std::optional<unsigned>& value : whole->results[c]) ++tally.at(value.value());
      FUZZ_CHECK(counted->counts.at(c) == tally, "the same counts");
      FUZZ_CHECK(whole->results[c].size() == whole->experiments,
                 "every city has a result of each experiment counted, so no share passes 1");
    }
  }

  const base::Result<ResultsTable> table = ParseResultsTable(bytes, "fuzz.out", scenario);
  if (!table) {
    FUZZ_CHECK(table.problem().message.rfind("results table fuzz.out ", 0) == 0,
               "a refused table is named");
    return 0;
  }
  const std::string text = SummaryText(scenario, *table, "fuzz.out");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  FUZZ_CHECK(lines.size() == 2 + scenario.Cities.size(), "a heading and a line per city");
  std::istringstream heading(lines[1]);
  std::size_t columns = 0;
  for (std::string word; heading >> word;) ++columns;
  --columns;  // "city"
  for (std::size_t c = 0; c < scenario.Cities.size(); ++c) {
    std::vector<std::string> words;
    std::istringstream row(lines[2 + c]);
    for (std::string word; row >> word;) words.push_back(word);
    FUZZ_CHECK(words.size() >= columns, "a count under every heading");
    unsigned long sum = 0;
    for (std::size_t k = words.size() - columns; k < words.size(); ++k) sum += std::stoul(words[k]);
    FUZZ_CHECK(sum == table->results[c].size(), "a city's counts add up to its results");
  }
  return 0;
}
