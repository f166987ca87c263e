/*
 * Picks experiment counts evenly spaced in the logarithm, then walks one city's outcomes once and
 * records the running share with its Wilson interval at each count. ShareConvergence moves a
 * single cursor through the checkpoints, so it needs them increasing and from 1 up, the form
 * ConvergenceCheckpoints returns.
 */
#include "dorov/study/convergence.h"

#include <algorithm>
#include <cmath>

#include "dorov/study/odds.h"

namespace dorov {

std::vector<std::uint64_t> ConvergenceCheckpoints(std::uint64_t experiments, std::size_t most) {
  std::vector<std::uint64_t> checkpoints;
  if (experiments == 0 || most == 0) return checkpoints;
  // Evenly spaced on a logarithmic axis, where the interval's width shrinks steadily.
  const double span = std::log(static_cast<double>(experiments));
  const std::size_t steps = std::max<std::size_t>(most, 2) - 1;
  for (std::size_t k = 0; k <= steps; ++k) {
    const double at = std::exp(span * static_cast<double>(k) / static_cast<double>(steps));
    const auto n =
        std::clamp<std::uint64_t>(static_cast<std::uint64_t>(std::llround(at)), 1, experiments);
    // Early steps round to the same count: for 10 experiments and 60 steps the first few all give
    // 1.
    if (checkpoints.empty() || n > checkpoints.back()) checkpoints.push_back(n);
  }
  // The list has at least the 1 from k = 0 here. The last exp(log(n)) may round off n, hence the
  // check.
  if (checkpoints.back() != experiments) checkpoints.push_back(experiments);
  return checkpoints;
}

std::vector<ConvergencePoint> ShareConvergence(const std::vector<std::optional<unsigned>>& results,
                                               unsigned outcome,
                                               const std::vector<std::uint64_t>& checkpoints) {
  std::vector<ConvergencePoint> points;
  unsigned long held = 0;
  std::size_t next = 0;
  for (std::size_t k = 0; k < results.size() && next < checkpoints.size(); ++k) {
    // A nullopt compares unequal to every outcome, yet still counts as a trial.
    if (results[k] == outcome) ++held;
    while (next < checkpoints.size() && checkpoints[next] == k + 1) {
      const auto trials = static_cast<unsigned long>(k + 1);
      const ShareInterval interval = WilsonInterval(held, trials);
      points.push_back({trials, static_cast<double>(held) / static_cast<double>(trials),
                        interval.low, interval.high});
      ++next;
    }
  }
  return points;
}

}  // namespace dorov
