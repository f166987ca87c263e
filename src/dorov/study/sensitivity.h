// sensitivity: how much each parameter of a study moves an output: first-order and total
// variance-based indices from a Saltelli scheme, Morris's mu* and sigma of elementary
// effects, each with a seeded bootstrap 95 % interval.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/result.h"

namespace dorov {

// An index, and the 95 % interval around it; NaN where the outputs cannot give it (an output
// that never varies has no share of variance to give out).
struct IndexEstimate {
  double value = std::numeric_limits<double>::quiet_NaN();
  double low = std::numeric_limits<double>::quiet_NaN();
  double high = std::numeric_limits<double>::quiet_NaN();
};

struct BootstrapOptions {
  int resamples = 1000;
  std::uint64_t seed = 1;
};

// An output at the points of a Saltelli scheme: per base row n, at A, at B and at AB_i (A with
// parameter i taken from B).
struct SaltelliOutputs {
  std::vector<double> a, b;
  std::vector<std::vector<double>> ab;  // [parameter][row]
};
struct SobolIndices {
  std::vector<IndexEstimate> first, total;  // per parameter
};

// First-order indices by the estimator of Saltelli et al. (2010), mean(f_B (f_ABi - f_A)) / V,
// total indices by Jansen's, mean((f_A - f_ABi)^2) / 2V, with V the variance of the A and B
// outputs together; intervals from resampling the base rows.
base::Result<SobolIndices> EstimateSobol(const SaltelliOutputs& outputs,
                                         const BootstrapOptions& bootstrap);

// The elementary effects of one trajectory: units[j] the coordinates of its j-th point (k + 1
// points of k coordinates, each step moving one coordinate), outputs[j] the output there.
// Effect of parameter i: the output's change over the coordinate's change at its step. A step
// that moves no coordinate (two values the parameter's rounding made equal) changed nothing,
// so it stands, with effect 0, for a parameter that moved at no other step.
base::Result<std::vector<double>> MorrisEffects(const std::vector<std::vector<double>>& units,
                                                const std::vector<double>& outputs);

struct MorrisIndices {
  std::vector<IndexEstimate> muStar, sigma;  // per parameter
};

// mu* (the mean absolute effect) and sigma (the standard deviation of the effects) over the
// trajectories, effects[t][i] of parameter i in trajectory t; intervals from resampling the
// trajectories. Sigma needs two trajectories.
base::Result<MorrisIndices> EstimateMorris(const std::vector<std::vector<double>>& effects,
                                           const BootstrapOptions& bootstrap);

// The mean of values with a normal 95 % interval (NaN bounds below two values).
IndexEstimate MeanEstimate(const std::vector<double>& values);

}  // namespace dorov
