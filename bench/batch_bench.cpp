// Batch throughput: a seeded headless batch of each shipped scenario (0 euro.ter, 1
// euro-ru.ter, 2 steppe.ter) run by the program's own cycle on J threads, the results table
// written as a real batch writes it. experiments_per_s is the rate; efficiency is the rate at
// J divided by J times the rate at 1 (1.0: every added thread adds a whole thread's
// experiments); cpu_efficiency is the process's CPU time per experiment at 1 divided by that
// at J, which other programs' load on the machine moves less than the wall time.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "default_scenario.h"
#include "dorov/program/cycle.h"
#include "platform/cores.h"

namespace {

// Experiments per thread in each batch, so that the last, partly filled round of the
// threads weighs little.
constexpr int RoundsPerBatch = 8;

struct Batch {
  std::unique_ptr<dorov::Session> session;
  std::string table;
  std::string problem;
};

constexpr std::array<const char*, 3> Scenarios{"euro.ter", "euro-ru.ter", "steppe.ter"};

Batch StartBatch(int scenario, int jobs, int experiments) {
  Batch batch;
  batch.session = benchsupport::ReadShippedScenario(Scenarios[scenario], batch.problem);
  batch.table = "/tmp/dorov-batch-bench-" + std::to_string(::getpid()) + ".out";
  dorov::Options& options = batch.session->options;
  options.jobs = jobs;
  options.experiments = experiments;
  options.ResultsName = batch.table;
  batch.session->progressStream = nullptr;
  return batch;
}

double ProcessSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

struct Times {
  double wall = -1, cpu = 0;  // wall < 0: the batch failed
};

// Wall and CPU seconds of one whole batch.
Times RunBatch(Batch& batch) {
  std::remove(batch.table.c_str());
  batch.session->ExperimentNumber = 1;
  batch.session->LastKey = 0;
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ProcessSeconds();
  const base::Result<int> status = dorov::RunExperimentCycle(*batch.session);
  Times times;
  times.cpu = ProcessSeconds() - cpuStart;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!status) batch.problem = status.problem().message;
  if (status && *status == 0) times.wall = seconds;
  return times;
}

// Per scenario, once a batch on one thread has been run: experiments per second and CPU
// seconds per experiment.
std::array<double, Scenarios.size()> rateAtOneJob{}, cpuAtOneJob{};

void BatchThroughput(benchmark::State& state) {
  const int scenario = static_cast<int>(state.range(0)), jobs = static_cast<int>(state.range(1));
  const int experiments = RoundsPerBatch * jobs;
  Batch batch = StartBatch(scenario, jobs, experiments);
  if (!batch.problem.empty()) {
    state.SkipWithError(batch.problem.c_str());
    return;
  }
  if (rateAtOneJob[scenario] == 0 && jobs != 1) {
    Batch alone = StartBatch(scenario, 1, RoundsPerBatch);
    const Times times = RunBatch(alone);
    if (times.wall > 0) {
      rateAtOneJob[scenario] = RoundsPerBatch / times.wall;
      cpuAtOneJob[scenario] = times.cpu / RoundsPerBatch;
    }
    std::remove(alone.table.c_str());
  }
  double total = 0, cpu = 0;
  for (auto _ : state) {
    const Times times = RunBatch(batch);
    if (times.wall < 0) {
      state.SkipWithError(batch.problem.empty() ? "the batch ended early" : batch.problem.c_str());
      break;
    }
    total += times.wall;
    cpu += times.cpu;
  }
  std::remove(batch.table.c_str());
  if (!(total > 0)) return;
  const double done = static_cast<double>(experiments) * static_cast<double>(state.iterations());
  const double rate = done / total, cpuPerExperiment = cpu / done;
  if (jobs == 1) {
    rateAtOneJob[scenario] = rate;
    cpuAtOneJob[scenario] = cpuPerExperiment;
  }
  state.counters["experiments_per_s"] = rate;
  state.counters["efficiency"] =
      rateAtOneJob[scenario] > 0 ? rate / (jobs * rateAtOneJob[scenario]) : 0;
  state.counters["cpu_efficiency"] =
      cpuPerExperiment > 0 ? cpuAtOneJob[scenario] / cpuPerExperiment : 0;
  state.SetLabel(std::string(Scenarios[scenario]) + ", " + std::to_string(jobs) + " of " +
                 std::to_string(platform::UsableCores()) + " cores");
}

BENCHMARK(BatchThroughput)
    ->Apply([](benchmark::internal::Benchmark* b) {
      b->ArgNames({"scenario", "jobs"});
      const int cores = std::max(1, platform::UsableCores());
      for (int scenario = 0; scenario < static_cast<int>(Scenarios.size()); ++scenario) {
        for (const int jobs : {1, 2, 4, 8})
          if (jobs < cores) b->Args({scenario, jobs});
        b->Args({scenario, cores});
      }
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
