// The field map and the tension plot on a grid of the default map's size (77 x 72 cells of
// 5 pixels) with ten ethnoses spread over overlapping regions, reported per cell; and on the
// default scenario itself, half-way through a seeded run, beside the cost of its steps.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "default_scenario.h"
#include "dorov/display/display.h"
#include "dorov/model/dynamics.h"
#include "dorov/model/quantities.h"
#include "dorov/model/world.h"
#include "sgraph/sgraph.h"

namespace {

dorov::World PopulatedWorld() {
  dorov::World world;
  dorov::Scenario& s = world.scenario;
  s.GridWidth = 77;
  s.GridHeight = 72;
  s.CellWidth = s.CellHeight = 5;
  s.MapRight = 40 + 385 - 1;
  s.MapBottom = 25 + 360 - 1;
  s.GridStepX = s.GridStepY = 0.01f;
  s.StartYear = 0.0f;
  s.Landscapes.push_back({"land", 0, 0, 100});
  for (int k = 1; k <= 30; ++k)
    s.Cities.push_back({"city", static_cast<std::uint16_t>(k * 2), static_cast<std::uint16_t>(k)});
  const std::size_t cells = static_cast<std::size_t>(s.GridWidth) * s.GridHeight;
  world.grids.LandscapeMap.assign(cells, 1);
  for (int e = 1; e <= dorov::MaxEthnoses; ++e) {
    s.Ethnoses.push_back({"ethnos " + std::to_string(e)});
    std::vector<dorov::Real>& field = world.grids.EthnosField[e];
    field.assign(cells, 0.0f);
    // A broad hill per ethnos; neighbouring hills overlap, so many cells are contested.
    const float cx = static_cast<float>(8 + 7 * e), cy = static_cast<float>(6 + 6 * e);
    for (int r = 0; r < s.GridHeight; ++r)
      for (int c = 0; c < s.GridWidth; ++c) {
        const float dx = static_cast<float>(c) - cx, dy = static_cast<float>(r) - cy;
        field[static_cast<std::size_t>(r) * s.GridWidth + c] =
            0.9f / (1.0f + (dx * dx + dy * dy) / 60.0f);
      }
  }
  return world;
}

void PerCell(benchmark::State& state, const dorov::World& world) {
  const double cells = static_cast<double>(world.scenario.GridWidth) * world.scenario.GridHeight;
  state.counters["per_cell"] = benchmark::Counter(
      cells, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Argument: the drawing path (0 plain, 1 AVX2).
void BM_DrawFieldMap(benchmark::State& state) {
  const auto path = static_cast<dorov::DrawingPath>(state.range(0));
  if (!dorov::DrawingPathAvailable(path)) return state.SkipWithError("path not available");
  const dorov::World world = PopulatedWorld();
  sgraph::Screen screen;
  sgraph::SetVideoMode(screen, sgraph::GraphicsMode);
  for (auto _ : state) {
    dorov::DrawFieldMap(screen, world, path);
    benchmark::DoNotOptimize(screen.memory.data());
  }
  PerCell(state, world);
  state.SetLabel(path == dorov::DrawingPath::Avx2 ? "AVX2" : "plain");
}
BENCHMARK(BM_DrawFieldMap)
    ->Arg(static_cast<int>(dorov::DrawingPath::Plain))
    ->Arg(static_cast<int>(dorov::DrawingPath::Avx2));

// A redraw seen only at the experiment's end: the cells kept, not painted.
void BM_HoldFieldMapCells(benchmark::State& state) {
  const dorov::World world = PopulatedWorld();
  dorov::HeldFieldMap held;
  for (auto _ : state) {
    dorov::HoldFieldMapCells(world, held);
    benchmark::DoNotOptimize(held.best.data());
  }
  PerCell(state, world);
}
BENCHMARK(BM_HoldFieldMapCells);

// One dot per ethnos: every cell of the fields is read once. Argument: the number of
// ethnoses (the shipped scenarios have six).
void BM_PlotTension(benchmark::State& state) {
  dorov::World world = PopulatedWorld();
  world.scenario.Ethnoses.resize(static_cast<std::size_t>(state.range(0)));
  sgraph::Screen screen;
  sgraph::SetVideoMode(screen, sgraph::GraphicsMode);
  for (auto _ : state) {
    dorov::PlotTension(screen, world, 500.0f);
    benchmark::DoNotOptimize(screen.memory.data());
  }
  PerCell(state, world);
}
BENCHMARK(BM_PlotTension)->Arg(6)->Arg(10);

// The default scenario at year 1000 of experiment 1, seed 1.
void BM_DrawFieldMapDefaultScenario(benchmark::State& state) {
  benchsupport::StartedRun run = benchsupport::RunShippedScenarioUntil("euro.ter", 1000.0f);
  if (!run.problem.empty()) {
    state.SkipWithError(run.problem.c_str());
    return;
  }
  dorov::Session& session = *run.session;
  for (auto _ : state) {
    dorov::DrawFieldMap(session.screen, session.world);
    benchmark::DoNotOptimize(session.screen.memory.data());
  }
  PerCell(state, session.world);
}
BENCHMARK(BM_DrawFieldMapDefaultScenario);

// The tensions of every ethnos made by `make` on the fields of the shipped scenario at a
// year of a seeded run (argument): early, when few cells are held, and late, when most are.
template <typename Make>
void TensionsOfShippedScenario(benchmark::State& state, Make make) {
  benchsupport::StartedRun run =
      benchsupport::RunShippedScenarioUntil("euro.ter", static_cast<dorov::Real>(state.range(0)));
  if (!run.problem.empty()) {
    state.SkipWithError(run.problem.c_str());
    return;
  }
  std::array<dorov::Real, dorov::MaxEthnoses + 1> tension{};
  for (auto _ : state) {
    make(run.session->world, tension);
    benchmark::DoNotOptimize(tension.data());
  }
  PerCell(state, run.session->world);
}

// A redraw seen only at the experiment's end, on the shipped scenario's fields at a year of a
// seeded run (argument).
void BM_HoldFieldMapCellsOfShippedScenario(benchmark::State& state) {
  benchsupport::StartedRun run =
      benchsupport::RunShippedScenarioUntil("euro.ter", static_cast<dorov::Real>(state.range(0)));
  if (!run.problem.empty()) {
    state.SkipWithError(run.problem.c_str());
    return;
  }
  dorov::HeldFieldMap held;
  for (auto _ : state) {
    dorov::HoldFieldMapCells(run.session->world, held);
    benchmark::DoNotOptimize(held.best.data());
  }
  PerCell(state, run.session->world);
}
BENCHMARK(BM_HoldFieldMapCellsOfShippedScenario)->Arg(100)->Arg(350)->Arg(690);

// As a redraw sums them for the plot and the export.
void BM_TensionsOfShippedScenario(benchmark::State& state) {
  TensionsOfShippedScenario(
      state, [](const dorov::World& world, auto& tension) { dorov::Tensions(world, tension); });
}
BENCHMARK(BM_TensionsOfShippedScenario)->Arg(100)->Arg(350)->Arg(690);

// The same on each instruction set (second argument: 0 sse2, 1 avx2, 2 avx512).
void BM_TensionsOfShippedScenarioOnPath(benchmark::State& state) {
  const auto path = static_cast<dorov::VectorPath>(state.range(1));
  if (!dorov::VectorPathAvailable(path)) {
    state.SkipWithError("the machine lacks this instruction set");
    return;
  }
  TensionsOfShippedScenario(state, [path](const dorov::World& world, auto& tension) {
    dorov::Tensions(world, tension, path);
  });
  state.SetLabel(dorov::VectorPathName(path));
}
BENCHMARK(BM_TensionsOfShippedScenarioOnPath)
    ->ArgsProduct({{100, 350, 690}, {0, 1, 2}})
    ->ArgNames({"year", "path"});

// Ten overlapping fields of 77 x 72 cells (two chains of lanes), on each instruction set.
void BM_TensionsOfTenFields(benchmark::State& state) {
  const auto path = static_cast<dorov::VectorPath>(state.range(0));
  if (!dorov::VectorPathAvailable(path)) {
    state.SkipWithError("the machine lacks this instruction set");
    return;
  }
  const dorov::World world = PopulatedWorld();
  std::array<dorov::Real, dorov::MaxEthnoses + 1> tension{};
  for (auto _ : state) {
    dorov::Tensions(world, tension, path);
    benchmark::DoNotOptimize(tension.data());
  }
  PerCell(state, world);
  state.SetLabel(dorov::VectorPathName(path));
}
BENCHMARK(BM_TensionsOfTenFields)->Arg(0)->Arg(1)->Arg(2)->ArgName("path");

// For a plot that needs only the rows of the dots (a run seen in snapshots alone): bounds
// summed in any order, and Tensions' fixed order where they leave a row open.
void BM_PlottedTensionsOfShippedScenario(benchmark::State& state) {
  TensionsOfShippedScenario(state, dorov::PlottedTensions);
}
BENCHMARK(BM_PlottedTensionsOfShippedScenario)->Arg(100)->Arg(350)->Arg(690);

// The field map drawn once per redraw period against the steps of those years, from the
// same state half-way through a seeded run of the shipped scenario in every iteration:
// `draw_share` is the drawing's cost per year over the steps' cost per year, `hold_share`
// the same for a run seen only in snapshots, which keeps the cells instead of painting them.
void BM_FieldMapShareOfYears(benchmark::State& state) {
  const char* scenario = static_cast<dorov::Method>(state.range(0)) == dorov::Method::Precise
                             ? "euro-ru.ter"
                             : "euro.ter";
  std::string problem;
  dorov::Real middle = 0;
  {
    const auto read = benchsupport::ReadShippedScenario(scenario, problem);
    if (problem.empty())
      middle = std::floor((read->world.scenario.StartYear + read->world.scenario.EndYear) / 2);
  }
  benchsupport::StartedRun run = benchsupport::RunShippedScenarioUntil(scenario, middle);
  if (!problem.empty() || !run.problem.empty()) {
    state.SkipWithError((problem + run.problem).c_str());
    return;
  }
  dorov::Session& session = *run.session;
  dorov::World& world = session.world;
  const dorov::World halfWay = world;
  const dorov::FieldStepper stepperHalfWay = *run.stepper;
  const int period = static_cast<int>(world.scenario.RedrawPeriod);
  dorov::HeldFieldMap held;
  using Clock = std::chrono::steady_clock;
  Clock::duration steps{}, drawing{}, holding{};
  for (auto _ : state) {
    world = halfWay;
    *run.stepper = stepperHalfWay;
    dorov::Real year = middle + 1;
    const Clock::time_point start = Clock::now();
    for (int k = 0; k < period; ++k, year += dorov::TimeStep)
      for (std::uint16_t e = 1; e <= world.scenario.EthnosCount(); ++e) {
        if (world.scenario.Method == dorov::Method::Precise)
          dorov::StepPrecise(world, *run.stepper, e);
        else
          dorov::StepQuick(world, *run.stepper, e, year - world.run[e].BirthOffset);
      }
    const Clock::time_point stepped = Clock::now();
    dorov::DrawFieldMap(session.screen, world);
    benchmark::DoNotOptimize(session.screen.memory.data());
    const Clock::time_point drawn = Clock::now();
    dorov::HoldFieldMapCells(world, held);
    benchmark::DoNotOptimize(held.best.data());
    holding += Clock::now() - drawn;
    drawing += drawn - stepped;
    steps += stepped - start;
  }
  const double cells = static_cast<double>(world.scenario.GridWidth) * world.scenario.GridHeight;
  const double iterations = static_cast<double>(state.iterations());
  const auto perIteration = [&](Clock::duration total) {
    return std::chrono::duration<double, std::nano>(total).count() / iterations;
  };
  state.counters["fieldmap_per_cell_ns"] = perIteration(drawing) / cells;
  state.counters["hold_per_cell_ns"] = perIteration(holding) / cells;
  state.counters["year_of_steps_us"] = perIteration(steps) / period / 1000.0;
  state.counters["draw_share"] = perIteration(drawing) / perIteration(steps);
  state.counters["hold_share"] = perIteration(holding) / perIteration(steps);
  state.SetLabel(std::string(scenario) + " from year " + std::to_string(static_cast<int>(middle)) +
                 ", redraw every " + std::to_string(period) + " years");
}
BENCHMARK(BM_FieldMapShareOfYears)
    ->Arg(static_cast<int>(dorov::Method::Quick))
    ->Arg(static_cast<int>(dorov::Method::Precise));

}  // namespace
