// Batch throughput: a seeded headless batch of the shipped default scenario run by the
// program's own cycle on J threads, the results table written after every experiment as a
// real batch writes it. experiments_per_s is the rate; efficiency is the rate at J divided
// by J times the rate at 1 (1.0: every added thread adds a whole thread's experiments).
#include <benchmark/benchmark.h>
#include <unistd.h>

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

Batch StartBatch(int jobs, int experiments) {
  Batch batch;
  batch.session = benchsupport::ReadShippedScenario("euro.ter", batch.problem);
  batch.table = "/tmp/dorov-batch-bench-" + std::to_string(::getpid()) + ".out";
  dorov::Options& options = batch.session->options;
  options.jobs = jobs;
  options.experiments = experiments;
  options.ResultsName = batch.table;
  batch.session->progressStream = nullptr;
  return batch;
}

// Seconds of wall time for one whole batch, or a negative number when it failed.
double RunBatch(Batch& batch) {
  std::remove(batch.table.c_str());
  batch.session->ExperimentNumber = 1;
  batch.session->LastKey = 0;
  const auto start = std::chrono::steady_clock::now();
  const base::Result<int> status = dorov::RunExperimentCycle(*batch.session);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!status) batch.problem = status.problem().message;
  return status && *status == 0 ? seconds : -1;
}

double rateAtOneJob = 0;  // experiments per second, once a batch on one thread has been run

void BatchThroughput(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  const int experiments = RoundsPerBatch * jobs;
  Batch batch = StartBatch(jobs, experiments);
  if (!batch.problem.empty()) {
    state.SkipWithError(batch.problem.c_str());
    return;
  }
  if (rateAtOneJob == 0 && jobs != 1) {
    Batch alone = StartBatch(1, RoundsPerBatch);
    const double seconds = RunBatch(alone);
    if (seconds > 0) rateAtOneJob = RoundsPerBatch / seconds;
    std::remove(alone.table.c_str());
  }
  double total = 0;
  for (auto _ : state) {
    const double seconds = RunBatch(batch);
    if (seconds < 0) {
      state.SkipWithError(batch.problem.empty() ? "the batch ended early" : batch.problem.c_str());
      break;
    }
    total += seconds;
  }
  std::remove(batch.table.c_str());
  if (!(total > 0)) return;
  const double rate = static_cast<double>(experiments) * state.iterations() / total;
  if (jobs == 1) rateAtOneJob = rate;
  state.counters["experiments_per_s"] = rate;
  state.counters["efficiency"] = rateAtOneJob > 0 ? rate / (jobs * rateAtOneJob) : 0;
  state.SetLabel(std::to_string(jobs) + " of " + std::to_string(platform::UsableCores()) +
                 " cores");
}

BENCHMARK(BatchThroughput)
    ->Apply([](benchmark::internal::Benchmark* b) {
      const int cores = platform::UsableCores();
      for (const int jobs : {1, 2, 4})
        if (jobs < cores) b->Arg(jobs);
      b->Arg(cores > 0 ? cores : 1);
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
