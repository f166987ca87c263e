// Designs of a study: the Sobol scheme against Boost's own sequence and its low discrepancy,
// Latin hypercube strata, Morris trajectories, grid size and order, and files of points.
#include "dorov/study/designs.h"

#include <gtest/gtest.h>

#include <boost/random/sobol.hpp>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

using dorov::DesignInputs;
using dorov::DesignKind;
using dorov::DesignPoint;

// Builds a request with parameters named p1, p2 and so on, the names that the CSV headers and
// error messages below rely on. The fixed seed makes the drawn designs repeatable. `points` counts
// base rows for Sobol and trajectories for Morris; the grid and CSV tests pass 0, since their size
// comes from `gridLevels` or the text.
DesignInputs Inputs(DesignKind kind, int parameters, std::int64_t points) {
  DesignInputs inputs;
  inputs.kind = kind;
  for (int j = 0; j < parameters; ++j)
    inputs.parameters.push_back(std::string("p") + std::to_string(j + 1));
  inputs.points = points;
  inputs.seed = 7;
  return inputs;
}

// EXPECT is used because gtest's ASSERT macros can't return from a function that yields a value. A
// failed design comes back empty, so a size assertion in the caller stops the test before it
// indexes.
std::vector<DesignPoint> Make(const DesignInputs& inputs) {
  auto design = dorov::MakeDesign(inputs);
  EXPECT_TRUE(design.ok()) << design.problem().message;
  return design.ok() ? *design : std::vector<DesignPoint>{};
}

TEST(SobolDesign, RowsAreBoostsSequenceInSaltellisScheme) {
  const int k = 3;
  const std::vector<DesignPoint> design = Make(Inputs(DesignKind::Sobol, k, 20));
  // Each base row yields k + 2 points in a block: A, B, then AB1 to ABk. With k = 3 that is 20 x 5
  // = 100.
  ASSERT_EQ(design.size(), 20u * (k + 2));
  // One sequence of 2k coordinates feeds both samples: for k = 3, the first three belong to A and
  // the last three to B.
  boost::random::sobol sequence(2 * k);
  for (int n = 0; n < 20; ++n) {
    const DesignPoint* row = &design[static_cast<std::size_t>(n * (k + 2))];
    std::vector<double> expected(2 * k);
    // Each call gives the next coordinate as a 64-bit integer, so all 2k must be drawn for every n
    // or later rows would be compared with shifted coordinates.
    for (double& x : expected) x = static_cast<double>(sequence()) / 0x1p64;
    EXPECT_EQ(row[0].role, "A");
    EXPECT_EQ(row[1].role, "B");
    for (int j = 0; j < k; ++j) {
      EXPECT_NEAR(row[0].unit[j], expected[j], 1e-15) << n;
      EXPECT_NEAR(row[1].unit[j], expected[k + j], 1e-15) << n;
    }
    for (int i = 0; i < k; ++i) {
      const DesignPoint& mixed = row[2 + i];
      EXPECT_EQ(mixed.role, std::string("AB") + std::to_string(i + 1));
      EXPECT_EQ(mixed.base, n);
      // Row ABi is A with coordinate i taken from B: for k = 3, AB2 is (A1, B2, A3). The
      // comparison is exact because these values must be the very ones of rows A and B.
      for (int j = 0; j < k; ++j)
        EXPECT_EQ(mixed.unit[j], j == i ? row[1].unit[j] : row[0].unit[j]) << n << " " << i;
    }
  }
}

TEST(SobolDesign, BaseRowsAreANet) {
  // The sequence after its origin: 2^m - 1 rows leave at most one point in every stratum of
  // width 2^-m of each coordinate and, for the first two coordinates (those of A), in every
  // elementary box of volume 2^-m.
  const int m = 7, k = 2;
  const std::vector<DesignPoint> design = Make(Inputs(DesignKind::Sobol, k, (1 << m) - 1));
  for (const char* sample : {"A", "B"}) {
    std::vector<std::vector<double>> own;
    for (const DesignPoint& point : design)
      if (point.role == sample) own.push_back(point.unit);
    for (int j = 0; j < k; ++j) {
      std::set<int> strata;
      // A second point in a stratum makes `insert` report false. With m = 7 there are 128 strata,
      // and u = 0.5 falls in number 64.
      for (const auto& u : own) EXPECT_TRUE(strata.insert(int(u[j] * (1 << m))).second) << sample;
    }
    // Each `a` cuts the unit square into 2^a by 2^(m-a) boxes, 128 in total: a = 3 gives 8 by 16.
    // Converting to std::string compares the text of `sample` instead of pointers.
    for (int a = 0; a <= m && sample == std::string("A"); ++a) {
      std::set<std::pair<int, int>> boxes;
      for (const auto& u : own)
        EXPECT_TRUE(boxes.insert({int(u[0] * (1 << a)), int(u[1] * (1 << (m - a)))}).second)
            << sample << " " << a;
    }
  }
}

