// Tests of the observation file, the likelihood of an observation, weighted summaries and the
// proposals of a refinement round.
#include "dorov/study/fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace dorov {
namespace {

// Numbers count from 1 in the order given here: Roma is city 1, Wien city 3, Borvans ethnos 2.
// Ethnos 0 stands for "none", so the expected values below can be checked by hand.
const ObservationNames Names{{"Roma", "Kraków", "Wien"}, {"Velars", "Borvans"}};

TEST(Observations, ReadsNamesNumbersNoneYearsAndWeights) {
  struct Case {
    const char* text;
    // Each expected row ends with a fifth value, the line of the file it was read from.
    std::vector<Observation> expected;  // city, ethnos, year, weight
  };
  const Case cases[] = {
      {"city,ethnos\nRoma,Velars\n2,none\n", {{1, 1, {}, 1, 2}, {2, 0, {}, 1, 3}}},
      {"# observed in the chronicles\nethnos;city;year;weight\n2;Kraków;350;2,5\n",
       {{2, 2, 350, 2.5, 3}}},
      {"\xEF\xBB\xBF"
       "City,Ethnos,Weight\r\n\"Wien\",Borvans,0.5\r\n\r\nRoma,0,\r\n",
       {{3, 2, {}, 0.5, 2}, {1, 0, {}, 1, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = ParseObservations(c.text, "seen.csv", Names);
    ASSERT_TRUE(read.ok()) << read.problem().message;
    // An ASSERT, because the loop indexes both vectors by the expected size.
    ASSERT_EQ(read.value().size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const Observation& got = read.value()[i];
      EXPECT_EQ(got.city, c.expected[i].city);
      EXPECT_EQ(got.ethnos, c.expected[i].ethnos);
      EXPECT_EQ(got.year, c.expected[i].year);
      EXPECT_EQ(got.line, c.expected[i].line);
      EXPECT_DOUBLE_EQ(got.weight, c.expected[i].weight);
    }
  }
}

TEST(Observations, DecimalCommaWeightNeedsSemicolons) {
  // With ',' between fields "2,5" would be two fields; the header decides the separator.
  const auto read = ParseObservations("city;ethnos;weight\nRoma;1;2.5\n", "seen.csv", Names);
  ASSERT_TRUE(read.ok()) << read.problem().message;
  // Semicolons permit a decimal comma without demanding it: the point is read as well.
  EXPECT_DOUBLE_EQ(read.value()[0].weight, 2.5);
}

TEST(Observations, EveryProblemOfTheFileIsNamedWithItsLine) {
  const auto read = ParseObservations(
      "city,ethnos,year,weight\nLyon,Velars,,\nKraków,Gauls,,\nWien,1,early,-1\nRoma,2,,\n"
      "Roma,1,,\n",
      "seen.csv", Names);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.problem().message,
            "seen.csv:2: no city \"Lyon\" in the scenario\n"
            "seen.csv:3: no ethnos \"Gauls\" in the scenario (a name, a number or none)\n"
            "seen.csv:4: the year \"early\" is not a whole number\n"
            "seen.csv:4: the weight \"-1\" is not a positive number\n"
            "seen.csv:6: city \"Roma\" is observed at the end already on line 5");
}

TEST(Observations, RefusesFilesWithoutTheColumns) {
  // In order: an empty text, rows without a header, an unknown column, a header with no rows, and
  // a quote that is never closed.
  for (const char* text : {"", "Roma,Velars\n", "city,ethnos,colour\nRoma,1,red\n", "city,ethnos\n",
                           "city,ethnos\n\"Roma,1\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseObservations(text, "seen.csv", Names).ok());
  }
}

// The log-likelihood straight from its definition, for replications as given.
double DirectLogLikelihood(const std::vector<Observation>& observations,
                           const std::vector<std::vector<int>>& holders, int outcomes) {
  double sum = 0;
  for (std::size_t o = 0; o < observations.size(); ++o) {
    double k = 0;
    // The holders are indexed by the position of the observation, not by city number. Each
    // comparison adds 1 for a replication that agrees.
    for (const auto& replication : holders) k += replication[o] == observations[o].ethnos;
    // The half added to every count keeps the logarithm finite when no replication agrees. With 3
    // of 5 agreeing and 3 outcomes the estimate is 3.5 / 6.5.
    sum += observations[o].weight * std::log((k + 0.5) / (holders.size() + 0.5 * outcomes));
  }
  return sum;
}

TEST(Likelihood, JeffreysEstimateAndJackknifeError) {
  const std::vector<Observation> observations = {
      {1, 1, {}, 1, 2}, {2, 0, {}, 2, 3}, {3, 2, {}, 1, 4}};
  // City 3 is never held by ethnos 2: its probability stays 0.5 / (n + 1.5).
  const std::vector<std::vector<int>> holders = {
      {1, 0, 1}, {1, 2, 1}, {2, 0, 0}, {1, 0, 1}, {0, 1, 1}};
  const PointLikelihood got = ObservationLikelihood(observations, holders, 3);
  EXPECT_EQ(got.replications, 5u);
  // Columns 0 and 1 each match in three of the five replications and column 2 in none. The second
  // observation has weight 2, which multiplies its logarithm.
  EXPECT_NEAR(got.logLikelihood,
              std::log(3.5 / 6.5) + 2 * std::log(3.5 / 6.5) + std::log(0.5 / 6.5), 1e-12);
  EXPECT_NEAR(got.logLikelihood, DirectLogLikelihood(observations, holders, 3), 1e-12);
  // The jackknife from replications actually left out.
  std::vector<double> leftOut;
  // Each pass removes one replication from a fresh copy, so every estimate rests on n - 1 = 4
  // replications.
  for (std::size_t r = 0; r < holders.size(); ++r) {
    auto rest = holders;
    rest.erase(rest.begin() + static_cast<long>(r));
    leftOut.push_back(DirectLogLikelihood(observations, rest, 3));
  }
  double mean = 0;
  for (double v : leftOut) mean += v / leftOut.size();
  double squares = 0;
  for (double v : leftOut) squares += (v - mean) * (v - mean);
  // The jackknife variance is (n - 1) / n times the sum of squared deviations, here 4 / 5.
  EXPECT_NEAR(got.standardError, std::sqrt(squares * 4 / 5), 1e-12);
  EXPECT_GT(got.standardError, 0);
}

TEST(Likelihood, AgreementMakesTheErrorVanishAndOneReplicationHasNone) {
  const std::vector<Observation> observations = {{1, 1, {}, 1, 2}};
  const PointLikelihood same = ObservationLikelihood(observations, {{1}, {1}, {1}, {1}}, 7);
  // All 4 replications agree and there are 7 outcomes: (4 + 0.5) / (4 + 3.5).
  EXPECT_NEAR(same.logLikelihood, std::log(4.5 / 7.5), 1e-12);
  EXPECT_EQ(same.standardError, 0);
  // With a single replication there is nothing to leave out, so the error is unknown and reported
  // as infinite, not as 0.
  EXPECT_TRUE(std::isinf(ObservationLikelihood(observations, {{1}}, 7).standardError));
}

TEST(Weights, NormaliseLogWeightsWithoutOverflow) {
  // exp(-1000) is 0 in a double, so exponentiating directly would end in 0 / 0. Only the
  // differences between the log weights matter: 1 to 3 gives 0.25 and 0.75.
  const std::vector<double> weights = NormalisedWeights({-1000, -1000 + std::log(3.0), -2000});
  EXPECT_NEAR(weights[0], 0.25, 1e-12);
  EXPECT_NEAR(weights[1], 0.75, 1e-12);
  EXPECT_NEAR(weights[2], 0, 1e-12);
  EXPECT_NEAR(EffectiveSampleSize(weights), 1 / (0.25 * 0.25 + 0.75 * 0.75), 1e-9);
  EXPECT_NEAR(EffectiveSampleSize(NormalisedWeights({0, 0, 0, 0})), 4, 1e-12);
}

TEST(Weights, QuantilesOfAWeightedStepDistribution) {
  // 10 % at 1, 30 % at 2, 40 % at 3, 20 % at 4, given out of order.
  const std::vector<double> values = {3, 1, 4, 2};
  const std::vector<double> weights = {0.4, 0.1, 0.2, 0.3};
  // In value order the cumulative weights are 0.1, 0.4, 0.8 and 1. A quantile is the first value
  // whose cumulative weight reaches it: 0.05 gives 1 and 0.95 gives 4, while 0.15 gives 2 and 0.75
  // gives 3.
  const WeightedSummary summary = SummariseWeighted(values, weights, 0.05, 0.95);
  EXPECT_NEAR(summary.mean, 0.1 * 1 + 0.3 * 2 + 0.4 * 3 + 0.2 * 4, 1e-12);
  EXPECT_EQ(summary.low, 1);
  EXPECT_EQ(summary.high, 4);
  const WeightedSummary inner = SummariseWeighted(values, weights, 0.15, 0.75);
  EXPECT_EQ(inner.low, 2);
  EXPECT_EQ(inner.high, 3);
}

TEST(Proposals, ImportanceWeightsGiveThePosteriorOfTheNextRound) {
  // A round's particles weighted by a likelihood peaked at (0.3, 0.7); the next round's
  // proposals, weighted by likelihood / proposal density, must give the same posterior's
  // moments although they are drawn from the kernels, not from it.
  const auto likelihood = [](const std::vector<double>& x) {
    const double a = (x[0] - 0.3) / 0.08, b = (x[1] - 0.7) / 0.12;
    return -0.5 * (a * a + b * b);
  };
  std::mt19937_64 generator(3);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::vector<std::vector<double>> particles;
  std::vector<double> logWeights;
  for (int i = 0; i < 300; ++i) {
    particles.push_back({uniform(generator), uniform(generator)});
    // The particles are drawn uniformly, with density 1, so the likelihood alone is their weight.
    logWeights.push_back(likelihood(particles.back()));
  }
  const std::vector<Proposal> proposals =
      ProposeAround(particles, NormalisedWeights(logWeights), 30000, 7);
  std::vector<double> next;
  // Both terms are logarithms, so the sum is the product of importance and likelihood.
  for (const Proposal& p : proposals) next.push_back(p.logImportance + likelihood(p.unit));
  const std::vector<double> w = NormalisedWeights(next);
  EXPECT_GT(EffectiveSampleSize(w), 5000);
  const double means[] = {0.3, 0.7}, deviations[] = {0.08, 0.12};
  for (std::size_t d = 0; d < 2; ++d) {
    double mean = 0, square = 0, rawSquare = 0, rawMean = 0;
    for (std::size_t i = 0; i < proposals.size(); ++i) {
      const double x = proposals[i].unit[d];
      ASSERT_GE(x, 0);
      ASSERT_LE(x, 1);
      mean += w[i] * x;
      square += w[i] * x * x;
      rawMean += x / proposals.size();
      rawSquare += x * x / proposals.size();
    }
    // The unit square cuts the second normal 2.5 deviations above its mean, which moves the mean
    // by about 0.002 and the deviation by about 0.003. The tolerance of 0.01 covers that as well
    // as the sampling noise.
    EXPECT_NEAR(mean, means[d], 0.01) << d;
    EXPECT_NEAR(std::sqrt(square - mean * mean), deviations[d], 0.01) << d;
    // The kernels are wider than the posterior: unweighted, the spread would be wrong.
    EXPECT_GT(std::sqrt(rawSquare - rawMean * rawMean), deviations[d] * 1.15) << d;
  }
}

TEST(Proposals, SameSeedSameProposals) {
  const std::vector<std::vector<double>> particles = {{0.3}, {0.6}};
  const auto a = ProposeAround(particles, {0.5, 0.5}, 10, 42);
  const auto b = ProposeAround(particles, {0.5, 0.5}, 10, 42);
  const auto c = ProposeAround(particles, {0.5, 0.5}, 10, 43);
  ASSERT_EQ(a.size(), 10u);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].unit, b[i].unit);
  EXPECT_NE(a[0].unit, c[0].unit);
}

TEST(Weights, TemperingKeepsTheEffectivePointsAskedFor) {
  std::vector<double> priors(40, 0.0), likelihoods;
  // At full strength the peak at i = 20 leaves only about 3.5 effective points of the 40. Raising
  // the likelihood to a power of about 0.126 widens it to 10.
  for (int i = 0; i < 40; ++i) likelihoods.push_back(-0.5 * (i - 20) * (i - 20));
  double beta = 0;
  const std::vector<double> tempered = TemperedWeights(priors, likelihoods, 10, &beta);
  EXPECT_GT(beta, 0);
  EXPECT_LT(beta, 1);
  EXPECT_NEAR(EffectiveSampleSize(tempered), 10, 0.01);
  EXPECT_LT(EffectiveSampleSize(NormalisedWeights(likelihoods)), 10);
  // A flat likelihood needs no tempering.
  TemperedWeights(priors, std::vector<double>(40, -3.0), 10, &beta);
  // Forty equal weights already count as 40 points, more than the 10 asked for, so the likelihood
  // keeps its full power.
  EXPECT_EQ(beta, 1);
}

TEST(Weights, PooledDensityMixesTheRoundsByTheirPoints) {
  // A uniform round of 30 points and a kernel round of 10 around one particle.
  const ProposalMixture uniform{{}, {}, {}, 30};
  const ProposalMixture kernels{{{0.5}}, {1.0}, {0.1}, 10};
  const std::vector<double> x = {0.55};
  const double kernel =
      std::exp(LogProposalDensity(kernels.particles, kernels.weights, kernels.spreads, x));
  EXPECT_NEAR(std::exp(LogPooledDensity({uniform, kernels}, x)), 0.75 * 1 + 0.25 * kernel, 1e-12);
  EXPECT_NEAR(LogPooledDensity({uniform}, x), 0, 1e-12);
}

TEST(Smoothing, AQuadraticSurfaceAveragesTheNoiseOfNearbyPoints) {
  // log L = -40 (x - 0.4)^2 - 20 (y - 0.6)^2 measured with noise of deviation 1.
  std::mt19937_64 generator(11);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::normal_distribution<double> noise(0, 1);
  std::vector<std::vector<double>> units;
  std::vector<double> measured, truth;
  for (int i = 0; i < 200; ++i) {
    const double x = uniform(generator), y = uniform(generator);
    units.push_back({x, y});
    // The true surface is itself quadratic, so a quadratic fit has no bias and only noise is left
    // to compare.
    truth.push_back(-40 * (x - 0.4) * (x - 0.4) - 20 * (y - 0.6) * (y - 0.6));
    measured.push_back(truth.back() + noise(generator));
  }
  const std::vector<double> smoothed =
      SmoothedLogLikelihoods(units, measured, std::vector<double>(200, 1.0), 1000);
  double raw = 0, fitted = 0;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    raw += (measured[i] - truth[i]) * (measured[i] - truth[i]);
    fitted += (smoothed[i] - truth[i]) * (smoothed[i] - truth[i]);
  }
  // The raw squares sum to about 200, one per point. Plain least squares with six terms would keep
  // about 6 of that, well under the limit of about 20.
  EXPECT_LT(fitted, raw / 10);
  // Too few points for the six terms: the values stay as they are.
  EXPECT_EQ(SmoothedLogLikelihoods({{0.1, 0.2}, {0.3, 0.4}}, {-1, -2}, {1, 1}, 10),
            (std::vector<double>{-1, -2}));
}

}  // namespace
}  // namespace dorov
