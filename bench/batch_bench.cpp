// Batch throughput: a seeded headless batch of each shipped scenario (0 euro.ter, 1
// euro-ru.ter, 2 steppe.ter) run by the program's own cycle on J threads, the results table
// written as a real batch writes it. experiments_per_s is the rate; efficiency is the rate at
// J divided by J times the rate of the same experiments run one at a time (1.0: every added
// thread adds a whole thread's experiments), both from wall time and measured in turn, so
// that a change of the machine's load falls on both; busy is the CPU time at J over J times
// the wall time; cpu_efficiency is the process's CPU time of the experiments one at a time
// divided by that at J, which other programs' load moves less than the wall time. The same
// experiments matter: the mean cost of the first eight differs from that of a batch of 120 by
// up to a seventh.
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
#include "thread_counts.h"

namespace {

// Experiments per thread in each batch, so that the last round, in which threads run out of
// experiments while others finish theirs, weighs little, as in the long batches of a study:
// the experiments of one scenario take from about 0.7 to 1.4 times their mean, and at 8 per
// thread the threads would stand idle for 4 to 7 % of a batch on 8 or 15, at 32 for 1 to 2 %.
constexpr int RoundsPerBatch = 32;

struct Batch {
  std::unique_ptr<dorov::Session> session;
  std::string table;
  std::string problem;
};

constexpr std::array<const char*, 3> Scenarios{"euro.ter", "euro-ru.ter", "steppe.ter"};

Batch StartBatch(int scenario, int jobs, int experiments, const std::string& name) {
  Batch batch;
  batch.session = benchsupport::ReadShippedScenario(Scenarios[scenario], batch.problem);
  batch.table = "/tmp/dorov-batch-bench-" + std::to_string(::getpid()) + "-" + name + ".out";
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
  void Add(const Times& more) {
    wall = std::max(wall, 0.0) + more.wall;
    cpu += more.cpu;
  }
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

void BatchThroughput(benchmark::State& state) {
  const int scenario = static_cast<int>(state.range(0)), jobs = static_cast<int>(state.range(1));
  const int experiments = RoundsPerBatch * jobs;
  Batch batch = StartBatch(scenario, jobs, experiments, "jobs");
  Batch alone = StartBatch(scenario, 1, experiments, "alone");
  if (!batch.problem.empty() || !alone.problem.empty()) {
    state.SkipWithError((batch.problem + alone.problem).c_str());
    return;
  }
  Times atJobs, oneAtATime;
  for (auto _ : state) {
    const Times times = RunBatch(batch);
    if (times.wall < 0) {
      state.SkipWithError(batch.problem.empty() ? "the batch ended early" : batch.problem.c_str());
      break;
    }
    state.SetIterationTime(times.wall);
    atJobs.Add(times);
    if (jobs == 1) continue;
    const Times reference = RunBatch(alone);
    if (reference.wall < 0) {
      state.SkipWithError(alone.problem.empty() ? "the batch ended early" : alone.problem.c_str());
      break;
    }
    oneAtATime.Add(reference);
  }
  std::remove(batch.table.c_str());
  std::remove(alone.table.c_str());
  if (jobs == 1) oneAtATime = atJobs;
  if (!(atJobs.wall > 0) || !(oneAtATime.wall > 0)) return;
  const double done = static_cast<double>(experiments) * static_cast<double>(state.iterations());
  state.counters["experiments_per_s"] = done / atJobs.wall;
  state.counters["efficiency"] = oneAtATime.wall / (jobs * atJobs.wall);
  state.counters["cpu_efficiency"] = atJobs.cpu > 0 ? oneAtATime.cpu / atJobs.cpu : 0;
  // Below 1: threads waited (the last experiments of a batch, the order of recording) or
  // other programs had the processors.
  state.counters["busy"] = atJobs.cpu / (jobs * atJobs.wall);
  state.SetLabel(std::string(Scenarios[scenario]) + ", " + std::to_string(jobs) + " of " +
                 std::to_string(platform::UsableCores()) + " cores");
}

BENCHMARK(BatchThroughput)
    ->Apply([](benchmark::internal::Benchmark* b) {
      benchsupport::AtEveryThreadCount(b, "scenario", "jobs", static_cast<int>(Scenarios.size()));
    })
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(1.0);

}  // namespace
