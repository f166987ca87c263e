// Convergence of a share over the experiments of a batch: checkpoints and running shares.
#include "dorov/study/convergence.h"

#include <gtest/gtest.h>

#include "dorov/study/odds.h"

namespace {

TEST(ConvergenceCheckpoints, IncreaseAndEndAtTheBatch) {
  for (const std::uint64_t experiments : {1ull, 2ull, 7ull, 60ull, 1000ull, 1000000ull}) {
    const auto checkpoints = dorov::ConvergenceCheckpoints(experiments, 60);
    ASSERT_FALSE(checkpoints.empty());
    EXPECT_EQ(checkpoints.front(), 1u);
    EXPECT_EQ(checkpoints.back(), experiments);
    EXPECT_LE(checkpoints.size(), 61u);
    for (std::size_t k = 1; k < checkpoints.size(); ++k)
      EXPECT_GT(checkpoints[k], checkpoints[k - 1]);
  }
  EXPECT_EQ(dorov::ConvergenceCheckpoints(7, 60).size(), 7u);  // every experiment of a small one
  EXPECT_TRUE(dorov::ConvergenceCheckpoints(0).empty());
}

TEST(ShareConvergence, GivesTheShareAndIntervalOfEachPrefix) {
  // Outcomes 1, 2, 1, none, 1, a field with no number, 1.
  const std::vector<std::optional<unsigned>> results = {1, 2, 1, 0, 1, std::nullopt, 1};
  const auto points = dorov::ShareConvergence(results, 1, {1, 2, 4, 7});
  ASSERT_EQ(points.size(), 4u);
  const unsigned long held[] = {1, 1, 2, 4};
  const unsigned long trials[] = {1, 2, 4, 7};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(points[k].experiments, trials[k]);
    EXPECT_DOUBLE_EQ(points[k].share, static_cast<double>(held[k]) / trials[k]);
    const dorov::ShareInterval interval = dorov::WilsonInterval(held[k], trials[k]);
    EXPECT_DOUBLE_EQ(points[k].low, interval.low);
    EXPECT_DOUBLE_EQ(points[k].high, interval.high);
  }
  // Checkpoints beyond the results are not invented.
  EXPECT_EQ(dorov::ShareConvergence(results, 1, {7, 8}).size(), 1u);
}

}  // namespace
