// fit: how likely an observed map of holders is at each point of a study, what the points
// say together about the parameters, and where a next round should look.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dorov {

// One observed holder: city (1-based, scenario order) held by ethnos (0: none) at the end of
// the run, or at `year` when one is given.
struct Observation {
  std::size_t city = 0;
  int ethnos = 0;
  std::optional<int> year;
  double weight = 1;
  int line = 0;  // in the observation file
};

// The scenario's names (UTF-8) the observation file is checked against.
struct ObservationNames {
  std::vector<std::string> cities;
  std::vector<std::string> ethnoses;
};

// An observation file is a few lines per city; far beyond that it is no observation.
inline constexpr std::size_t MaxObservationBytes = 1 << 20;

// Reads CSV with a header line naming the columns city, ethnos and optionally year and
// weight (in any order; ',' or ';' between fields). A city is given by its name or number,
// an ethnos by its name, its number, or "none" (0). Every problem of the file is listed in
// the one problem returned, a line each, "FILE:LINE: ...".
base::Result<std::vector<Observation>> ParseObservations(std::string_view text,
                                                         const std::string& fileName,
                                                         const ObservationNames& names);

// How the holders of a point's replications explain the observation. The probability of each
// observed holder is the posterior mean under Jeffreys' prior over the outcomes (each of
// `outcomeCount` outcomes starts with half a count), so that a holder never seen in the
// replications keeps a finite log-likelihood; cities count as independent given the point.
// The standard error is the jackknife's over replications.
struct PointLikelihood {
  double logLikelihood = 0;
  double standardError = 0;
  std::size_t replications = 0;
};

// holders[r][o]: the holder that replication r gave for observation o (0: none).
PointLikelihood ObservationLikelihood(const std::vector<Observation>& observations,
                                      const std::vector<std::vector<int>>& holders,
                                      int outcomeCount);

// Normalised weights from log weights (the largest counts as 0 before exponentiating).
std::vector<double> NormalisedWeights(const std::vector<double>& logWeights);
// Kish's effective sample size of normalised weights.
double EffectiveSampleSize(const std::vector<double>& weights);

struct WeightedSummary {
  double mean = 0, low = 0, high = 0;
};
// The weighted mean and the `lowQuantile`/`highQuantile` quantiles of values under
// normalised weights (a step distribution function: the smallest value reaching the level).
WeightedSummary SummariseWeighted(const std::vector<double>& values,
                                  const std::vector<double>& weights, double lowQuantile,
                                  double highQuantile);

// A point proposed for the next round, in unit coordinates, with the log of its importance
// weight against a uniform prior on the unit cube (minus the log of the proposal density).
struct Proposal {
  std::vector<double> unit;
  double logImportance = 0;
};

// Population Monte Carlo: `count` points drawn from a mixture of Gaussian kernels around the
// weighted particles (unit coordinates), truncated to the unit cube, each kernel's spread
// twice the particles' weighted variance per coordinate (at least `minimumSpread`).
std::vector<Proposal> ProposeAround(const std::vector<std::vector<double>>& particles,
                                    const std::vector<double>& weights, std::size_t count,
                                    std::uint64_t seed, double minimumSpread = 0.01);

// The log density of the same mixture at `unit`, for the weights of points already drawn.
double LogProposalDensity(const std::vector<std::vector<double>>& particles,
                          const std::vector<double>& weights, const std::vector<double>& spreads,
                          const std::vector<double>& unit);

// The per-coordinate kernel spreads ProposeAround uses for these particles.
std::vector<double> KernelSpreads(const std::vector<std::vector<double>>& particles,
                                  const std::vector<double>& weights, double minimumSpread);

}  // namespace dorov