TEST(LhsDesign, OnePointPerStratumInEveryCoordinate) {
  const int k = 4, n = 50;
  const std::vector<DesignPoint> design = Make(Inputs(DesignKind::Lhs, k, n));
  ASSERT_EQ(design.size(), std::size_t{n});
  for (int j = 0; j < k; ++j) {
    std::set<int> strata;
    for (const DesignPoint& point : design) {
      EXPECT_GE(point.unit[j], 0.0);
      EXPECT_LT(point.unit[j], 1.0);
      strata.insert(int(point.unit[j] * n));
    }
    // Fifty points in fifty different strata, with every u in [0, 1), leave no stratum empty or
    // shared. For example, u = 0.37 falls in stratum 18.
    EXPECT_EQ(strata.size(), std::size_t{n}) << j;
  }
  // Seeded: the same seed gives the same points, another seed others.
  DesignInputs other = Inputs(DesignKind::Lhs, k, n);
  EXPECT_EQ(Make(other)[5].unit, design[5].unit);
  other.seed = 8;
  EXPECT_NE(Make(other)[5].unit, design[5].unit);
}

TEST(MorrisDesign, TrajectoriesStepOneCoordinateByDelta) {
  for (int p : {2, 4, 6}) {
    const int k = 5, r = 30;
    DesignInputs inputs = Inputs(DesignKind::Morris, k, r);
    inputs.levels = p;
    const std::vector<DesignPoint> design = Make(inputs);
    // A trajectory is a start and one step per parameter: k + 1 = 6 points, 180 in all.
    ASSERT_EQ(design.size(), std::size_t(r * (k + 1)));
    const double delta = dorov::MorrisDelta(p);
    std::set<double> starts;
    for (int t = 0; t < r; ++t) {
      const DesignPoint* trajectory = &design[static_cast<std::size_t>(t * (k + 1))];
      starts.insert(trajectory[0].unit[0]);
      std::set<int> moved;
      for (int s = 0; s <= k; ++s) {
        EXPECT_EQ(trajectory[s].role, std::string("M") + std::to_string(s));
        EXPECT_EQ(trajectory[s].base, t);
        for (double u : trajectory[s].unit) {
          // The p levels are 0, 1/(p-1), ..., 1, so scaling must give a whole number: with p = 4,
          // u = 1/3 is level 1. The tolerance allows for rounding.
          const double level = u * (p - 1);
          EXPECT_NEAR(level, std::round(level), 1e-12) << "off the grid";
          EXPECT_GE(u, 0.0);
          EXPECT_LE(u, 1.0);
        }
        if (s == 0) continue;
        int changed = 0;
        for (int j = 0; j < k; ++j) {
          const double step = trajectory[s].unit[j] - trajectory[s - 1].unit[j];
          // Coordinates that don't move must be carried over exactly; even a rounding difference
          // would count as a change.
          if (step == 0) continue;
          ++changed;
          EXPECT_NEAR(std::fabs(step), delta, 1e-12);
          moved.insert(j);
        }
        EXPECT_EQ(changed, 1) << "p " << p << " trajectory " << t << " step " << s;
      }
      // With one change in each of the k steps, k distinct coordinates mean that none moved twice.
      EXPECT_EQ(moved.size(), std::size_t{k}) << "every coordinate moves once";
    }
    EXPECT_GT(starts.size(), 1u) << "starts are drawn";
  }
}

TEST(GridDesign, FullFactorialLastParameterFastest) {
  DesignInputs inputs = Inputs(DesignKind::Grid, 3, 0);
  inputs.gridLevels = {2, 3, 1};
  const std::vector<DesignPoint> design = Make(inputs);
  ASSERT_EQ(design.size(), 6u);
  // L levels are spaced evenly from 0 to 1, so three give 0, 0.5 and 1, while a single level stays
  // at 0. The size is 2 x 3 x 1 = 6.
  const std::vector<std::vector<double>> expected = {{0, 0, 0}, {0, 0.5, 0}, {0, 1, 0},
                                                     {1, 0, 0}, {1, 0.5, 0}, {1, 1, 0}};
  for (std::size_t i = 0; i < design.size(); ++i) {
    EXPECT_EQ(design[i].unit, expected[i]) << i;
    EXPECT_EQ(design[i].base, std::int64_t(i));
    EXPECT_EQ(design[i].role, "point");
  }
}

