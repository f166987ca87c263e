// analysis: what a study's store says about its parameters: for every output (each city's
// share of each ethnos, each metric) the indices its design allows, kept in the store's
// sensitivity table and given as text, CSV or JSON.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace dorov {

// One row of the sensitivity table. index: "S1", "ST" (sobol), "mu_star", "sigma" (morris),
// "share" (a share output at one level or band of one parameter: grid, lhs, csv) or "mean"
// (a metric output there). For those last two the parameter is "NAME=VALUE" for a level,
// "NAME=[LOW, HIGH]" for a band of points. NaN where there is no value.
struct SensitivityRow {
  std::string output, parameter, index;
  double value, low, high;
};

struct AnalysisOptions {
  int resamples = 1000;  // bootstrap resamples of each interval
  unsigned jobs = 1;     // outputs analysed at once
};

// Reads the store, computes the rows of every output that varies over the points (one that
// never changes has nothing to attribute), replaces the store's sensitivity table with them
// and gives them.
base::Result<std::vector<SensitivityRow>> AnalyseStore(const std::string& storePath,
                                                       const AnalysisOptions& options);

std::string SensitivityText(const std::vector<SensitivityRow>& rows);
std::string SensitivityCsv(const std::vector<SensitivityRow>& rows);
std::string SensitivityJson(const std::vector<SensitivityRow>& rows);

}  // namespace dorov
