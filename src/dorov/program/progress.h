// progress: the headless run's progress line on standard error: the experiment, the year
// and a bar, redrawn in place on a terminal and written once per experiment otherwise.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "dorov/model/world.h"

namespace dorov {

struct Progress {
  bool enabled = false;   // only headless runs show it
  bool terminal = false;  // standard error is a terminal: redraw the line in place
  std::FILE* stream = stderr;
  int experiment = 0;  // the number of the running experiment
  int ordinal = 0;     // 1 for the first experiment of this program run
  int total = 0;       // experiments planned, 0 when not known
  Real startYear = 0, endYear = 0;
  std::chrono::steady_clock::time_point lastDrawn{};
};

Progress MakeProgress(bool headless, std::FILE* stream, Real startYear, Real endYear, int total);
void BeginExperimentProgress(Progress& progress, int experiment);
// Called every year; draws at most a few times a second.
void ShowYearProgress(Progress& progress, Real year);
// `how` says how the run ended ("done", "space", "escape").
void EndExperimentProgress(Progress& progress, Real year, std::string_view how);

// The line itself, without line end: "experiment 2 of 10  year 750  [#####.....]  50%".
std::string ProgressLine(const Progress& progress, Real year);

// A batch running several experiments at once shows, on a terminal, one line for the whole
// batch instead: "37 of 100 experiments done  3.7 per second  0:17 left" (per minute below
// one a second), after `seconds` of the batch. Elsewhere it writes the line of each
// recorded experiment, as one at a time does.
std::string BatchProgressLine(int finished, int total, double seconds);
// Redraws the batch line in place, at most a few times a second unless `now` is set.
void ShowBatchProgress(Progress& progress, int finished, double seconds, bool now);

}  // namespace dorov
