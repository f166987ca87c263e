// Field steps: cost per interior cell and ethnos step, on fully populated fields and on an
// unborn (all-zero) ethnos; on populated fields also the gain over the plain cell-by-cell
// steps of the same formulas (speedup_vs_scalar).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <random>
#include <vector>

#include "dorov/model/dynamics.h"
#include "dorov/model/step_rows.h"

namespace {

using dorov::Real;

// A grid with random maps and ten ethnoses near their common balance, so that every cell
// stays populated while the benchmark runs.
dorov::World MakeWorld(int width, int height, dorov::Method method, bool lastUnborn) {
  dorov::World world;
  dorov::Scenario& s = world.scenario;
  s.Method = method;
  s.GridWidth = static_cast<std::uint16_t>(width);
  s.GridHeight = static_cast<std::uint16_t>(height);
  s.GridStepX = (static_cast<Real>(width) / 100.0f - 0.0f) / static_cast<Real>(width);
  s.GridStepY = (static_cast<Real>(height) / 100.0f - 0.0f) / static_cast<Real>(height);
  s.ClassValueFirst = 0.5f;
  s.ClassValueStep = 3.5f / 24.0f;
  s.Landscapes.resize(3);
  s.Ethnoses.resize(dorov::MaxEthnoses);
  std::mt19937 generator(4);
  std::uniform_real_distribution<Real> coefficient(0.8f, 1.2f);
  for (auto& ethnos : s.Ethnoses) {
    for (int l = 1; l <= 3; ++l) ethnos.Coefficient[l] = coefficient(generator);
  }
  const std::size_t cells = static_cast<std::size_t>(width) * height;
  world.grids.CommunicationMap.resize(cells);
  world.grids.LandscapeMap.resize(cells);
  std::uniform_int_distribution<int> classes(1, 24), landscapes(1, 3);
  for (auto& c : world.grids.CommunicationMap) c = static_cast<std::uint8_t>(classes(generator));
  for (auto& l : world.grids.LandscapeMap) l = static_cast<std::uint8_t>(landscapes(generator));
  std::uniform_real_distribution<Real> value(0.0009f, 0.0013f), drift(-0.3f, 0.3f);
  for (int e = 1; e <= dorov::MaxEthnoses; ++e) {
    world.grids.EthnosField[e].resize(cells);
    for (auto& v : world.grids.EthnosField[e]) v = value(generator);
    if (e <= 3) {
      world.run[e].DriftX = drift(generator);
      world.run[e].DriftY = drift(generator);
    }
  }
  if (lastUnborn) {
    world.grids.EthnosField[dorov::MaxEthnoses].assign(cells, 0.0f);
    world.run[dorov::MaxEthnoses].BirthColumn = 1;
    world.run[dorov::MaxEthnoses].BirthRow = 1;
  }
  return world;
}

void StepEthnos(dorov::World& world, dorov::FieldStepper& stepper, int e) {
  if (world.scenario.Method == dorov::Method::Precise) {
    dorov::StepPrecise(world, stepper, static_cast<std::uint16_t>(e));
  } else {
    dorov::StepQuick(world, stepper, static_cast<std::uint16_t>(e), dorov::PeakAge);
  }
}

// One year of every ethnos, as the program steps it.
void StepAll(dorov::World& world, dorov::FieldStepper& stepper) {
  dorov::StepYear(world, stepper, dorov::PeakAge);
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point begin, Clock::time_point end) {
  return std::chrono::duration<double>(end - begin).count();
}

// Seconds for `years` years of all ten ethnoses from `start` by the plain cell-by-cell steps.
double PlainSeconds(const dorov::World& start, int years) {
  dorov::World world = start;
  std::vector<Real> next, predictions;
  const auto begin = Clock::now();
  for (int year = 0; year < years; ++year) {
    for (int e = 1; e <= dorov::MaxEthnoses; ++e) {
      const auto ethnos = static_cast<std::uint16_t>(e);
      if (world.scenario.Method == dorov::Method::Precise) {
        dorov::PlainStepPrecise(world, next, predictions, ethnos);
      } else {
        dorov::PlainStepQuick(world, next, ethnos, dorov::PeakAge);
      }
    }
  }
  return Seconds(begin, Clock::now());
}

// ... and by the stepper on `path`, prepared (untimed) from `start`.
double StepperSeconds(const dorov::World& start, dorov::VectorPath path, int years) {
  dorov::World world = start;
  dorov::FieldStepper stepper;
  dorov::PrepareStepper(world, stepper);
  stepper.path = path;
  const auto begin = Clock::now();
  for (int year = 0; year < years; ++year) {
    StepAll(world, stepper);
  }
  return Seconds(begin, Clock::now());
}

// The gain of the stepper over the plain steps: rounds that each time both from the same
// start, one right after the other, for at least a tenth of a second each, so that a change
// of the machine's speed falls on both alike; the median of the rounds' ratios.
double SpeedupOverPlain(const dorov::World& start, dorov::VectorPath path) {
  constexpr double kLeast = 0.1;
  constexpr int kRounds = 5, kMostYears = 64;  // beyond 64 years the fields drift away
  const double plainYear = PlainSeconds(start, 1), stepperYear = StepperSeconds(start, path, 1);
  const int plainYears = std::clamp(static_cast<int>(kLeast / plainYear) + 1, 1, kMostYears);
  const int blocks = static_cast<int>(kLeast / (stepperYear * kMostYears)) + 1;
  const int blockYears = std::clamp(static_cast<int>(kLeast / stepperYear) + 1, 1, kMostYears);
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    const double plain = PlainSeconds(start, plainYears) / plainYears;
    double stepped = 0.0;
    for (int block = 0; block < blocks; ++block) {
      stepped += StepperSeconds(start, path, blockYears);
    }
    ratios.push_back(plain / (stepped / (blocks * blockYears)));
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

double PopulatedShare(const dorov::World& world) {
  std::size_t populated = 0, total = 0;
  for (int e = 1; e <= world.scenario.EthnosCount(); ++e) {
    for (const Real v : world.grids.EthnosField[e]) {
      populated += v != 0.0f;
      ++total;
    }
  }
  return static_cast<double>(populated) / static_cast<double>(total);
}

// One iteration is one year of all ten ethnoses; the fields are put back every 64 years so
// that they stay near their starting state. The third argument is the vector path. The
// iterations are fixed, so that the reference runs once per repetition.
void FullYears(benchmark::State& state, dorov::Method method) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  dorov::World world = MakeWorld(width, height, method, false);
  const dorov::World start = world;
  dorov::FieldStepper stepper;
  const auto path = static_cast<dorov::VectorPath>(state.range(2));
  if (!dorov::VectorPathAvailable(path)) {
    state.SkipWithError("instruction set not available");
    return;
  }
  dorov::PrepareStepper(world, stepper);
  stepper.path = path;
  double populated = 1.0;
  long years = 0;
  for (auto _ : state) {
    StepAll(world, stepper);
    if (++years % 64 == 0) {
      state.PauseTiming();
      populated = std::min(populated, PopulatedShare(world));
      world.grids.EthnosField = start.grids.EthnosField;
      dorov::PrepareStepper(world, stepper);
      stepper.path = path;
      state.ResumeTiming();
    }
  }
  populated = std::min(populated, PopulatedShare(world));
  const int border = method == dorov::Method::Precise ? 2 : 1;
  const double interior = static_cast<double>(width - 2 * border) * (height - 2 * border);
  // Seconds per (cell * 1e-9): nanoseconds per interior cell and ethnos step.
  state.counters["ns_per_cell"] = benchmark::Counter(
      interior * dorov::MaxEthnoses * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["populated"] = populated;
  state.counters["speedup_vs_scalar"] = SpeedupOverPlain(start, path);
}

// Only the step of the unborn tenth ethnos is timed, inside full years of the others.
void UnbornEthnos(benchmark::State& state, dorov::Method method) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  dorov::World world = MakeWorld(width, height, method, true);
  dorov::FieldStepper stepper;
  dorov::PrepareStepper(world, stepper);
  for (auto _ : state) {
    for (int e = 1; e < dorov::MaxEthnoses; ++e) StepEthnos(world, stepper, e);
    const auto begin = Clock::now();
    StepEthnos(world, stepper, dorov::MaxEthnoses);
    state.SetIterationTime(Seconds(begin, Clock::now()));
  }
  const int border = method == dorov::Method::Precise ? 2 : 1;
  const double interior = static_cast<double>(width - 2 * border) * (height - 2 * border);
  state.counters["ns_per_cell"] = benchmark::Counter(
      interior * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_StepQuick(benchmark::State& state) {
  FullYears(state, dorov::Method::Quick);
}
void BM_StepPrecise(benchmark::State& state) {
  FullYears(state, dorov::Method::Precise);
}
void BM_StepQuickUnborn(benchmark::State& state) {
  UnbornEthnos(state, dorov::Method::Quick);
}
void BM_StepPreciseUnborn(benchmark::State& state) {
  UnbornEthnos(state, dorov::Method::Precise);
}

void SmallOnEveryPath(benchmark::internal::Benchmark* b) {
  b->ArgNames({"width", "height", "path"});
  for (const auto path : dorov::EveryVectorPath) b->Args({78, 72, static_cast<int>(path)});
  b->Unit(benchmark::kMicrosecond)->Iterations(4000);
}
void LargeOnEveryPath(benchmark::internal::Benchmark* b) {
  b->ArgNames({"width", "height", "path"});
  for (const auto path : dorov::EveryVectorPath) b->Args({600, 450, static_cast<int>(path)});
  b->Unit(benchmark::kMicrosecond)->Iterations(64);
}

// The row kernels alone, on rows of one width that stay in the first-level cache and hold
// values like those of the populated steps: the cost per cell of the arithmetic, without
// the bookkeeping of the steps and without cache misses. Arguments: kernel (0 quick row,
// 1 prediction, 2 competition with and without the own field, 3 implicit solve), width, path.
void BM_RowKernel(benchmark::State& state) {
  const int kernel = static_cast<int>(state.range(0)), width = static_cast<int>(state.range(1));
  const auto path = static_cast<dorov::VectorPath>(state.range(2));
  if (!dorov::VectorPathAvailable(path)) {
    state.SkipWithError("instruction set not available");
    return;
  }
  const dorov::RowFunctions& rows = dorov::RowFunctionsOf(path);
  std::mt19937 generator(5);
  std::uniform_real_distribution<Real> value(0.0009f, 0.0013f);
  std::vector<std::vector<Real>> arrays(12, std::vector<Real>(static_cast<std::size_t>(width)));
  for (auto& a : arrays) {
    for (auto& v : a) v = value(generator);
  }
  std::vector<Real> out(static_cast<std::size_t>(width)), other(out);
  const auto at = [&](int k) { return arrays[static_cast<std::size_t>(k)].data(); };
  const dorov::ExplicitRow explicitRow{at(0), at(1), at(2),   at(3), at(4),
                                       at(5), at(6), nullptr, at(7)};
  const dorov::ExplicitConstants constants{0.01f, 0.01f, 0.0001f, 0.0001f, 1.0f};
  dorov::Competitors competitors{};
  competitors.count = dorov::MaxEthnoses;
  competitors.own = 3;
  for (int k = 0; k < dorov::MaxEthnoses; ++k) competitors.rows[k] = at(2 + k);
  const dorov::ImplicitRow implicitRow{at(0), at(1), at(2), out.data(), at(3),
                                       at(4), at(5), at(6), at(7),      at(8)};
  const dorov::RowSpan run{1, width - 1};
  for (auto _ : state) {
    switch (kernel) {
      case 0:
        rows.quickRuns(explicitRow, constants, competitors, &run, 1, out.data());
        break;
      case 1:
        rows.predictionRow(explicitRow, constants, 1, width - 1, out.data());
        break;
      case 2:
        rows.competitionPair(competitors, 1, width - 1, out.data(), other.data());
        break;
      default:
        rows.implicitRow(implicitRow, 1, width - 1);
        break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_cell"] =
      benchmark::Counter((width - 2) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
}

void EveryKernel(benchmark::internal::Benchmark* b) {
  b->ArgNames({"kernel", "width", "path"});
  for (const auto path : dorov::EveryVectorPath) {
    for (int kernel = 0; kernel < 4; ++kernel) {
      for (const int width : {78, 600}) b->Args({kernel, width, static_cast<int>(path)});
    }
  }
}

BENCHMARK(BM_StepQuick)->Apply(SmallOnEveryPath);
BENCHMARK(BM_StepQuick)->Apply(LargeOnEveryPath);
BENCHMARK(BM_StepPrecise)->Apply(SmallOnEveryPath);
BENCHMARK(BM_StepPrecise)->Apply(LargeOnEveryPath);
BENCHMARK(BM_StepQuickUnborn)->Args({78, 72})->Args({600, 450})->UseManualTime()->Iterations(300);
BENCHMARK(BM_RowKernel)->Apply(EveryKernel);
BENCHMARK(BM_StepPreciseUnborn)->Args({78, 72})->Args({600, 450})->UseManualTime()->Iterations(100);

}  // namespace
