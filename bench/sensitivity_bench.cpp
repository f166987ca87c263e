// Sensitivity of one output: the Saltelli scheme's indices with 1000 bootstrap resamples for
// N base rows of k parameters, and the Morris indices of r trajectories; what `study
// analyse` spends per output of a study (it shares the outputs among its threads).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "dorov/study/designs.h"
#include "dorov/study/sensitivity.h"

namespace {

dorov::DesignInputs Inputs(dorov::DesignKind kind, int k, std::int64_t points) {
  dorov::DesignInputs inputs;
  inputs.kind = kind;
  for (int j = 0; j < k; ++j) inputs.parameters.push_back(std::string("x") + std::to_string(j + 1));
  inputs.points = points;
  inputs.seed = 1;
  return inputs;
}

// A smooth output with an interaction, as a metric of a study might be.
double Output(const std::vector<double>& u) {
  double y = 0;
  for (std::size_t j = 0; j < u.size(); ++j) y += std::sin(3 * u[j]) / static_cast<double>(j + 1);
  return y + u[0] * u[1];
}

void BM_SobolIndices(benchmark::State& state) {
  const int k = static_cast<int>(state.range(1));
  const auto design = dorov::MakeDesign(Inputs(dorov::DesignKind::Sobol, k, state.range(0)));
  dorov::SaltelliOutputs outputs;
  outputs.ab.resize(static_cast<std::size_t>(k));
  for (const dorov::DesignPoint& point : *design) {
    const double y = Output(point.unit);
    if (point.role == "A")
      outputs.a.push_back(y);
    else if (point.role == "B")
      outputs.b.push_back(y);
    else
      outputs.ab[std::stoul(point.role.substr(2)) - 1].push_back(y);
  }
  for (auto _ : state) benchmark::DoNotOptimize(dorov::EstimateSobol(outputs, {1000, 1}));
  state.counters["outputs_per_s"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SobolIndices)->Args({256, 5})->Args({1024, 5})->Unit(benchmark::kMillisecond);

void BM_MorrisIndices(benchmark::State& state) {
  const int k = 10;
  const auto design = dorov::MakeDesign(Inputs(dorov::DesignKind::Morris, k, state.range(0)));
  std::vector<std::vector<double>> effects;
  for (std::size_t t = 0; t < design->size(); t += k + 1) {
    std::vector<std::vector<double>> units;
    std::vector<double> ys;
    for (std::size_t s = 0; s <= k; ++s) {
      units.push_back((*design)[t + s].unit);
      ys.push_back(Output(units.back()));
    }
    effects.push_back(*dorov::MorrisEffects(units, ys));
  }
  for (auto _ : state) benchmark::DoNotOptimize(dorov::EstimateMorris(effects, {1000, 1}));
}
BENCHMARK(BM_MorrisIndices)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
