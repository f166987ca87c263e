// --merge on any shard tables: the input holds up to three tables split at NUL bytes. A
// merge that succeeds must write a table the next run can extend, holding the experiments
// of the shards one after another.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dorov/study/merge.h"
#include "dorov/study/results.h"
#include "fuzz.h"

namespace {

// A directory of the process's own for the shard files, removed at its end.
struct ShardDirectory {
  std::string path = "/tmp/dorov-merge-fuzz-XXXXXX";
  ShardDirectory() { FUZZ_CHECK(::mkdtemp(path.data()) != nullptr, "a directory for the shards"); }
  ~ShardDirectory() {
    for (int k = 0; k < 3; ++k) ::unlink((path + "/" + std::to_string(k)).c_str());
    ::rmdir(path.c_str());
  }
};

const std::string& Directory() {
  static const ShardDirectory directory;
  return directory.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorov;
  const std::string_view input = FuzzBytes(data, size);
  std::vector<std::string> shards;
  for (std::size_t begin = 0; shards.size() < 3;) {
    const std::size_t end = std::min(input.find('\0', begin), input.size());
    shards.emplace_back(input.substr(begin, end - begin));
    if (end == input.size()) break;
    begin = end + 1;
  }
  std::vector<MergeSource> sources;
  for (std::size_t k = 0; k < shards.size(); ++k) {
    const std::string name = Directory() + "/" + std::to_string(k);
    std::ofstream(name, std::ios::binary | std::ios::trunc) << shards[k];
    sources.push_back({name, std::nullopt});
  }
  std::string merged;
  const base::Status done = MergeTables(sources, [&](std::string_view piece) {
    merged.append(piece);
    return base::Status();
  });
  if (!done) {
    FUZZ_CHECK(!done.problem().message.empty(), "a refused merge says why");
    return 0;
  }
  // The scenario of the tables: as many cities as line 2 says.
  Scenario scenario;
  std::vector<TableReading> readings;
  unsigned long experiments = 0;
  for (const std::string& shard : shards) {
    const std::size_t line2 = shard.find('\n') + 1;
    std::string count = shard.substr(line2, shard.find('\n', line2) - line2);
    std::erase(count, '\r');
    const std::optional<unsigned long> cities = ParseCountLine(count);
    FUZZ_CHECK(cities.has_value(), "a merged shard has a city count");
    scenario.Cities.assign(*cities, City{});
    readings.push_back(ReadTableText(shard, scenario));
    FUZZ_CHECK(readings.back().verdict == TableVerdict::Fits,
               "the merge takes only tables a run would extend");
    experiments += readings.back().experiments;
  }
  const TableReading result = ReadTableText(merged, scenario);
  FUZZ_CHECK(result.verdict == TableVerdict::Fits, "the merged table fits its scenario");
  FUZZ_CHECK(result.experiments == experiments, "the merged table holds every experiment");
  for (std::size_t c = 0; c < scenario.Cities.size(); ++c) {
    std::string row;
    for (const TableReading& reading : readings) row += reading.rows[c];
    FUZZ_CHECK(result.rows[c] == row && result.names[c] == readings[0].names[c],
               "the shards' results follow one another under the first shard's names");
  }
  FUZZ_CHECK(
      ExtendTableText(merged, scenario, {std::vector<std::uint8_t>(scenario.Cities.size())}).ok(),
      "the next run extends the merged table");
  return 0;
}
