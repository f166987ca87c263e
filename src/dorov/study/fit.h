// fit: how likely an observed map of holders is at each point of a study, what the points
// say together about the parameters, and where a next round should look.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "dorov/study/study_file.h"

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

// The log-likelihoods of points (unit coordinates) with their standard errors, smoothed by a
// quadratic surface fitted by weighted least squares (weights 1 / error^2) to the points
// near the best, those within `window` of its log-likelihood (or the best few, enough to
// fit it). Points outside keep their own value. A noisy but sharp likelihood otherwise gives
// all the weight to whichever point's noise was luckiest.
std::vector<double> SmoothedLogLikelihoods(const std::vector<std::vector<double>>& units,
                                           const std::vector<double>& logLikelihoods,
                                           const std::vector<double>& standardErrors,
                                           double window);

// A point proposed for the next round, in unit coordinates, with the log of its importance
// weight against a uniform prior on the unit cube (minus the log of the proposal density).
struct Proposal {
  std::vector<double> unit;
  double logImportance = 0;
};

// The normalised weights of points with these log priors and log-likelihoods when the
// likelihood counts to the power beta, the largest beta in [0, 1] whose weights keep an
// effective sample size of at least `effective` (beta 1 when the full likelihood does).
// A sharp likelihood estimated with noise would otherwise put every kernel of the next round
// on the one luckiest point.
std::vector<double> TemperedWeights(const std::vector<double>& logPriors,
                                    const std::vector<double>& logLikelihoods, double effective,
                                    double* beta = nullptr);

// Population Monte Carlo: `count` points drawn from a mixture of Gaussian kernels around the
// weighted particles (unit coordinates), truncated to the unit cube, each kernel's variance
// `kernelScale` times the particles' weighted variance per coordinate (its spread at least
// `minimumSpread`). Twice is best for a fixed target; rounds that narrow in on a sharper one
// need kernels narrower than the particles, or the next round spreads wider than this one.
std::vector<Proposal> ProposeAround(const std::vector<std::vector<double>>& particles,
                                    const std::vector<double>& weights, std::size_t count,
                                    std::uint64_t seed, double minimumSpread = 0.01,
                                    double kernelScale = 2);

// The log density of the same mixture at `unit`, for the weights of points already drawn.
double LogProposalDensity(const std::vector<std::vector<double>>& particles,
                          const std::vector<double>& weights, const std::vector<double>& spreads,
                          const std::vector<double>& unit);

// How the points of one round were drawn: from kernels on `particles` (the mixture of
// ProposeAround) or, with no particles, uniformly over the cube (the design's round).
struct ProposalMixture {
  std::vector<std::vector<double>> particles;
  std::vector<double> weights, spreads;
  std::size_t count = 0;  // points drawn
};
// The log density at `unit` of drawing a point from all rounds together, each in proportion
// to its points: weights against it let every round's points share one posterior
// (deterministic-mixture importance sampling), where one round's alone would be few.
double LogPooledDensity(const std::vector<ProposalMixture>& rounds,
                        const std::vector<double>& unit);

// The per-coordinate kernel spreads ProposeAround uses for these particles.
std::vector<double> KernelSpreads(const std::vector<std::vector<double>>& particles,
                                  const std::vector<double>& weights, double minimumSpread,
                                  double kernelScale = 2);

// Where a parameter's value lies in the unit cube of the design: the inverse of
// ParameterValue (for levels, the middle of the level's stretch).
double UnitOfValue(const StudyParameter& parameter, double value);

// The prior's bounds of a parameter's values.
std::pair<double, double> PriorBounds(const StudyParameter& parameter);

}  // namespace dorov
