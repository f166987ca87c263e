// sensitivity: the Saltelli/Jansen and Morris estimators and their bootstrap intervals.
#include "dorov/study/sensitivity.h"

#include <algorithm>
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <cmath>
#include <numeric>
#include <string>

namespace dorov {

namespace {

// Computes sensitivity indices from model outputs: variance shares from paired samples (Sobol),
// and the mean size and spread of elementary effects along trajectories (Morris). Both estimators
// check their input's shape, draw one set of resamples, then apply the same formula to the full
// data for the value and to each resample for the 2.5% and 97.5% quantiles. MorrisEffects prepares
// one trajectory at a time, and its results form the rows EstimateMorris takes. NaN marks a figure
// that cannot be computed, and Quantile leaves it out.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The 97.5% point of the standard normal distribution, for two-sided 95% intervals in
// MeanEstimate.
constexpr double Normal95 = 1.959963984540054;

base::Problem EstimateProblem(const std::string& reason) {
  return base::Problem{"sensitivity: " + reason, base::RunFailure};
}

// The q-quantile of the finite values, interpolated between order statistics; NaN if none.
double Quantile(std::vector<double> values, double q) {
  // NaN has to go before the sort, whose ordering it would break; resamples without variance
  // deliver it.
  values.erase(
      std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
      values.end());
  if (values.empty()) return NaN;
  std::sort(values.begin(), values.end());
  // For the values 10, 20, 30, 40, 50 and q = 0.975, the position is 3.9, which gives 40 + 0.9 *
  // 10 = 49.
  const double at = q * static_cast<double>(values.size() - 1);
  const std::size_t below = static_cast<std::size_t>(std::floor(at));
  // The cap keeps the upper index in range when the position is the last value, as with a single
  // one.
  const std::size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (at - static_cast<double>(below)) * (values[above] - values[below]);
}

// Index lists of bootstrap resamples of n rows, drawn once and shared by every parameter so
// that the intervals of one output come from the same resamples.
std::vector<std::vector<std::size_t>> Resamples(std::size_t n, const BootstrapOptions& bootstrap) {
  boost::random::mt19937_64 engine(bootstrap.seed);
  // Both bounds are inclusive, and n must be at least 1; the estimators refuse empty input before
  // they come here.
  boost::random::uniform_int_distribution<std::size_t> pick(0, n - 1);
  std::vector<std::vector<std::size_t>> resamples(static_cast<std::size_t>(bootstrap.resamples));
  for (auto& rows : resamples) {
    rows.resize(n);
    for (std::size_t& row : rows) row = pick(engine);
  }
  return resamples;
}

// S1 and ST of one parameter over the rows listed.
struct SobolPair {
  double first, total;
};
// The variance is pooled over the A and B outputs of the listed rows, and a row listed twice
// counts twice. Take four rows with a, b = (0,0), (0,1), (1,0), (1,1) and ab equal to b, so that
// this parameter alone decides the output: the variance is 0.5 - 0.25 = 0.25, first is 1 / 4 /
// 0.25 = 1 and total is 2 / 8 / 0.25 = 1. The variance test is negated so that a NaN variance also
// yields NaN indices.
SobolPair SobolOver(const SaltelliOutputs& outputs, std::size_t parameter,
                    const std::vector<std::size_t>& rows) {
  const std::vector<double>& ab = outputs.ab[parameter];
  double sum = 0, sumSquares = 0, first = 0, total = 0;
  std::size_t count = 0;
  for (std::size_t n : rows) {
    const double a = outputs.a[n], b = outputs.b[n];
    sum += a + b;
    sumSquares += a * a + b * b;
    // Each row adds two outputs to the variance but one term to each index, hence the halving
    // below.
    count += 2;
    first += b * (ab[n] - a);
    total += (a - ab[n]) * (a - ab[n]);
  }
  const double mean = sum / static_cast<double>(count);
  const double variance = sumSquares / static_cast<double>(count) - mean * mean;
  const double rowsUsed = static_cast<double>(count / 2);
  // A variance lost in rounding is no variance at all.
  if (!(variance > 1e-12 * (sumSquares / static_cast<double>(count)))) return {NaN, NaN};
  return {first / rowsUsed / variance, total / (2 * rowsUsed) / variance};
}

base::Status CheckBootstrap(const BootstrapOptions& bootstrap) {
  // Resamples casts this count to an unsigned size, so it has to be checked first.
  if (bootstrap.resamples < 1) return EstimateProblem("the bootstrap needs resamples");
  return {};
}

// Absolute values keep effects of opposite sign from cancelling: 2 and -2 give 2, not 0. The list
// must not be empty.
double MeanAbsolute(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += std::fabs(v);
  return sum / static_cast<double>(values.size());
}

double StandardDeviation(const std::vector<double>& values) {
  // The divisor is one less than the count, so a single value has no spread.
  if (values.size() < 2) return NaN;
  double mean = 0;
  for (double v : values) mean += v;
  mean /= static_cast<double>(values.size());
  double squares = 0;
  for (double v : values) squares += (v - mean) * (v - mean);
  return std::sqrt(squares / static_cast<double>(values.size() - 1));
}

}  // namespace

base::Result<SobolIndices> EstimateSobol(const SaltelliOutputs& outputs,
                                         const BootstrapOptions& bootstrap) {
  const std::size_t n = outputs.a.size(), k = outputs.ab.size();
  if (n == 0) return EstimateProblem("no complete base rows");
  // SobolOver indexes b and every AB column by A's row numbers without checking, so all lengths
  // must agree.
  if (outputs.b.size() != n) return EstimateProblem("A and B rows differ in number");
  for (const auto& ab : outputs.ab)
    if (ab.size() != n) return EstimateProblem("A and AB rows differ in number");
  if (base::Status checked = CheckBootstrap(bootstrap); !checked) return checked.problem();

  SobolIndices indices{std::vector<IndexEstimate>(k), std::vector<IndexEstimate>(k)};
  const auto resamples = Resamples(n, bootstrap);
  std::vector<std::size_t> allRows(n);
  std::iota(allRows.begin(), allRows.end(), std::size_t{0});
  // These buffers are refilled for each parameter; Quantile sorts its own copy.
  std::vector<double> firsts(resamples.size()), totals(resamples.size());
  for (std::size_t i = 0; i < k; ++i) {
    const SobolPair whole = SobolOver(outputs, i, allRows);
    for (std::size_t r = 0; r < resamples.size(); ++r) {
      const SobolPair resampled = SobolOver(outputs, i, resamples[r]);
      firsts[r] = resampled.first;
      totals[r] = resampled.total;
    }
    indices.first[i] = {whole.first, Quantile(firsts, 0.025), Quantile(firsts, 0.975)};
    indices.total[i] = {whole.total, Quantile(totals, 0.025), Quantile(totals, 0.975)};
    // Without an estimate from all rows, any interval the resamples gave is discarded as well.
    if (std::isnan(whole.first)) indices.first[i] = {};
    if (std::isnan(whole.total)) indices.total[i] = {};
  }
  return indices;
}

base::Result<std::vector<double>> MorrisEffects(const std::vector<std::vector<double>>& units,
                                                const std::vector<double>& outputs) {
  if (units.empty() || units.size() != outputs.size())
    return EstimateProblem("a trajectory needs an output at each of its points");
  // The first point sets k; each of the k steps after it may move at most one parameter.
  const std::size_t k = units.front().size();
  if (units.size() != k + 1)
    return EstimateProblem("a trajectory of " + std::to_string(k) + " parameters has " +
                           std::to_string(units.size()) + " points, not " + std::to_string(k + 1));
  std::vector<double> effects(k, NaN);
  std::size_t unmoved = 0;
  for (std::size_t step = 1; step <= k; ++step) {
    if (units[step].size() != k) return EstimateProblem("trajectory points differ in size");
    std::size_t moved = k, changes = 0;
    for (std::size_t i = 0; i < k; ++i) {
      // The comparison is exact, so an unmoved coordinate must be carried over bit for bit from
      // the previous point.
      if (units[step][i] != units[step - 1][i]) {
        moved = i;
        ++changes;
      }
    }
    if (changes > 1)
      return EstimateProblem("step " + std::to_string(step) + " of a trajectory moves " +
                             std::to_string(changes) + " parameters");
    if (changes == 0) {
      ++unmoved;
      continue;
    }
    // NaN here means that no earlier step has set this parameter's effect.
    if (!std::isnan(effects[moved]))
      return EstimateProblem("a trajectory moves one parameter twice");
    // The step keeps its sign, and the divisor is not zero because the coordinates differ. A move
    // from 0.25 to 0.75 that takes the output from 2 to 5 gives 3 / 0.5 = 6.
    effects[moved] =
        (outputs[step] - outputs[step - 1]) / (units[step][moved] - units[step - 1][moved]);
  }
  // The steps that moved nothing belong to the parameters left: each changed nothing.
  for (double& effect : effects)
    if (std::isnan(effect) && unmoved > 0) {
      effect = 0;
      --unmoved;
    }
  return effects;
}

base::Result<MorrisIndices> EstimateMorris(const std::vector<std::vector<double>>& effects,
                                           const BootstrapOptions& bootstrap) {
  if (effects.empty()) return EstimateProblem("no complete trajectories");
  if (base::Status checked = CheckBootstrap(bootstrap); !checked) return checked.problem();
  const std::size_t k = effects.front().size(), r = effects.size();
  for (const auto& trajectory : effects)
    if (trajectory.size() != k) return EstimateProblem("trajectories differ in size");
  MorrisIndices indices{std::vector<IndexEstimate>(k), std::vector<IndexEstimate>(k)};
  const auto resamples = Resamples(r, bootstrap);
  std::vector<double> column(r), resampledColumn(r);
  std::vector<double> muStars(resamples.size()), sigmas(resamples.size());
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t t = 0; t < r; ++t) column[t] = effects[t][i];
    for (std::size_t s = 0; s < resamples.size(); ++s) {
      // The resamples pick trajectories, and each parameter uses the same picks.
      for (std::size_t t = 0; t < r; ++t) resampledColumn[t] = column[resamples[s][t]];
      muStars[s] = MeanAbsolute(resampledColumn);
      sigmas[s] = StandardDeviation(resampledColumn);
    }
    indices.muStar[i] = {MeanAbsolute(column), Quantile(muStars, 0.025), Quantile(muStars, 0.975)};
    // With one trajectory there is no spread to estimate, and sigma keeps its default estimate.
    if (r >= 2)
      indices.sigma[i] = {StandardDeviation(column), Quantile(sigmas, 0.025),
                          Quantile(sigmas, 0.975)};
  }
  return indices;
}

// Uses the normal approximation instead of resampling: for 1 and 3 the mean is 2, the deviation
// about 1.414 and the half width 1.96, so the interval runs from 0.04 to 3.96. A single value gets
// its mean with NaN bounds.
IndexEstimate MeanEstimate(const std::vector<double>& values) {
  if (values.empty()) return {};
  double mean = 0;
  for (double v : values) mean += v;
  mean /= static_cast<double>(values.size());
  const double deviation = StandardDeviation(values);
  if (std::isnan(deviation)) return {mean, NaN, NaN};
  const double half = Normal95 * deviation / std::sqrt(static_cast<double>(values.size()));
  return {mean, mean - half, mean + half};
}

}  // namespace dorov
