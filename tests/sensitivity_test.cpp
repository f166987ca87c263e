// Sensitivity estimators on functions whose indices are known: Ishigami and Sobol's G for the
// variance-based indices, linear and interacting terms for Morris, and a dummy input.
#include "dorov/study/sensitivity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "dorov/study/designs.h"
#include "support/unit_design.h"

namespace {

using dorov::IndexEstimate;
using Function = std::function<double(const std::vector<double>&)>;

// Each scheme in this file is built through here with the same last argument, so the tests differ
// only in kind, dimensions and size.
std::vector<dorov::DesignPoint> Design(dorov::DesignKind kind, int k, std::int64_t n) {
  return testsupport::UnitDesign(kind, k, n, 3);
}

// f over a Saltelli scheme of n base rows in k dimensions.
dorov::SaltelliOutputs SaltelliOf(const Function& f, int k, std::int64_t n) {
  // A role other than A or B carries a one-based input number after its first two characters, and
  // a number 3 there sends the output to ab[2]. Outputs are appended in the order of the design,
  // so that order decides which base row each entry belongs to.
  dorov::SaltelliOutputs outputs;
  outputs.ab.resize(static_cast<std::size_t>(k));
  for (const dorov::DesignPoint& point : Design(dorov::DesignKind::Sobol, k, n)) {
    const double y = f(point.unit);
    if (point.role == "A")
      outputs.a.push_back(y);
    else if (point.role == "B")
      outputs.b.push_back(y);
    else
      outputs.ab[std::stoul(point.role.substr(2)) - 1].push_back(y);
  }
  return outputs;
}

// Holds an estimate to three things: its interval covers the known value, covers the estimate
// itself, and is narrower than 0.1. Without the width limit an interval from 0 to 1 would pass for
// any index.
void ExpectWithin(const IndexEstimate& estimate, double expected, const std::string& what) {
  EXPECT_LE(estimate.low, expected) << what << " = " << estimate.value;
  EXPECT_GE(estimate.high, expected) << what << " = " << estimate.value;
  EXPECT_LE(estimate.low, estimate.value) << what;
  EXPECT_GE(estimate.high, estimate.value) << what;
  EXPECT_LT(estimate.high - estimate.low, 0.1) << what << ": an interval that says little";
}

// The argument dummy is both the zero-based position of the unread input and the number of inputs
// that have known indices, so the dummy has to be the last one. The size check comes first because
// the loop indexes by that number; when it fails, this function returns at once.
void ExpectIndices(const dorov::SobolIndices& indices, const std::vector<double>& first,
                   const std::vector<double>& total, std::size_t dummy) {
  ASSERT_EQ(indices.first.size(), dummy + 1);
  for (std::size_t i = 0; i < dummy; ++i) {
    ExpectWithin(indices.first[i], first[i], std::string("S1 of x") + std::to_string(i + 1));
    ExpectWithin(indices.total[i], total[i], std::string("ST of x") + std::to_string(i + 1));
  }
  // The input the function never reads.
  EXPECT_NEAR(indices.total[dummy].value, 0, 1e-12);
  // Changing the unread input leaves the output as it was, so its total index is zero up to
  // rounding and the interval has to take in zero.
  EXPECT_LE(indices.total[dummy].low, 0);
  EXPECT_GE(indices.total[dummy].high, 0);
}

// The function reads three coordinates but the scheme has four, which makes the fourth the dummy
// at position 3.
TEST(SobolIndices, IshigamiWithinTheirIntervals) {
  const double a = 7, b = 0.1, pi = std::numbers::pi;
  // Each unit coordinate is stretched to the range from -pi to pi, on which the closed-form
  // variances below hold.
  const Function ishigami = [&](const std::vector<double>& u) {
    const double x1 = -pi + 2 * pi * u[0], x2 = -pi + 2 * pi * u[1], x3 = -pi + 2 * pi * u[2];
    return std::sin(x1) + a * std::sin(x2) * std::sin(x2) + b * std::pow(x3, 4) * std::sin(x1);
  };
  const double pi4 = std::pow(pi, 4), pi8 = std::pow(pi, 8);
  // The variance splits into a part of x1 alone, a part of x2 alone and a part that x1 and x3
  // share. With a = 7 and b = 0.1 these are about 4.346, 6.125 and 3.374, 13.845 together.
  const double v1 = 0.5 * std::pow(1 + b * pi4 / 5, 2), v2 = a * a / 8, v13 = 8 * b * b * pi8 / 225,
               v = v1 + v2 + v13;
  // x3 has no effect of its own, so its first index is 0 while its total is 3.374 / 13.845, about
  // 0.244. The shared part counts in the totals of both x1 and x3, which is why the totals add up
  // to more than 1.
  const std::vector<double> first = {v1 / v, v2 / v, 0}, total = {(v1 + v13) / v, v2 / v, v13 / v};
  // The published values, to three places.
  EXPECT_NEAR(first[0], 0.314, 5e-4);
  EXPECT_NEAR(total[2], 0.244, 5e-4);
  auto indices = dorov::EstimateSobol(SaltelliOf(ishigami, 4, 8191), {1000, 11});
  ASSERT_TRUE(indices.ok()) << indices.problem().message;
  ExpectIndices(*indices, first, total, 3);
}

TEST(SobolIndices, SobolGWithinTheirIntervals) {
  // The larger the coefficient, the less its input matters: with 0 the factor swings between 0 and
  // 2, with 99 it stays within 0.01 of 1.
  const std::vector<double> a = {0, 1, 4.5, 9, 99};
  const Function g = [&](const std::vector<double>& u) {
    double product = 1;
    for (std::size_t i = 0; i < a.size(); ++i)
      product *= (std::fabs(4 * u[i] - 2) + a[i]) / (1 + a[i]);
    return product;
  };
  // Each factor has mean 1 and variance 1 / (3 (1 + a)^2), so the variance of the product is the
  // product of all (1 + vi), less 1. For the coefficients above that is about 0.465.
  std::vector<double> partial, first, total;
  double whole = 1;
  for (double ai : a) {
    partial.push_back(1 / (3 * (1 + ai) * (1 + ai)));
    whole *= 1 + partial.back();
  }
  for (double vi : partial) {
    first.push_back(vi / (whole - 1));
    // The total index gathers the terms that contain this input: its own variance times (1 + vj)
    // of all the others. For a = 0 the first index is about 0.716 and the total about 0.787.
    total.push_back(vi * whole / (1 + vi) / (whole - 1));
  }
  auto indices = dorov::EstimateSobol(SaltelliOf(g, 6, 8191), {1000, 12});
  ASSERT_TRUE(indices.ok()) << indices.problem().message;
  ExpectIndices(*indices, first, total, 5);
}

// A constant output has no variance to share out. The estimate still succeeds, with NaN as the
// indices and bounds, whereas columns of unequal length or no outputs at all are a problem.
TEST(SobolIndices, ConstantOutputHasNoIndicesAndBadInputIsRefused) {
  const Function constant = [](const std::vector<double>&) { return 0.25; };
  auto indices = dorov::EstimateSobol(SaltelliOf(constant, 2, 63), {200, 1});
  ASSERT_TRUE(indices.ok());
  EXPECT_TRUE(std::isnan(indices->first[0].value));
  EXPECT_TRUE(std::isnan(indices->total[1].high));

  dorov::SaltelliOutputs ragged = SaltelliOf(constant, 2, 7);
  ragged.ab[1].pop_back();
  EXPECT_FALSE(dorov::EstimateSobol(ragged, {}).ok());
  EXPECT_FALSE(dorov::EstimateSobol(dorov::SaltelliOutputs{}, {}).ok());
}

// f over Morris trajectories of p = 4 levels: the effects of every trajectory.
std::vector<std::vector<double>> EffectsOf(const Function& f, int k, int trajectories) {
  std::vector<std::vector<double>> effects;
  const auto design = Design(dorov::DesignKind::Morris, k, trajectories);
  for (int t = 0; t < trajectories; ++t) {
    std::vector<std::vector<double>> units;
    std::vector<double> outputs;
    for (int s = 0; s <= k; ++s) {
      // The design is one flat list in which a trajectory takes k + 1 points in a row. With k = 4,
      // trajectory 2 covers the indices 10 to 14.
      units.push_back(design[static_cast<std::size_t>(t * (k + 1) + s)].unit);
      outputs.push_back(f(units.back()));
    }
    auto trajectory = dorov::MorrisEffects(units, outputs);
    EXPECT_TRUE(trajectory.ok()) << trajectory.problem().message;
    // A trajectory that is refused is reported as a failure and left out, because its result holds
    // no effects to read.
    if (trajectory.ok()) effects.push_back(*trajectory);
  }
  return effects;
}

TEST(MorrisIndices, LinearInteractingAndDummyInputs) {
  // x1 acts linearly (every effect -3), x2 and x3 through their product (effects that vary
  // with the other), x4 not at all.
  const Function f = [](const std::vector<double>& u) { return -3 * u[0] + 4 * u[1] * u[2]; };
  auto indices = dorov::EstimateMorris(EffectsOf(f, 4, 40), {500, 5});
  ASSERT_TRUE(indices.ok()) << indices.problem().message;
  // muStar averages the absolute effects, so a slope of -3 shows up as 3, and effects that are all
  // alike leave sigma at 0.
  EXPECT_NEAR(indices->muStar[0].value, 3, 1e-12);
  EXPECT_NEAR(indices->sigma[0].value, 0, 1e-12);
  EXPECT_NEAR(indices->sigma[0].high, 0, 1e-12);
  for (int i : {1, 2}) {
    // Effect of x2 is 4 x3, x3 on the four levels: mu* near 2, sigma near 4 * 0.4303.
    EXPECT_GT(indices->muStar[i].value, 1.2);
    EXPECT_LT(indices->muStar[i].value, 2.8);
    EXPECT_GT(indices->sigma[i].value, 0.8);
    EXPECT_LE(indices->muStar[i].low, indices->muStar[i].value);
    EXPECT_GE(indices->muStar[i].high, indices->muStar[i].value);
  }
  // Exact zeros are fair here: the outputs on both sides of a step in x4 are computed from the
  // same numbers, so their difference is exactly 0.
  EXPECT_EQ(indices->muStar[3].value, 0);
  EXPECT_EQ(indices->muStar[3].high, 0);
}

TEST(MorrisIndices, EffectsOfOneTrajectory) {
  // Coordinates move 2nd, then none (a rounded value), then 1st.
  const std::vector<std::vector<double>> units = {{0, 0.5, 1}, {0, 1, 1}, {0, 1, 1}, {0.5, 1, 1}};
  // The first step adds 0.5 to the second coordinate and 1 to the output, an effect of 2. The last
  // adds 0.5 to the first and takes 2 away, an effect of -4. The third coordinate stays put and
  // gets 0.
  auto effects = dorov::MorrisEffects(units, {1, 2, 2, 0});
  ASSERT_TRUE(effects.ok()) << effects.problem().message;
  EXPECT_EQ(*effects, (std::vector<double>{-4, 2, 0}));

  struct Case {
    std::vector<std::vector<double>> units;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{0, 0}, {1, 1}, {1, 0}}, "sensitivity: step 1 of a trajectory moves 2 parameters"},
      {{{0, 0}, {1, 0}, {0, 0}}, "sensitivity: a trajectory moves one parameter twice"},
      {{{0, 0}, {1, 0}}, "sensitivity: a trajectory of 2 parameters has 2 points, not 3"},
  };
  // There is one output per point, so a refusal comes from the points themselves.
  for (const Case& c : cases) {
    auto refused = dorov::MorrisEffects(c.units, std::vector<double>(c.units.size(), 0));
    ASSERT_FALSE(refused.ok()) << c.message;
    EXPECT_EQ(refused.problem().message, c.message);
  }
}

TEST(MeanEstimate, NormalInterval) {
  const IndexEstimate mean = dorov::MeanEstimate({1, 2, 3, 4});
  EXPECT_DOUBLE_EQ(mean.value, 2.5);
  // The sample variance of 1 to 4 is 5/3 and the standard error sqrt(5/3) / 2, about 0.645, which
  // puts the upper end about 1.265 above the mean.
  EXPECT_NEAR(mean.high - mean.value, 1.959963984540054 * std::sqrt(5.0 / 3) / 2, 1e-12);
  // One value has no sample variance, hence no bounds, and an empty list has no mean either.
  EXPECT_TRUE(std::isnan(dorov::MeanEstimate({7}).low));
  EXPECT_TRUE(std::isnan(dorov::MeanEstimate({}).value));
}

}  // namespace
