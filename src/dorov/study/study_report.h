// study report: what a study store holds for the report, read with plain SQL: the study's
// record, its parameters and points, each point's odds, the pooled odds, the sensitivity
// indices when they were analysed, and the years each city was first held.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "dorov/study/store.h"

namespace dorov {

struct StoreParameter {
  std::string name, kind, scale;
  double low = 0, high = 0;
  bool integer = false;
};

struct StorePoint {
  std::int64_t point = 0;
  std::string role;
  std::vector<double> values;  // per parameter, in parameter order
};

struct StoreOdds {
  std::int64_t point = 0;
  int city = 0, ethnos = 0;  // 1-based city; ethnos 0 is none
  std::int64_t count = 0, experiments = 0;
  double share = 0, low = 0, high = 1;
};

struct StoreIndex {
  std::string output, parameter, index;
  double value = 0;
  std::optional<double> low, high;
};

// How many experiments first saw the city held in `year` (nullopt: never held).
struct FirstHeldCount {
  int city = 0;
  std::optional<double> year;
  std::int64_t experiments = 0;
};

struct FitPosterior {
  std::string parameter;
  double value = 0, weight = 0;
};

struct FitSummary {
  std::string parameter;
  double mean = 0, low = 0, high = 0;  // the 90 % interval
};

struct StudyReport {
  std::map<std::string, std::string> record;  // the study table
  std::vector<StoreParameter> parameters;
  std::vector<std::string> cities, ethnoses;  // UTF-8, by number - 1 (ethnoses without none)
  // The design's points (round 0). A fit's later rounds are not the design's: the responses,
  // pooled odds and first-held years leave them out; only the fit's posterior uses them.
  std::vector<StorePoint> points;
  // Of every (city, ethnos) that some design point saw: its row at every point, zero counts too.
  std::vector<StoreOdds> odds;
  // Per city and outcome (0 none, 1..) over every experiment of the design's points.
  std::vector<std::vector<std::int64_t>> pooled;
  std::int64_t experiments = 0, endedEarly = 0;
  // Experiments of a fit's later rounds, and their points.
  std::int64_t fitExperiments = 0, fitPoints = 0;
  double seconds = 0;          // experiment time of every experiment, summed
  std::vector<StoreRun> runs;  // the runs that stored experiments, when the store logs them
  std::vector<StoreIndex> sensitivity;
  std::vector<FirstHeldCount> firstHeld;
  // Of the latest fit, its last round: each point's parameter values with the point's weight.
  std::vector<FitPosterior> posterior;
  std::vector<FitSummary> fit;
  std::string fitObservations;
};

// The store DIR/study.sqlite, opened read-only; a file that is missing or is no study store
// is a problem naming it.
base::Result<StudyReport> ReadStudyReport(const std::string& directory);

}  // namespace dorov
