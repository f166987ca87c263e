// convergence: how a batch's answer settles as experiments are added: a city's share of one
// outcome over the first n experiments, with its 95 % Wilson interval, at checkpoints that
// reach the whole batch.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace dorov {

struct ConvergencePoint {
  std::uint64_t experiments = 0;
  double share = 0, low = 0, high = 1;
};

// About `most` experiment counts from 1 to `experiments`, denser at the start where the
// share still moves, always ending with `experiments` itself; increasing, no repeats.
std::vector<std::uint64_t> ConvergenceCheckpoints(std::uint64_t experiments, std::size_t most = 60);

// `results` is one city's outcome per experiment in order (nullopt: a field that held no
// number, counted as an experiment that was not `outcome`).
std::vector<ConvergencePoint> ShareConvergence(const std::vector<std::optional<unsigned>>& results,
                                               unsigned outcome,
                                               const std::vector<std::uint64_t>& checkpoints);

}  // namespace dorov