TEST(CsvDesign, ValuesByHeaderName) {
  DesignInputs inputs = Inputs(DesignKind::Csv, 2, 0);
  inputs.csvName = "points.csv";
  // Combines a UTF-8 byte order mark, columns in reverse order, a quoted name, mixed line endings,
  // a blank line, a plus sign, an exponent and stray spaces. A name starting with a hex digit
  // right after \xBF would be absorbed into that escape.
  inputs.csvText = "\xEF\xBB\xBFp2, \"p1\"\r\n1.5,-2\r\n\r\n+3e2 ,0.25\n";
  const std::vector<DesignPoint> design = Make(inputs);
  ASSERT_EQ(design.size(), 2u);
  // Values follow the study's parameter order, not the file's columns: 1.5,-2 under p2,p1 becomes
  // {-2, 1.5}.
  EXPECT_EQ(design[0].values, (std::vector<double>{-2, 1.5}));
  EXPECT_EQ(design[1].values, (std::vector<double>{0.25, 300}));
  // The blank line between the two points takes no number.
  EXPECT_EQ(design[1].base, 1);
}

TEST(Designs, ErrorsNameTheReason) {
  struct Case {
    DesignInputs inputs;
    std::string message;
  };
  const auto csv = [](std::string text) {
    DesignInputs inputs = Inputs(DesignKind::Csv, 2, 0);
    inputs.csvName = "pts.csv";
    inputs.csvText = std::move(text);
    return inputs;
  };
  DesignInputs oddMorris = Inputs(DesignKind::Morris, 2, 3);
  oddMorris.levels = 3;
  DesignInputs gridWithoutLevels = Inputs(DesignKind::Grid, 2, 0);
  gridWithoutLevels.gridLevels = {3};
  DesignInputs hugeGrid = Inputs(DesignKind::Grid, 3, 0);
  // 1000^3 is 10^9 points, above the limit of 10^7.
  hugeGrid.gridLevels = {1000, 1000, 1000};
  const std::vector<Case> cases = {
      {Inputs(DesignKind::Sobol, 2, 0), "design: points must be at least 1"},
      {Inputs(DesignKind::Lhs, 0, 5), "design: the study has no parameters"},
      {Inputs(DesignKind::Sobol, 4, dorov::MaxDesignPoints), "design: more than 10000000 points"},
      {Inputs(DesignKind::Sobol, 2000, 1), "design: the Sobol sequence: The Sobol quasi-random"},
      {oddMorris, "design: morris levels must be an even number from 2 to 1000, not 3"},
      {gridWithoutLevels, "design: a grid needs the number of levels of every parameter"},
      {hugeGrid, "design: more than 10000000 points"},
      {csv(""), "pts.csv:0: no header line"},
      {csv("p1,p2\n\n"), "pts.csv:2: no points"},
      {csv("p1,p2,p1\n"), "pts.csv:1: column \"p1\" appears twice"},
      {csv("p1,p2,p3\n"), "pts.csv:1: column \"p3\" is no parameter of the study"},
      {csv("p1\n1\n"), "pts.csv:1: no column for parameter \"p2\""},
      {csv("p1,p2\n1,2\n3\n"), "pts.csv:3: 1 values where the header has 2"},
      {csv("p1,p2\n1,2\n\n1,x\n"), "pts.csv:4: \"x\" is no number (p2)"},
      {csv("p1,p2\n1,nan\n"), "pts.csv:2: \"nan\" is no number (p2)"},
      {csv("p1,p2\n1,2 3\n"), "pts.csv:2: \"2 3\" is no number (p2)"},
      {csv("p1,p2\n,2\n"), "pts.csv:2: \"\" is no number (p1)"},
  };
  for (const Case& c : cases) {
    auto design = dorov::MakeDesign(c.inputs);
    // ASSERT stops here because a design that succeeded has no problem to read below.
    ASSERT_FALSE(design.ok()) << c.message;
    // Only the beginning is compared, so an expected message may stop early, as the one ending
    // inside Boost's own wording does.
    EXPECT_EQ(design.problem().message.substr(0, c.message.size()), c.message);
  }
}

}  // namespace
