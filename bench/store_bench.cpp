// The study store's writes: experiments of the default scenario's size (60 cities, 6
// ethnoses: 60 outcomes and 127 metrics each) stored in groups, as a run stores them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "dorov/study/store.h"

namespace {

// Only the point and the replication differ between rows, so each experiment brings the store the
// same amount of data.
dorov::ExperimentRow Experiment(std::int64_t point, std::int64_t replication) {
  dorov::ExperimentRow row;
  row.point = point;
  row.replication = replication;
  row.finalYear = 701;
  row.seconds = 0.015;
  // Outcomes run 1 to 6 and then 0: city 7 gets 0, city 8 gets 1.
  for (int c = 1; c <= 60; ++c) row.outcomes.push_back(static_cast<std::uint8_t>(c % 7));
  for (int e = 1; e <= 6; ++e) row.metrics.push_back({"cities_held:" + std::to_string(e), 10.0});
  row.metrics.push_back({"distinct_winners", 6.0});
  for (int c = 1; c <= 60; ++c) {
    row.metrics.push_back({"first_held:" + std::to_string(c), 40.0 + c});
    // A metric with no value still takes its place in the row, so both kinds, with and without a
    // number, are written.
    row.metrics.push_back({"taken_for_good:" + std::to_string(c), std::nullopt});
  }
  return row;
}

// Items: experiments stored; the argument is the group size.
void BM_StoreWrite(benchmark::State& state) {
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("dorov-store-bench-" + std::to_string(getpid()));
  // The process id keeps processes apart, but every call within this one uses the same directory,
  // so it is emptied first and each group size starts with a new store.
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  dorov::StoreContents contents;
  contents.study = {{"file_sha256", "0"}};
  contents.parameters.push_back({"ethnos.Velars.coefficient.9", true, 0.4, 1.2, false, "", false});
  for (int p = 0; p < 1000; ++p) contents.points.push_back({"point", p, {0.5}});
  for (int c = 1; c <= 60; ++c) contents.cities.push_back({"City " + std::to_string(c), c, c});
  for (int e = 1; e <= 6; ++e) contents.ethnoses.push_back("Ethnos " + std::to_string(e));
  base::Result<dorov::Store> store =
      dorov::Store::Create((directory / "study.sqlite").string(), contents);
  if (!store) {
    state.SkipWithError(store.problem().message.c_str());
    return;
  }
  const auto group = static_cast<std::int64_t>(state.range(0));
  // Runs on across iterations, so no pair of point and replication comes twice: 0 gives point 1,
  // replication 1; 999 gives 1, 1000; 1000 gives 2, 1.
  std::int64_t next = 0;
  for (auto _ : state) {
    // The rows are made inside the timed loop, so the time includes building their metric names as
    // well as the write.
    std::vector<dorov::ExperimentRow> rows;
    for (std::int64_t k = 0; k < group; ++k, ++next)
      rows.push_back(Experiment(next / 1000 + 1, next % 1000 + 1));
    if (!store->Write(rows, {})) state.SkipWithError("write failed");
  }
  // Counting experiments, not writes, lets the group sizes be compared: 10 iterations at 64 are
  // 640 items.
  state.SetItemsProcessed(state.iterations() * group);
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_StoreWrite)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
