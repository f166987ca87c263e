// Years of a shipped scenario's fields stepped on J threads at once, each thread with its own
// world and stepper from the same state, nothing else running: what the threads of a batch
// cost each other in the steps alone (shared caches, memory, the processor's clock), apart
// from how the batch hands out and records its experiments. year_us is the CPU time of one
// year on one thread; cpu_efficiency its value at 1 thread divided by that at J; stepper_kib
// what the stepper and the fields of one thread hold.
// MachineOnThreads: the same question for work that is not ours, to tell what the machine
// does to J threads from what our code does: a chain of dependent multiplications (the
// processor's clock only), independent vector multiply-adds in registers (as many as the
// arithmetic units take each cycle, so a hardware thread that shares its core with another,
// ours or a neighbour's on the host, runs them slower), and sums over an array of each
// thread's own that fits its second-level cache, one just past it (what a thread's share of
// the third level must hold) and one in memory.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <barrier>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "default_scenario.h"
#include "dorov/model/dynamics.h"
#include "platform/cores.h"
#include "thread_counts.h"

namespace {

constexpr std::array<const char*, 3> Scenarios{"euro.ter", "euro-ru.ter", "steppe.ter"};
// Late enough that every ethnos is born and the fields cover most of the map.
constexpr std::array<float, 3> StartYears{600.0f, 1000.0f, 600.0f};
constexpr int YearsPerRound = 100;

double ThreadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// `years` years of every ethnos from `world`'s state; the CPU seconds they took.
double StepYears(dorov::World& world, dorov::FieldStepper& stepper, dorov::Real year, int years) {
  const double start = ThreadSeconds();
  const std::uint16_t ethnoses = world.scenario.EthnosCount();
  for (int k = 0; k < years; ++k, year += dorov::TimeStep) {
    for (std::uint16_t e = 1; e <= ethnoses; ++e) {
      if (world.scenario.Method == dorov::Method::Precise)
        dorov::StepPrecise(world, stepper, e);
      else
        dorov::StepQuick(world, stepper, e, year - world.run[e].BirthOffset);
    }
  }
  return ThreadSeconds() - start;
}

// body(t, ready) on `threads` threads at once; each calls ready.arrive_and_wait() once it is
// set up, so that the measured parts overlap.
template <typename Body>
void OnThreads(int threads, Body body) {
  std::barrier ready(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { body(t, ready); });
  for (std::thread& thread : pool) thread.join();
}

std::array<double, Scenarios.size()> secondsPerYearAlone{};

double StepperKib(const dorov::World& world, const dorov::FieldStepper& st) {
  std::size_t bytes = 0;
  const auto add = [&](const auto& v) { bytes += v.size() * sizeof(v[0]); };
  for (const auto& field : world.grids.EthnosField) add(field);
  add(st.Diffusion);
  for (const dorov::CellTerms& t : st.terms)
    for (const auto* v :
         {&t.Curvature, &t.FlowX, &t.FlowY, &t.West, &t.North, &t.South, &t.East, &t.Linear})
      add(*v);
  for (int e = 0; e <= dorov::MaxEthnoses; ++e) {
    add(st.QuickRate[e]);
    add(st.PredictionRate[e]);
    add(st.SolveRate[e]);
    add(st.spare[e]);
  }
  for (const auto* v : {&st.competition, &st.bandWith, &st.solvePredictions, &st.solveWithout})
    add(*v);
  return static_cast<double>(bytes) / 1024.0;
}

void StepsOnThreads(benchmark::State& state) {
  const int scenario = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  benchsupport::StartedRun run =
      benchsupport::RunShippedScenarioUntil(Scenarios[scenario], StartYears[scenario]);
  if (!run.problem.empty()) {
    state.SkipWithError(run.problem.c_str());
    return;
  }
  const dorov::World& start = run.session->world;
  struct Lane {
    dorov::World world;
    std::unique_ptr<dorov::FieldStepper> stepper = std::make_unique<dorov::FieldStepper>();
    double seconds = 0;
  };
  double cpu = 0, kib = 0;
  long years = 0;
  for (auto _ : state) {
    // Each thread makes its own copy, as a batch's worker does.
    std::vector<Lane> lanes(static_cast<std::size_t>(threads));
    OnThreads(threads, [&](int t, std::barrier<>& ready) {
      Lane& lane = lanes[static_cast<std::size_t>(t)];
      lane.world = start;
      dorov::PrepareStepper(lane.world, *lane.stepper);
      StepYears(lane.world, *lane.stepper, StartYears[scenario], 2);  // warm the caches
      ready.arrive_and_wait();
      lane.seconds = StepYears(lane.world, *lane.stepper, StartYears[scenario] + 2, YearsPerRound);
    });
    for (const Lane& lane : lanes) cpu += lane.seconds;
    kib = StepperKib(lanes[0].world, *lanes[0].stepper);
    years += static_cast<long>(threads) * YearsPerRound;
  }
  const double perYear = cpu / static_cast<double>(years);
  if (threads == 1) secondsPerYearAlone[scenario] = perYear;
  state.counters["year_us"] = 1e6 * perYear;
  state.counters["stepper_kib"] = kib;
  state.counters["cpu_efficiency"] =
      secondsPerYearAlone[scenario] > 0 ? secondsPerYearAlone[scenario] / perYear : 0;
  state.SetLabel(std::string(Scenarios[scenario]) + ", " + std::to_string(threads) + " threads");
}

BENCHMARK(StepsOnThreads)
    ->Apply([](benchmark::internal::Benchmark* b) {
      benchsupport::AtEveryThreadCount(b, "scenario", "threads",
                                       static_cast<int>(Scenarios.size()));
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

// ---- The machine alone ---------------------------------------------------------------------

enum MachineWork { ClockChain, Arithmetic, SecondLevel, PastSecondLevel, Memory };
constexpr std::array<std::size_t, 5> WorkBytes{0, 0, 512 << 10, 1536 << 10, 64 << 20};
constexpr std::array<const char*, 5> WorkNames{"multiplications", "multiply-adds",
                                               "sums over 512 KiB", "sums over 1.5 MiB",
                                               "sums over 64 MiB"};

// Twelve independent chains of four-lane multiply-adds: more than the latency of each times
// the units that take them, so the units, not the chains, set the pace.
using Lanes = float __attribute__((vector_size(16)));
constexpr int Chains = 12;

std::uint64_t MultiplyAdds(std::array<Lanes, Chains>& chains, int rounds) {
  const Lanes scale = {0.9999999f, 0.9999999f, 0.9999999f, 0.9999999f};
  const Lanes shift = {1e-7f, 1e-7f, 1e-7f, 1e-7f};
  for (int k = 0; k < rounds; ++k)
    for (Lanes& chain : chains) chain = chain * scale + shift;
  return static_cast<std::uint64_t>(rounds) * Chains * 4;
}

// Units of `work` per CPU second of the calling thread over about `seconds`.
double WorkRate(int work, double seconds) {
  std::vector<std::uint32_t> data(WorkBytes[static_cast<std::size_t>(work)] / 4, 1u);
  std::uint64_t chain = 1, units = 0;
  std::array<std::uint32_t, 16> sums{};
  std::array<Lanes, Chains> lanes{};
  const double start = ThreadSeconds();
  double spent = 0;
  do {
    if (work == ClockChain) {
      for (int k = 0; k < 1 << 20; ++k) chain = chain * 6364136223846793005u + 1442695040888963407u;
      units += 1 << 20;
    } else if (work == Arithmetic) {
      units += MultiplyAdds(lanes, 1 << 16);
    } else {
      for (std::size_t i = 0; i + 16 <= data.size(); i += 16)
        for (std::size_t k = 0; k < 16; ++k) sums[k] += data[i + k];
      units += data.size() * 4;
    }
    spent = ThreadSeconds() - start;
  } while (spent < seconds);
  benchmark::DoNotOptimize(chain);
  benchmark::DoNotOptimize(sums);
  benchmark::DoNotOptimize(lanes);
  return static_cast<double>(units) / spent;
}

std::array<double, WorkBytes.size()> rateAlone{};

void MachineOnThreads(benchmark::State& state) {
  const int work = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  double rate = 0;
  long rounds = 0;
  for (auto _ : state) {
    std::vector<double> rates(static_cast<std::size_t>(threads));
    OnThreads(threads, [&](int t, std::barrier<>& ready) {
      WorkRate(work, 0.01);  // the array in place
      ready.arrive_and_wait();
      rates[static_cast<std::size_t>(t)] = WorkRate(work, 0.2);
    });
    for (const double r : rates) rate += r / threads;
    ++rounds;
  }
  rate /= static_cast<double>(rounds);
  if (threads == 1) rateAlone[static_cast<std::size_t>(work)] = rate;
  const double alone = rateAlone[static_cast<std::size_t>(work)];
  state.counters["rate_vs_one"] = alone > 0 ? rate / alone : 0;
  if (work >= SecondLevel) state.counters["gb_per_s"] = rate * 1e-9;
  state.SetLabel(std::string(WorkNames[static_cast<std::size_t>(work)]) + ", " +
                 std::to_string(threads) + " threads");
}

BENCHMARK(MachineOnThreads)
    ->Apply([](benchmark::internal::Benchmark* b) {
      benchsupport::AtEveryThreadCount(b, "work", "threads", static_cast<int>(WorkBytes.size()));
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
