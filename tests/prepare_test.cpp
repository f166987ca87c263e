// The initial state of an experiment and the random source it draws from.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>

#include "dorov/model/dynamics.h"
#include "dorov/model/random.h"
#include "platform/clock.h"

namespace dorov {
namespace {

// A 20 x 15 grid whose left half is landscape 1 and right half landscape 2.
World MakeWorld(int ethnoses) {
  World world;
  Scenario& s = world.scenario;
  s.GridWidth = 20;
  s.GridHeight = 15;
  // Both steps come to 0.01: 0.20 over 20 columns and 0.15 over 15 rows.
  s.GridStepX = (20.0f / 100.0f - 0.0f) / 20.0f;
  s.GridStepY = (15.0f / 100.0f - 0.0f) / 15.0f;
  s.Landscapes.resize(2);
  s.Ethnoses.resize(static_cast<std::size_t>(ethnoses));
  // Each rectangle covers columns 2 to 2 + 14 - 1 = 15 and rows 3 to 3 + 9 - 1 = 11, so it reaches
  // into both landscapes. Bit 0 of the mask stands for landscape 1 and bit 1 for landscape 2; 0x3
  // allows both.
  for (auto& ethnos : s.Ethnoses) {
    ethnos.StartColumn = 2;
    ethnos.StartRow = 3;
    ethnos.StartWidth = 14;
    ethnos.StartHeight = 9;
    ethnos.LandscapeMask = 0x3;
    ethnos.MaxBirthDelay = 100.0f;
  }
  // The maps are stored row by row, cell (x, y) at y * 20 + x, and hold landscape numbers that
  // start from 1.
  world.grids.CommunicationMap.assign(20 * 15, 1);
  world.grids.LandscapeMap.assign(20 * 15, 1);
  for (int y = 0; y < 15; ++y) {
    for (int x = 10; x < 20; ++x) world.grids.LandscapeMap[y * 20 + x] = 2;
  }
  return world;
}

// The fields and world.run are indexed by ethnos number from 1, while scenario.Ethnoses starts
// from 0: the settings in Ethnoses[1] belong to run[2] and EthnosField[2].
Real FieldAt(const World& world, int e, int x, int y) {
  return world.grids.EthnosField[e][static_cast<std::size_t>(y) * 20 + x];
}

TEST(PrepareExperiment, BirthCellsLieInTheirRectanglesOnAllowedLandscapes) {
  World world = MakeWorld(3);
  world.scenario.Ethnoses[1].LandscapeMask = 0x1;  // landscape 1 only: columns 2..9
  world.scenario.Ethnoses[2].LandscapeMask = 0x2;  // landscape 2 only: columns 10..15
  dorov::RandomSource random;
  for (std::uint64_t experiment = 0; experiment < 200; ++experiment) {
    // The seed pair makes each of the 200 experiments repeatable on its own. The same world is
    // used throughout, so the scan of the fields below also proves that values of the previous
    // experiment are cleared.
    dorov::RandomizeFromSeed(random, 5, experiment);
    ASSERT_TRUE(PrepareExperiment(world, random));
    int born = 0;
    for (int e = 1; e <= 3; ++e) {
      const EthnosRunState& state = world.run[e];
      ASSERT_GE(state.BirthColumn, 2);
      ASSERT_LE(state.BirthColumn, 15);
      ASSERT_GE(state.BirthRow, 3);
      ASSERT_LE(state.BirthRow, 11);
      if (e == 2) {
        ASSERT_LT(state.BirthColumn, 10);
      }
      if (e == 3) {
        ASSERT_GE(state.BirthColumn, 10);
      }
      // Every value but the birth cell is zero; the birth cell holds 50 once born.
      for (int y = 0; y < 15; ++y) {
        for (int x = 0; x < 20; ++x) {
          // An unborn ethnos already has its birth cell drawn, but its field must still be zero
          // there.
          const bool birth = x == state.BirthColumn && y == state.BirthRow && !state.Unborn;
          ASSERT_EQ(FieldAt(world, e, x, y), birth ? BirthIntensity : 0.0f);
        }
      }
      // A drawn delay within ImmediateBirthLimit is not kept as a small offset: such an ethnos is
      // born at once with offset exactly 0, so offsets between 0 and the limit must not occur.
      if (state.Unborn) {
        ASSERT_GT(state.BirthOffset, ImmediateBirthLimit);
        ASSERT_LT(state.BirthOffset, 100.0f);
      } else {
        ASSERT_EQ(state.BirthOffset, 0.0f);
        ++born;
      }
    }
    // One ethnos is chosen to be first and starts without delay, so an experiment cannot begin
    // with an empty map.
    ASSERT_GE(born, 1);
  }
}

TEST(PrepareExperiment, ShortDelaysAreAlwaysBornAtOnce) {
  World world = MakeWorld(3);
  // The first two maxima cannot produce a delay beyond the limit, so these ethnoses are born at
  // once whatever is drawn. Only the third, with up to 4, can be left waiting.
  world.scenario.Ethnoses[0].MaxBirthDelay = 0.0f;
  world.scenario.Ethnoses[1].MaxBirthDelay = 1.0f;
  world.scenario.Ethnoses[2].MaxBirthDelay = 4.0f;
  dorov::RandomSource random;
  int thirdBorn = 0;
  const int experiments = 4000;
  for (int experiment = 0; experiment < experiments; ++experiment) {
    dorov::RandomizeFromSeed(random, 9, static_cast<std::uint64_t>(experiment));
    ASSERT_TRUE(PrepareExperiment(world, random));
    ASSERT_FALSE(world.run[1].Unborn);
    ASSERT_FALSE(world.run[2].Unborn);
    if (!world.run[3].Unborn) ++thirdBorn;
  }
  // Ethnos 3 is first with probability 1/3, otherwise born at once with probability 1/4.
  const double expected = experiments * (1.0 / 3 + 2.0 / 3 * 0.25);
  // The expected count is 4000 x (1/3 + 1/6) = 2000 and the margin 5 x sqrt(2000), about 224. The
  // true spread of such a count is about 32, so the bound is generous.
  EXPECT_NEAR(thirdBorn, expected, 5 * std::sqrt(expected));
}

TEST(PrepareExperiment, LoneEthnosDriftsTowardsTheOrigin) {
  World world = MakeWorld(1);
  dorov::RandomSource random;
  dorov::RandomizeFromSeed(random, 1, 1);
  ASSERT_TRUE(PrepareExperiment(world, random));
  const EthnosRunState& state = world.run[1];
  EXPECT_FALSE(state.Unborn);
  EXPECT_EQ(state.BirthOffset, 0.0f);
  EXPECT_EQ(FieldAt(world, 1, state.BirthColumn, state.BirthRow), BirthIntensity);
  // With no other ethnos to aim at, the target is cell (0, 0): a birth in column 7 gives -7 x 0.01
  // = -0.07.
  EXPECT_FLOAT_EQ(state.DriftX, -static_cast<Real>(state.BirthColumn) * world.scenario.GridStepX);
  EXPECT_FLOAT_EQ(state.DriftY, -static_cast<Real>(state.BirthRow) * world.scenario.GridStepY);
  EXPECT_EQ(world.run[4].DriftX, 0.0f);
}

TEST(PrepareExperiment, DriftPointsToTheMidpointOfTheOtherTwo) {
  World world = MakeWorld(4);
  dorov::RandomSource random;
  dorov::RandomizeFromSeed(random, 3, 8);
  ASSERT_TRUE(PrepareExperiment(world, random));
  const Real hx = world.scenario.GridStepX, hy = world.scenario.GridStepY;
  for (int e = 1; e <= 3; ++e) {
    // These pick the other two of the first three: e = 1 gives 2 and 3, e = 2 gives 3 and 1, e = 3
    // gives 1 and 2.
    const int p = e % 3 + 1, q = (e + 1) % 3 + 1;
    // Dividing by 2.0 keeps the half cell: columns 4 and 7 have their midpoint at 5.5, where
    // integer division would give 5.
    const double midX = (world.run[p].BirthColumn + world.run[q].BirthColumn) / 2.0;
    const double midY = (world.run[p].BirthRow + world.run[q].BirthRow) / 2.0;
    EXPECT_NEAR(world.run[e].DriftX, (midX - world.run[e].BirthColumn) * hx, 1e-6);
    EXPECT_NEAR(world.run[e].DriftY, (midY - world.run[e].BirthRow) * hy, 1e-6);
  }
  // The fourth ethnos takes no part in this rule, neither as a target nor with a drift of its own.
  EXPECT_EQ(world.run[4].DriftX, 0.0f);
  EXPECT_EQ(world.run[4].DriftY, 0.0f);
}

TEST(PrepareExperiment, AFixedDriftReplacesTheComputedOneAndLeavesTheDrawsAlone) {
  World computed = MakeWorld(3), fixed = MakeWorld(3);
  // One ethnos has only X fixed and another only Y, so each axis must be replaced by itself. Both
  // values are exact in binary, which allows the exact comparisons below.
  fixed.scenario.Ethnoses[1].FixedDriftX = 0.25f;
  fixed.scenario.Ethnoses[2].FixedDriftY = -0.125f;
  RandomSource random;
  RandomizeFromSeed(random, 3, 8);
  ASSERT_TRUE(PrepareExperiment(computed, random));
  // Seeding again gives both worlds the same sequence. If a fixed drift skipped or added a draw,
  // births drawn after it would differ between the two.
  RandomizeFromSeed(random, 3, 8);
  ASSERT_TRUE(PrepareExperiment(fixed, random));
  EXPECT_EQ(fixed.run[2].DriftX, 0.25f);
  EXPECT_EQ(fixed.run[3].DriftY, -0.125f);
  EXPECT_EQ(fixed.run[2].DriftY, computed.run[2].DriftY);
  EXPECT_EQ(fixed.run[3].DriftX, computed.run[3].DriftX);
  EXPECT_EQ(fixed.run[1].DriftX, computed.run[1].DriftX);
  for (int e = 1; e <= 3; ++e) {
    EXPECT_EQ(fixed.run[e].BirthColumn, computed.run[e].BirthColumn);
    EXPECT_EQ(fixed.run[e].BirthOffset, computed.run[e].BirthOffset);
  }
}

TEST(PrepareExperiment, SameSeedSameExperiment) {
  World first = MakeWorld(5), second = MakeWorld(5);
  dorov::RandomSource random;
  dorov::RandomizeFromSeed(random, 42, 7);
  ASSERT_TRUE(PrepareExperiment(first, random));
  dorov::RandomizeFromSeed(random, 42, 7);
  ASSERT_TRUE(PrepareExperiment(second, random));
  // A single difference is enough, since two experiments may share a birth cell by chance. It
  // shows that the experiment number takes part in the seeding and not the seed alone.
  bool differsFromNext = false;
  World next = MakeWorld(5);
  dorov::RandomizeFromSeed(random, 42, 8);
  ASSERT_TRUE(PrepareExperiment(next, random));
  for (int e = 1; e <= 5; ++e) {
    EXPECT_EQ(first.grids.EthnosField[e], second.grids.EthnosField[e]);
    EXPECT_EQ(first.run[e].BirthOffset, second.run[e].BirthOffset);
    EXPECT_EQ(first.run[e].DriftX, second.run[e].DriftX);
    differsFromNext = differsFromNext || first.run[e].BirthColumn != next.run[e].BirthColumn ||
                      first.run[e].BirthOffset != next.run[e].BirthOffset;
  }
  EXPECT_TRUE(differsFromNext);
}

TEST(PrepareExperiment, ImpossibleStartRectangleFailsInsteadOfDrawingForEver) {
  World world = MakeWorld(2);
  world.scenario.Ethnoses[1].LandscapeMask = 0x4;  // landscape 3 exists nowhere
  dorov::RandomSource random;
  // No particular seed is needed, because the refusal must not depend on what is drawn.
  EXPECT_FALSE(PrepareExperiment(world, random));
  world = MakeWorld(2);
  // Here the mask is fine but the rectangle holds no column at all, which must be refused in the
  // same way.
  world.scenario.Ethnoses[0].StartWidth = 0;
  EXPECT_FALSE(PrepareExperiment(world, random));
}

TEST(RandomBelow, CoversItsRangeEvenly) {
  dorov::RandomSource random;
  dorov::RandomizeFromSeed(random, 77, 0);
  std::array<int, 3> counts{};
  const int draws = 300000;
  for (int i = 0; i < draws; ++i) {
    const auto value = dorov::RandomBelow(random, 3);
    ASSERT_LT(value, 3);
    ++counts[value];
  }
  // For 300000 draws sigma is about 258, so each count must lie within about 1291 of 100000.
  const double expected = draws / 3.0, sigma = std::sqrt(draws * (1.0 / 3) * (2.0 / 3));
  for (const int count : counts) EXPECT_NEAR(count, expected, 5 * sigma);
  EXPECT_EQ(dorov::RandomBelow(random, 1), 0);
  // The largest value below the limit must be reachable. An even source hits 65534 in 100000 draws
  // with a probability of about 0.78, so this check relies on the fixed seed and on the draws made
  // before it.
  bool sawTop = false;
  for (int i = 0; i < 100000; ++i) {
    const auto value = dorov::RandomBelow(random, 65535);
    sawTop = sawTop || value == 65534;
  }
  EXPECT_TRUE(sawTop);
}

TEST(RandomUnit, StaysInsideTheUnitInterval) {
  dorov::RandomSource random;
  // The seed changes from run to run, so the checks must hold for any seed. The mean of 100000
  // draws strays by about 0.0009, far inside the margin of 0.01.
  dorov::RandomizeFromClock(random, platform::ClockSeed());
  double sum = 0;
  const int draws = 100000;
  for (int i = 0; i < draws; ++i) {
    const float value = dorov::RandomUnit(random);
    ASSERT_GE(value, 0.0f);
    ASSERT_LT(value, 1.0f);
    sum += value;
  }
  EXPECT_NEAR(sum / draws, 0.5, 0.01);
}

TEST(RandomizeFromClock, SuccessiveSeedingsDiffer) {
  dorov::RandomSource random;
  dorov::RandomizeFromClock(random, platform::ClockSeed());
  const auto first = random.state;
  // Hardly any time passes between the two seedings, so they must differ even when the clock has
  // barely moved.
  dorov::RandomizeFromClock(random, platform::ClockSeed());
  EXPECT_NE(first, random.state);
}

}  // namespace
}  // namespace dorov
