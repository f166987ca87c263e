// A whole experiment, headless: the initial state, the experiment screen and every year of
// the run with its redraws, on a map of the shipped scenario's size and on the shipped
// scenarios themselves. The second argument says whether the screen is seen: 0 as in a
// batch that nothing shows (drawing skipped), 1 as in one with --snapshot (drawn).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "default_scenario.h"
#include "dorov/display/display.h"
#include "dorov/model/dynamics.h"
#include "dorov/model/quantities.h"
#include "dorov/program/cycle.h"
#include "dorov/program/progress.h"
#include "dorov/program/runloop.h"
#include "dorov/program/session.h"
#include "dorov/study/export.h"

namespace {

// A 560 x 430 map in cells of 10 x 10, two landscapes, three ethnoses, 1,500 years.
void BuildWorld(dorov::World& world, dorov::Method method) {
  dorov::Scenario& s = world.scenario;
  s.MapRight = 560 + 39;
  s.MapBottom = 430 + 24;
  s.CellWidth = s.CellHeight = 10;
  s.GridWidth = 55;
  s.GridHeight = 42;
  s.GridStepX = s.GridStepY = 0.01f;
  s.ClassColourFirst = 16;
  s.ClassColourLast = 40;
  s.ClassValueFirst = 0.0f;
  s.ClassValueLast = 1.0f;
  s.ClassValueStep = 1.0f / 24.0f;
  s.Method = method;
  s.StartYear = 0;
  s.EndYear = 1500;
  s.RedrawPeriod = 10;
  s.Landscapes = {{"Plain", 0, 0, 30}, {"Hills", 0, 0, 100}};
  for (int e = 0; e < 3; ++e) {
    dorov::Ethnos ethnos;
    ethnos.Name = "Ethnos";
    ethnos.StartColumn = static_cast<std::uint16_t>(5 + 15 * e);
    ethnos.StartRow = static_cast<std::uint16_t>(5 + 10 * e);
    ethnos.StartWidth = ethnos.StartHeight = 6;
    ethnos.LandscapeMask = 3;
    ethnos.MaxBirthDelay = 200.0f;
    ethnos.Coefficient[1] = 1.0f;
    ethnos.Coefficient[2] = 0.6f;
    s.Ethnoses.push_back(ethnos);
  }
  for (int c = 0; c < 30; ++c)
    s.Cities.push_back(
        {"City", static_cast<std::uint16_t>(c % 55), static_cast<std::uint16_t>((c * 7) % 42)});
  const std::size_t cells = static_cast<std::size_t>(s.GridWidth) * s.GridHeight;
  world.grids.CommunicationMap.assign(cells, 0);
  world.grids.LandscapeMap.assign(cells, 1);
  for (std::size_t k = 0; k < cells; ++k) {
    world.grids.CommunicationMap[k] = static_cast<std::uint8_t>(k % 25);
    world.grids.LandscapeMap[k] = static_cast<std::uint8_t>(k % s.GridWidth < 30 ? 1 : 2);
  }
  for (int e = 1; e <= 3; ++e) world.grids.EthnosField[e].assign(cells, 0.0f);
}

const char* Seen(const benchmark::State& state) {
  return state.range(1) != 0 ? ", drawn" : ", drawing skipped";
}

void WholeExperiment(benchmark::State& state) {
  dorov::Session session;
  session.screenUse.snapshots = state.range(1) != 0;
  BuildWorld(session.world, static_cast<dorov::Method>(state.range(0)));
  sgraph::SetVideoMode(session.screen, sgraph::GraphicsMode);
  auto stepper = std::make_unique<dorov::FieldStepper>();
  dorov::Progress progress;
  std::uint64_t experiment = 0;
  for (auto _ : state) {
    dorov::RandomizeFromSeed(session.random, 1, ++experiment);
    if (!dorov::PrepareExperiment(session.world, session.random)) {
      state.SkipWithError("no experiment");
      break;
    }
    dorov::PrepareStepper(session.world, *stepper);
    dorov::StartExperimentScreen(session);
    dorov::RunLog log;
    std::uint8_t key = 0;
    if (!dorov::RunExperiment(session, *stepper, key, log, progress)) {
      state.SkipWithError("the run failed");
      break;
    }
    benchmark::DoNotOptimize(session.world.grids.EthnosField[1].data());
  }
  state.SetLabel(std::string(static_cast<dorov::Method>(state.range(0)) == dorov::Method::Precise
                                 ? "precise"
                                 : "quick") +
                 Seen(state));
}
BENCHMARK(WholeExperiment)
    ->ArgsProduct({{static_cast<int>(dorov::Method::Quick),
                    static_cast<int>(dorov::Method::Precise)},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond);

// One experiment of the shipped scenario (0 euro.ter, quick; 1 euro-ru.ter, precise) as the
// cycle of a one-thread batch runs it, with its results column written (to a temporary
// table, removed between iterations outside the timing) but no snapshot file.
void ShippedScenarioExperiment(benchmark::State& state) {
  const char* scenario = state.range(0) != 0 ? "euro-ru.ter" : "euro.ter";
  std::string problem;
  const std::unique_ptr<dorov::Session> session =
      benchsupport::ReadShippedScenario(scenario, problem);
  if (!problem.empty()) return state.SkipWithError(problem.c_str());
  const std::filesystem::path table = std::filesystem::temp_directory_path() /
                                      ("dorov-bench-" + std::to_string(::getpid()) + ".out");
  session->options.ResultsName = table.string();
  session->options.jobs = 1;
  session->progressStream = nullptr;
  session->screenUse.snapshots = state.range(1) != 0;
  for (auto _ : state) {
    const base::Result<int> status = dorov::RunExperimentCycle(*session);
    if (!status || *status != 0) {
      state.SkipWithError(status ? "interrupted" : status.problem().message.c_str());
      break;
    }
    state.PauseTiming();
    std::filesystem::remove(table);
    state.ResumeTiming();
  }
  std::filesystem::remove(table);
  state.counters["experiments_per_s"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(std::string(scenario) + Seen(state));
}
BENCHMARK(ShippedScenarioExperiment)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// The texts of one experiment's export, made from the shipped scenario's fields at the end of
// a seeded run, with the tension of every redraw: the formatting of the numbers the export
// adds to each experiment of a batch, without the files' writing.
void ExportTextsOfShippedScenario(benchmark::State& state) {
  std::string problem;
  const auto read = benchsupport::ReadShippedScenario("euro.ter", problem);
  if (!problem.empty()) return state.SkipWithError(problem.c_str());
  benchsupport::StartedRun run =
      benchsupport::RunShippedScenarioUntil("euro.ter", read->world.scenario.EndYear);
  if (!run.problem.empty()) return state.SkipWithError(run.problem.c_str());
  const dorov::World& world = run.session->world;
  dorov::RunLog log;
  for (dorov::Real year = world.scenario.StartYear; year <= world.scenario.EndYear;
       year += world.scenario.RedrawPeriod) {
    dorov::TensionSample sample;
    sample.year = year;
    dorov::Tensions(world, sample.tension);
    log.tension.push_back(sample);
  }
  dorov::ExperimentRecord record;
  record.experiment = 1;
  record.seed = 1;
  record.dominant.assign(world.scenario.Cities.size(), 1);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<dorov::ExportFile> files = dorov::ExperimentExportFiles(world, record, log);
    bytes = 0;
    for (const dorov::ExportFile& file : files) bytes += file.text.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(ExportTextsOfShippedScenario)->Unit(benchmark::kMicrosecond);

}  // namespace
