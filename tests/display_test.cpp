#include "dorov/display/display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dorov/model/dynamics.h"
#include "dorov/model/quantities.h"
#include "dorov/model/world.h"
#include "fonts/fonts.h"
#include "graphon/graphon.h"
#include "sgraph/sgraph.h"
#include "support/experiment_scene.h"

namespace {

using dorov::Real;
using dorov::ShadeColour;
using testsupport::ShippedFont;

constexpr std::uint16_t Untouched = 240;        // what the screen held before drawing
constexpr std::uint16_t LandscapeColour = 230;  // flat colour of landscape 1

sgraph::Screen FilledScreen() {
  sgraph::Screen screen;
  sgraph::SetVideoMode(screen, sgraph::GraphicsMode);
  sgraph::FillBox(screen, 0, 0, 639, 479, Untouched);
  return screen;
}

// A grid of 5-pixel cells, one landscape, every field 0.
dorov::World SmallWorld(std::uint16_t width, std::uint16_t height, int ethnoses) {
  dorov::World world;
  dorov::Scenario& s = world.scenario;
  s.GridWidth = width;
  s.GridHeight = height;
  s.CellWidth = s.CellHeight = 5;
  s.MapRight = static_cast<std::uint16_t>(40 + 5 * width - 1);
  s.MapBottom = static_cast<std::uint16_t>(25 + 5 * height - 1);
  s.GridStepX = s.GridStepY = 0.01f;
  s.StartYear = 1000.0f;
  s.Landscapes.push_back({"land", 0, 0, LandscapeColour});
  for (int e = 1; e <= ethnoses; ++e) s.Ethnoses.push_back({"people " + std::to_string(e)});
  const std::size_t cells = static_cast<std::size_t>(width) * height;
  world.grids.LandscapeMap.assign(cells, 1);
  for (int e = 1; e <= ethnoses; ++e) world.grids.EthnosField[e].assign(cells, 0.0f);
  return world;
}

void SetField(dorov::World& world, int ethnos, int c, int r, Real value) {
  world.grids.EthnosField[ethnos][static_cast<std::size_t>(r) * world.scenario.GridWidth + c] =
      value;
}

// The 5 x 5 block drawn for cell (c, r), row by row.
using Block = std::array<std::uint16_t, 25>;

Block BlockOf(const sgraph::Screen& screen, int c, int r) {
  Block block{};
  for (int v = 0; v < 5; ++v)
    for (int h = 0; h < 5; ++h)
      block[v * 5 + h] = sgraph::GetPixel(screen, 40 + 5 * c + h, 25 + 5 * r + v);
  return block;
}

Block Uniform(std::uint16_t colour) {
  Block block;
  block.fill(colour);
  return block;
}

// Every row equal to `columns`, left to right.
Block Columns(const std::array<std::uint16_t, 5>& columns) {
  Block block{};
  for (int v = 0; v < 5; ++v)
    for (int h = 0; h < 5; ++h) block[v * 5 + h] = columns[h];
  return block;
}

TEST(ShadeColour, FullTableOfTheSixFamilies) {
  // Rows: shade 0..17; columns: families 1..6.
  const std::array<std::array<std::uint16_t, 6>, 18> table = {{
      {2, 72, 12, 14, 74, 84},
      {2, 72, 12, 14, 74, 84},
      {3, 108, 18, 21, 111, 126},
      {4, 144, 24, 28, 148, 168},
      {4, 144, 24, 28, 148, 168},
      {5, 180, 30, 35, 185, 210},
      {5, 180, 30, 35, 185, 210},
      {11, 181, 66, 29, 184, 174},
      {17, 182, 102, 23, 183, 138},
      {23, 183, 138, 17, 182, 102},
      {29, 184, 174, 11, 181, 66},
      {35, 185, 210, 5, 180, 30},
      {35, 185, 210, 5, 180, 30},
      {71, 191, 211, 47, 187, 67},
      {107, 197, 212, 89, 194, 104},
      {143, 203, 213, 131, 201, 141},
      {179, 209, 214, 173, 208, 178},
      {215, 215, 215, 215, 215, 215},
  }};
  for (std::uint16_t s = 0; s < 18; ++s)
    for (std::uint16_t f = 1; f <= 6; ++f) {
      EXPECT_EQ(ShadeColour(s, f), table[s][f - 1]) << "shade " << s << " family " << f;
      // Ethnoses six apart share a family; leader + 3 of ethnoses 4..10 wraps around too.
      EXPECT_EQ(ShadeColour(s, f + 6), table[s][f - 1]) << "shade " << s << " ethnos " << f + 6;
      EXPECT_EQ(ShadeColour(s, f + 12), table[s][f - 1]) << "shade " << s << " ethnos " << f + 12;
    }
  for (std::uint16_t s : {18, 19, 99, 65535})
    for (std::uint16_t e = 1; e <= 13; ++e) EXPECT_EQ(ShadeColour(s, e), 215) << s << " " << e;
}

TEST(DominantEthnos, StrictlyAboveTheThresholdLowestNumberOnTies) {
  struct Case {
    Real first, second;
    std::uint16_t dominant;
  };
  const Real nan = std::numeric_limits<Real>::quiet_NaN();
  const std::vector<Case> cases = {
      {0.0f, 0.0f, 0}, {0.01f, 0.01f, 0}, {0.0101f, 0.0f, 1}, {0.2f, 0.5f, 2},
      {0.5f, 0.5f, 1}, {0.5f, 0.2f, 1},   {nan, 0.3f, 2},     {0.008f, 0.0f, 0},
  };
  for (const Case& c : cases) {
    dorov::World world = SmallWorld(2, 2, 2);
    SetField(world, 1, 1, 1, c.first);
    SetField(world, 2, 1, 1, c.second);
    EXPECT_EQ(dorov::DominantEthnos(world, 3), c.dominant) << c.first << " " << c.second;
    EXPECT_EQ(dorov::DominantEthnos(world, 0), 0);
    EXPECT_EQ(dorov::DominantEthnos(world, 4), 0);  // beyond the grid
  }
}

// One cell's values for ethnoses 1 and 2; `uniform` puts them in a 1 x 1 grid, whose
// neighbours all take the cell's own value, otherwise the cell is the centre of a 3 x 3
// grid of zeros.
TEST(FieldMap, LeaderContestAndDrawingThresholds) {
  struct Case {
    const char* what;
    Real first, second;
    bool uniform;
    Block expected;
  };
  const std::vector<Case> cases = {
      {"ethnos 1 below presence: not contested", 0.0005f, 0.5f, true, Uniform(191)},
      {"two present: paired family", 0.002f, 0.5f, true, Uniform(ShadeColour(13, 5))},
      {"equal values: lower number leads", 0.5f, 0.5f, true, Uniform(ShadeColour(13, 4))},
      {"alone at 0.5: shade 13", 0.5f, 0.0f, true, Uniform(71)},
      {"leading value exactly 0.001", 0.001f, 0.0f, true, Uniform(Untouched)},
      {"0.004 with empty neighbours", 0.004f, 0.0f, false, Uniform(Untouched)},
      {"0.006 with empty neighbours: shade 0", 0.006f, 0.0f, false, Uniform(2)},
      {"0.008 is drawn", 0.0f, 0.008f, false, Uniform(ShadeColour(0, 2))},
      {"beyond the 16-bit shade: white", 3000.0f, 0.0f, true, Uniform(215)},
  };
  for (const Case& c : cases) {
    const int size = c.uniform ? 1 : 3;
    const int centre = size / 2;
    dorov::World world =
        SmallWorld(static_cast<std::uint16_t>(size), static_cast<std::uint16_t>(size), 2);
    SetField(world, 1, centre, centre, c.first);
    SetField(world, 2, centre, centre, c.second);
    sgraph::Screen screen = FilledScreen();
    dorov::DrawFieldMap(screen, world);
    EXPECT_EQ(BlockOf(screen, centre, centre), c.expected) << c.what;
  }
}

TEST(FieldMap, SmoothingTowardsTheNeighbours) {
  struct Case {
    const char* what;
    std::uint16_t width, height;
    std::vector<std::array<Real, 3>> cells;  // column, row, value of ethnos 1
    int c, r;
    Block expected;
  };
  const std::uint16_t L = LandscapeColour;
  Block leftNeighbour = Columns({ShadeColour(3, 1), ShadeColour(1, 1), ShadeColour(0, 1), L, L});
  leftNeighbour[0] = leftNeighbour[20] = ShadeColour(2, 1);  // corners of the left column
  const std::vector<Case> cases = {
      {"0.01 beside 0.5 on its left", 3, 3, {{1, 1, 0.01f}, {0, 1, 0.5f}}, 1, 1, leftNeighbour},
      // Column 0 takes its own value on the left, the row edges do so above and below.
      // Damped by 0.91, not 1/1.1, which would give shade 14 in the second column.
      {"smaller neighbour on the right",
       3,
       1,
       {{0, 0, 0.5f}, {1, 0, 0.5f}, {2, 0, 0.168f}},
       1,
       0,
       Columns({107, 71, 71, 35, 35})},
      {"column 0 beside an empty cell",
       2,
       1,
       {{0, 0, 0.5f}},
       0,
       0,
       Columns({107, 107, 71, 35, 29})},
  };
  for (const Case& c : cases) {
    dorov::World world = SmallWorld(c.width, c.height, 1);
    for (const auto& cell : c.cells)
      SetField(world, 1, static_cast<int>(cell[0]), static_cast<int>(cell[1]), cell[2]);
    sgraph::Screen screen = FilledScreen();
    dorov::DrawFieldMap(screen, world);
    EXPECT_EQ(BlockOf(screen, c.c, c.r), c.expected) << c.what;
  }
}

TEST(FieldMap, CellsLeftUndrawnKeepTheirLastColours) {
  dorov::World world = SmallWorld(1, 1, 1);
  SetField(world, 1, 0, 0, 0.5f);
  sgraph::Screen screen = FilledScreen();
  dorov::DrawFieldMap(screen, world);
  SetField(world, 1, 0, 0, 0.0f);
  dorov::DrawFieldMap(screen, world);
  EXPECT_EQ(BlockOf(screen, 0, 0), Uniform(71));
}

TEST(FieldMap, CityMarkersCoverTheirCellAndBoxesShowTheDominantEthnos) {
  dorov::World world = SmallWorld(3, 1, 1);
  for (int c = 0; c < 3; ++c) SetField(world, 1, c, 0, 0.008f);
  SetField(world, 1, 2, 0, 0.5f);
  world.scenario.Cities = {{"faint", 1, 0}, {"strong", 2, 0}};
  sgraph::Screen screen = FilledScreen();
  dorov::DrawFieldMap(screen, world);
  EXPECT_EQ(BlockOf(screen, 0, 0), Uniform(ShadeColour(0, 1)));
  EXPECT_EQ(BlockOf(screen, 1, 0), Uniform(200));
  EXPECT_EQ(BlockOf(screen, 2, 0), Uniform(200));
  const int right = world.scenario.MapRight;
  // Rows of the panel: the faint city's box is black, the strong one's in shade 5.
  for (int x = right + 15; x <= right + 30; ++x)
    for (int y = 114; y <= 118; ++y) {
      EXPECT_EQ(sgraph::GetPixel(screen, x, y), 0) << x << "," << y;
      EXPECT_EQ(sgraph::GetPixel(screen, x, y + 11), ShadeColour(5, 1)) << x << "," << y + 11;
    }
  EXPECT_EQ(sgraph::GetPixel(screen, right + 14, 114), Untouched);
  EXPECT_EQ(sgraph::GetPixel(screen, right + 31, 114), Untouched);
  EXPECT_EQ(sgraph::GetPixel(screen, right + 15, 113), Untouched);
  EXPECT_EQ(sgraph::GetPixel(screen, right + 15, 130), Untouched);
}

TEST(FieldMap, WithoutEthnosesOnlyMarkersAndBlackBoxes) {
  dorov::World world = SmallWorld(3, 3, 0);
  world.scenario.Cities = {{"alone", 1, 1}, {"outside", 7, 9}};
  sgraph::Screen screen = FilledScreen();
  dorov::DrawFieldMap(screen, world);
  EXPECT_EQ(BlockOf(screen, 0, 0), Uniform(Untouched));
  EXPECT_EQ(BlockOf(screen, 1, 1), Uniform(200));
  EXPECT_EQ(BlockOf(screen, 7, 9), Uniform(200));
  const int right = world.scenario.MapRight;
  EXPECT_EQ(sgraph::GetPixel(screen, right + 20, 116), 0);
  EXPECT_EQ(sgraph::GetPixel(screen, right + 20, 127), 0);
}

TEST(CityBoxes, OnePerVisibleRowFromTheTopOfTheList) {
  struct Case {
    std::uint16_t cities, top;
    std::vector<int> boxTops;  // y of each box's first row
  };
  const std::vector<Case> cases = {
      {20, 16, {114, 125, 136, 147, 158}},
      {20, 1, {114, 125, 136, 147, 158, 169, 180, 191, 202, 213, 224, 235, 246, 257, 268}},
      {20, 21, {}},
      {0, 1, {}},
  };
  for (const Case& c : cases) {
    dorov::World world = SmallWorld(4, 4, 1);
    for (int k = 1; k <= c.cities; ++k) world.scenario.Cities.push_back({"c", 1, 1});
    SetField(world, 1, 1, 1, 0.5f);
    world.CityListTop = c.top;
    sgraph::Screen screen = FilledScreen();
    dorov::DrawCityBoxes(screen, world);
    const int x = world.scenario.MapRight + 15;
    std::vector<int> found;
    for (int y = 0; y < 480; ++y)
      if (sgraph::GetPixel(screen, x, y) == ShadeColour(5, 1) &&
          sgraph::GetPixel(screen, x, y - 1) == Untouched)
        found.push_back(y);
    EXPECT_EQ(found, c.boxTops) << c.cities << " cities from " << c.top;
  }
}

TEST(FieldMap, BlocksAtTheScreenEdgeAreClipped) {
  // Cells whose blocks run past the right and bottom edges of the surface.
  dorov::World world = SmallWorld(3, 3, 1);
  world.scenario.CellWidth = 298;
  world.scenario.CellHeight = 225;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) SetField(world, 1, c, r, 0.5f);
  sgraph::Screen screen = FilledScreen();
  dorov::DrawFieldMap(screen, world);
  // Column 2 starts at x = 636, row 2 at y = 475: four columns and five rows are on screen.
  for (int x = 636; x < 640; ++x)
    for (int y = 475; y < 480; ++y) EXPECT_EQ(sgraph::GetPixel(screen, x, y), 71) << x << "," << y;
  EXPECT_EQ(sgraph::GetPixel(screen, 635, 477), Untouched);
}

TEST(FieldMap, BrokenFieldValuesDrawWithoutFault) {
  // NaN never leads a cell; an infinite leader makes the smoothing NaN, which shows the
  // landscape; huge finite values saturate to white.
  struct Case {
    const char* what;
    Real value;
    Block expected;
  };
  const Real inf = std::numeric_limits<Real>::infinity();
  const std::vector<Case> cases = {
      {"NaN", std::numeric_limits<Real>::quiet_NaN(), Uniform(Untouched)},
      {"+inf", inf, Uniform(LandscapeColour)},
      {"-inf", -inf, Uniform(Untouched)},
      {"largest float", std::numeric_limits<Real>::max(), Uniform(LandscapeColour)},
      {"1e30", 1e30f, Uniform(215)},
  };
  for (const Case& c : cases) {
    dorov::World world = SmallWorld(3, 3, 2);
    for (int col = 0; col < 3; ++col)
      for (int row = 0; row < 3; ++row) SetField(world, 1, col, row, c.value);
    SetField(world, 2, 0, 0, 0.5f);
    SetField(world, 1, 2, 2, 0.5f);  // a normal cell beside the broken ones
    sgraph::Screen screen = FilledScreen();
    dorov::DrawFieldMap(screen, world);
    dorov::PlotTension(screen, world, 1500.0f);
    EXPECT_EQ(BlockOf(screen, 1, 1), c.expected) << c.what;
  }
}

// The field map drawn pixel by pixel, literally in the order and arithmetic of its
// definition: the yardstick for the drawing code's shortcuts.
void ReferenceFieldMap(sgraph::Screen& screen, const dorov::World& world) {
  const dorov::Scenario& s = world.scenario;
  const int W = s.GridWidth, H = s.GridHeight;
  const int count = s.EthnosCount();
  for (int c = 0; c < W && count > 0; ++c)
    for (int r = 0; r < H; ++r) {
      const std::size_t i = static_cast<std::size_t>(r) * W + c;
      Real best = -1.0f;
      int leader = 0;
      bool contested = false;
      for (int e = 1; e <= count; ++e) {
        const Real v = world.grids.EthnosField[e][i];
        if (!contested && v > 0.001f && best > 0.001f) contested = true;
        if (v > best) {
          best = v;
          leader = e;
        }
      }
      if (leader == 0 || best <= 0.001f) continue;
      const std::vector<Real>& f = world.grids.EthnosField[leader];
      std::array<Real, 5> q = {c == 0 ? best : f[i - 1], r == 0 ? best : f[i - W], best,
                               r == H - 1 ? best : f[i + W], c == W - 1 ? best : f[i + 1]};
      bool any = false;
      for (Real& v : q) {
        if (v > best) {
          v = v * 1.1f;
        } else if (v < best) {
          v = v * 0.91f;
        }
        v = v * 18.0f;
        any = any || v > 0.1f;
      }
      if (!any) continue;
      const Real A = (q[0] - 2.0f * q[2] + q[4]) / 50.0f, B = (q[4] - q[0]) / 10.0f;
      const Real D = (q[1] - 2.0f * q[2] + q[3]) / 50.0f, E = (q[3] - q[1]) / 10.0f;
      const std::uint8_t landscape = world.grids.LandscapeMap[i];
      const std::uint16_t flat = landscape >= 1 && landscape <= s.Landscapes.size()
                                     ? s.Landscapes[landscape - 1].Colour
                                     : 0;
      const int cx = 42 + c * s.CellWidth, cy = 27 + r * s.CellHeight;
      for (int t = -2; t <= 2; ++t)
        for (int u = -2; u <= 2; ++u) {
          const Real tf = static_cast<Real>(t), uf = static_cast<Real>(u);
          const Real horizontal = A * (tf * tf) + B * tf + q[2];
          const Real vertical = D * (uf * uf) + E * uf + q[2];
          const Real S = horizontal + vertical / 2.0f;
          std::uint16_t colour = flat;
          if (S >= 0.05f) {
            const std::uint16_t shade = S >= 18.0f ? 18 : static_cast<std::uint16_t>(S);
            colour =
                ShadeColour(shade, static_cast<std::uint16_t>(contested ? leader + 3 : leader));
          }
          sgraph::PutPixel(screen, cx + t, cy + u, colour);
        }
    }
  for (const dorov::City& city : s.Cities) {
    const int x = 42 + s.CellWidth * city.Column, y = 27 + s.CellHeight * city.Row;
    sgraph::FillBox(screen, x - 2, y - 2, x + 2, y + 2, 200);
  }
  dorov::DrawCityBoxes(screen, world);
}

// Field values that reach every branch: empty, below and at the presence and drawing
// levels, ordinary, beyond the 16-bit shade, and now and then a broken value.
Real RandomFieldValue(std::mt19937& random) {
  const Real inf = std::numeric_limits<Real>::infinity();
  const std::array<Real, 9> special = {0.0f,   0.001f,  0.004f,
                                       0.006f, 3000.0f, 1e30f,
                                       inf,    -inf,    std::numeric_limits<Real>::quiet_NaN()};
  const unsigned kind = random() % 100;
  if (kind < 30) return 0.0f;
  if (kind < 40) return std::uniform_real_distribution<Real>(0.0f, 0.002f)(random);
  if (kind < 85) return std::uniform_real_distribution<Real>(0.0f, 1.2f)(random);
  if (kind < 95) return std::uniform_real_distribution<Real>(0.0f, 40.0f)(random);
  return special[random() % (kind < 99 ? 6 : special.size())];
}

std::vector<std::pair<dorov::DrawingPath, const char*>> DrawingPaths() {
  return {{dorov::DrawingPath::Plain, "plain"}, {dorov::DrawingPath::Avx2, "AVX2"}};
}

TEST(FieldMap, EqualsThePixelByPixelDefinitionOnEveryPath) {
  // Cell sizes below 5 make blocks overlap (later cells cover earlier ones), above 5 leave
  // gaps; the largest grids run off the screen's right and bottom edges.
  struct Case {
    std::uint16_t cellWidth, cellHeight, width, height;
    int ethnoses;
  };
  const std::vector<Case> cases = {
      {5, 5, 77, 76, 6}, {5, 5, 120, 91, 10}, {5, 5, 1, 1, 2},   {5, 5, 130, 3, 1},
      {3, 4, 60, 50, 3}, {7, 6, 50, 40, 7},   {1, 1, 70, 60, 4}, {5, 2, 40, 90, 10},
      {9, 5, 71, 20, 5}, {5, 5, 64, 64, 0},
  };
  std::mt19937 random(12345);
  for (const Case& c : cases) {
    dorov::World world = SmallWorld(c.width, c.height, c.ethnoses);
    dorov::Scenario& s = world.scenario;
    s.CellWidth = c.cellWidth;
    s.CellHeight = c.cellHeight;
    s.Landscapes.push_back({"hills", 0, 0, 231});
    for (std::uint8_t& landscape : world.grids.LandscapeMap)
      landscape = static_cast<std::uint8_t>(random() % 3);  // 0: never classified
    for (int e = 1; e <= c.ethnoses; ++e)
      for (Real& v : world.grids.EthnosField[e]) v = RandomFieldValue(random);
    for (int k = 0; k < 20; ++k)
      s.Cities.push_back({"city", static_cast<std::uint16_t>(random() % c.width),
                          static_cast<std::uint16_t>(random() % c.height)});
    world.CityListTop = 1;

    sgraph::Screen expected = FilledScreen();
    for (std::size_t k = 0; k < expected.memory.size(); ++k)
      expected.memory[k] = static_cast<std::uint8_t>(k % 251);
    sgraph::Screen before = expected;
    ReferenceFieldMap(expected, world);
    for (const auto& [path, name] : DrawingPaths()) {
      if (!dorov::DrawingPathAvailable(path)) continue;
      sgraph::Screen drawn = before;
      dorov::DrawFieldMap(drawn, world, path);
      int mismatches = 0;
      for (std::size_t k = 0; k < expected.memory.size(); ++k)
        if (expected.memory[k] != drawn.memory[k] && mismatches++ < 3)
          ADD_FAILURE() << name << ", " << c.cellWidth << "x" << c.cellHeight << " cells, "
                        << c.width << "x" << c.height << " grid: pixel (" << k % 640 << ", "
                        << k / 640 << ") drawn " << int{drawn.memory[k]} << ", defined "
                        << int{expected.memory[k]};
      EXPECT_EQ(mismatches, 0) << name << ", " << c.cellWidth << "x" << c.cellHeight << " cells";
    }
  }
}

TEST(FieldMap, HeldCellsPaintedOnceLeaveWhatEveryRedrawWouldHave) {
  // Between redraws some cells vanish or fall below the drawing level and keep an earlier
  // block, others change leader or value. Cells under 5 pixels overlap: a later redraw's
  // block covers part of an earlier one's neighbours.
  struct Case {
    std::uint16_t cellWidth, cellHeight;
  };
  std::mt19937 random(777);
  for (const Case c :
       {Case{5, 5}, Case{7, 6}, Case{5, 9}, Case{4, 4}, Case{3, 5}, Case{5, 2}, Case{1, 1}}) {
    for (const auto& [path, name] : DrawingPaths()) {
      if (!dorov::DrawingPathAvailable(path)) continue;
      SCOPED_TRACE(testing::Message() << name << ", " << c.cellWidth << "x" << c.cellHeight);
      dorov::World world = SmallWorld(40, 30, 4);
      world.scenario.CellWidth = c.cellWidth;
      world.scenario.CellHeight = c.cellHeight;
      // The map ends where a scenario of these cells ends it, left of the panel's boxes.
      world.scenario.MapRight = static_cast<std::uint16_t>(40 + c.cellWidth * 40);
      world.scenario.MapBottom = static_cast<std::uint16_t>(25 + c.cellHeight * 30);
      for (int k = 0; k < 12; ++k)
        world.scenario.Cities.push_back({"city", static_cast<std::uint16_t>(random() % 40),
                                         static_cast<std::uint16_t>(random() % 30)});
      sgraph::Screen drawn = FilledScreen();
      for (std::size_t k = 0; k < drawn.memory.size(); ++k)
        drawn.memory[k] = static_cast<std::uint8_t>(k % 251);
      sgraph::Screen held = drawn;
      dorov::HeldFieldMap kept;
      for (int redraw = 0; redraw < 6; ++redraw) {
        for (int e = 1; e <= 4; ++e)
          for (Real& v : world.grids.EthnosField[e])
            if (random() % 3 == 0) v = RandomFieldValue(random);
        dorov::DrawFieldMap(drawn, world, path);
        dorov::HoldFieldMapCells(world, kept, path);
        // The markers, of one colour, are drawn again at the end: the boxes alone here.
        dorov::DrawCityBoxes(held, world);
      }
      dorov::PaintHeldFieldMap(held, world, kept, path);
      int mismatches = 0;
      for (std::size_t k = 0; k < drawn.memory.size(); ++k)
        if (drawn.memory[k] != held.memory[k] && mismatches++ < 3)
          ADD_FAILURE() << "pixel (" << k % 640 << ", " << k / 640 << ") held "
                        << int{held.memory[k]} << ", drawn " << int{drawn.memory[k]};
      EXPECT_EQ(mismatches, 0);
    }
  }
}

// The instruction sets Tensions runs on this machine, named in the log.
std::vector<dorov::VectorPath> TensionPaths() {
  std::vector<dorov::VectorPath> paths;
  std::string ran;
  for (const dorov::VectorPath path : dorov::EveryVectorPath)
    if (dorov::VectorPathAvailable(path)) {
      paths.push_back(path);
      ran += std::string(" ") + dorov::VectorPathName(path);
    }
  std::cout << "tension paths run:" << ran << "\n";
  ::testing::Test::RecordProperty("tension_paths_run", ran);
  return paths;
}

// Tensions on `path` gives every ethnos Tension's bits, and 0 beyond the first `ethnoses`.
void ExpectTensionsOfEachAlone(const dorov::World& world, int ethnoses, dorov::VectorPath path) {
  std::array<Real, dorov::MaxEthnoses + 1> all;
  all.fill(-1.0f);
  dorov::Tensions(world, all, path);
  for (int e = 0; e <= dorov::MaxEthnoses; ++e) {
    const Real alone =
        e >= 1 && e <= ethnoses ? dorov::Tension(world, static_cast<std::uint16_t>(e)) : 0.0f;
    EXPECT_TRUE(std::memcmp(&all[e], &alone, sizeof alone) == 0 ||
                (alone != alone && all[e] != all[e]))
        << dorov::VectorPathName(path) << ", ethnos " << e << ": " << all[e] << " vs " << alone;
  }
}

// Each ethnos's tension summed with the others equals its own sum bit for bit on every path:
// on grids whose widths do not fill the vectors (and one column past a full block), with
// fields of random and special values (NaN and infinities among them), with sparse fields
// held in patches among exact zeros of either sign, whose cells of all zeros may be passed
// over, and with a cell size that makes 0 x size not zero.
TEST(Tension, AllAtOnceEqualsEachAloneBitForBit) {
  struct Case {
    std::uint16_t width, height;
    bool sparse;
    Real stepX;
  };
  const Real inf = std::numeric_limits<Real>::infinity();
  const Case cases[] = {{77, 72, false, 0.013f}, {77, 72, true, 0.013f}, {5, 3, false, 0.013f},
                        {8, 1, true, 0.013f},    {17, 9, true, 0.013f},  {23, 11, true, inf},
                        {1, 40, true, 0.013f},   {16, 5, false, 0.013f}, {1, 1, false, 0.013f}};
  const std::vector<dorov::VectorPath> paths = TensionPaths();
  std::mt19937 random(99);
  for (const Case& c : cases)
    for (int ethnoses = 1; ethnoses <= dorov::MaxEthnoses; ++ethnoses) {
      SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                   (c.sparse ? " sparse, " : ", ") + std::to_string(ethnoses) + " ethnoses");
      dorov::World world = SmallWorld(c.width, c.height, ethnoses);
      world.scenario.GridStepX = c.stepX;
      world.scenario.GridStepY = 0.007f;
      for (int e = 1; e <= ethnoses; ++e) {
        std::vector<Real>& field = world.grids.EthnosField[e];
        // A patch of its own per ethnos, the rest zeros, some of them negative.
        const int left = static_cast<int>(random() % c.width),
                  top = static_cast<int>(random() % c.height);
        for (std::size_t k = 0; k < field.size(); ++k) {
          const int column = static_cast<int>(k % c.width), row = static_cast<int>(k / c.width);
          const bool inPatch = column >= left && column < left + 4 && row >= top && row < top + 5;
          field[k] =
              !c.sparse || inPatch ? RandomFieldValue(random) : (random() % 4 == 0 ? -0.0f : 0.0f);
        }
      }
      // Finite fields too, whose sums' last bits depend on the order of the additions.
      for (Real& v : world.grids.EthnosField[1])
        if (!c.sparse || v != 0.0f) v = std::uniform_real_distribution<Real>(0.0f, 1.2f)(random);
      if (ethnoses > 4) world.grids.EthnosField[3].resize(3);  // shorter than the grid: 0
      for (const dorov::VectorPath path : paths) ExpectTensionsOfEachAlone(world, ethnoses, path);
    }
}

// Every path keeps Tension's bits with fields that break a wrong skip of zero products or a
// wrong order: patches far apart, a lone cell in a corner, zeros of both signs, NaN and
// infinities inside and outside patches, values whose products underflow to zero or to
// subnormals, empty and full fields, on grids of odd sizes, one and several blocks wide, and
// with cell sizes of either sign, zero, infinite or NaN (where 0 x size is not zero).
TEST(Tension, EveryPathKeepsTheBitsOnFieldsThatBreakAWrongSkip) {
  const Real inf = std::numeric_limits<Real>::infinity(),
             nan = std::numeric_limits<Real>::quiet_NaN();
  enum Kind {
    Empty,
    NegativeZeros,
    Full,
    FarPatches,
    Corner,
    NanInPatch,
    LoneNan,
    Infinities,
    Tiny,
    Kinds
  };
  // One value of field `kind` at (column, row) of a width x height grid.
  const auto value = [&](Kind kind, int c, int r, int width, int height, std::mt19937& random) {
    const Real ordinary = std::uniform_real_distribution<Real>(0.0f, 1.2f)(random);
    const bool inPatch = (c < 3 && r < 2) || (c >= width - 2 && r >= height - 3);
    const bool corner = c == width - 1 && r == 0;
    const bool middle = c == width / 2 && r == height / 2;
    switch (kind) {
      case Empty:
        return 0.0f;
      case NegativeZeros:
        return random() % 2 ? -0.0f : 0.0f;
      case Full:
        return ordinary;
      case FarPatches:
        return inPatch ? ordinary : (random() % 3 ? 0.0f : -0.0f);
      case Corner:
        return corner ? ordinary : 0.0f;
      case NanInPatch:
        return inPatch ? (c == 1 && r == 1 ? -nan : ordinary) : -0.0f;
      case LoneNan:
        return inPatch ? ordinary : middle ? nan : 0.0f;
      case Infinities:
        return corner ? -inf : middle ? inf : inPatch ? ordinary : 0.0f;
      case Tiny:
        return inPatch ? (random() % 2 ? 1e-30f : 1e-20f) : (random() % 2 ? 1e-45f : 0.0f);
      default:
        return 0.0f;
    }
  };
  struct Size {
    std::uint16_t width, height;
  };
  const Size sizes[] = {{77, 72}, {1, 1}, {5, 3}, {1, 40}, {9, 1}, {65, 9}, {130, 7}, {200, 3}};
  const std::pair<Real, Real> steps[] = {
      {0.013f, 0.007f}, {-0.013f, 0.007f}, {0.013f, -0.007f}, {0.0f, 0.007f},   {-0.0f, 0.007f},
      {inf, 0.007f},    {nan, 0.007f},     {0.013f, -inf},    {1e-30f, 1e-20f}, {1e30f, 1e10f}};
  const std::vector<dorov::VectorPath> paths = TensionPaths();
  std::mt19937 random(31);
  int nonZeroSums = 0;
  for (const Size& size : sizes)
    for (const auto& [stepX, stepY] : steps)
      for (const int ethnoses : {1, 6, 9, 10}) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", steps " << stepX
                                        << ", " << stepY << ", " << ethnoses << " ethnoses");
        dorov::World world = SmallWorld(size.width, size.height, ethnoses);
        world.scenario.GridStepX = stepX;
        world.scenario.GridStepY = stepY;
        for (int e = 1; e <= ethnoses; ++e) {
          const auto kind = static_cast<Kind>((e + size.width) % Kinds);
          std::vector<Real>& field = world.grids.EthnosField[e];
          for (std::size_t k = 0; k < field.size(); ++k)
            field[k] = value(kind, static_cast<int>(k % size.width),
                             static_cast<int>(k / size.width), size.width, size.height, random);
          if (dorov::Tension(world, static_cast<std::uint16_t>(e)) != 0.0f) ++nonZeroSums;
        }
        for (const dorov::VectorPath path : paths) ExpectTensionsOfEachAlone(world, ethnoses, path);
      }
  EXPECT_GT(nonZeroSums, 100);  // the cases are not all zeros
}

// Bounds summed in any order hold Tensions' value, and the tensions made from them put every
// dot where Tensions' put it: fields of every kind, and fields whose dots lie within the
// bounds' width of a row's edge, for one ethnos and for several, which need the exact sums.
TEST(Tension, PlottedTensionsPutEveryDotWhereTheExactOnesDo) {
  const Real inf = std::numeric_limits<Real>::infinity();
  const auto plotsAlike = [](const dorov::World& world) {
    std::array<Real, dorov::MaxEthnoses + 1> exact, plotted;
    dorov::Tensions(world, exact);
    dorov::PlottedTensions(world, plotted);
    sgraph::Screen a = FilledScreen(), b = FilledScreen();
    dorov::PlotTension(a, world, 1250.0f, exact);
    dorov::PlotTension(b, world, 1250.0f, plotted);
    return a.memory == b.memory;
  };
  struct Case {
    std::uint16_t width, height;
    int ethnoses;
    bool special;  // NaN, infinities and huge values among the fields
    Real stepX;
  };
  const Case cases[] = {{77, 72, 6, false, 0.013f}, {77, 72, 10, true, 0.013f},
                        {5, 3, 4, false, 0.013f},   {23, 11, 6, true, inf},
                        {1, 40, 1, false, 0.013f},  {200, 150, 3, false, 0.002f}};
  std::mt19937 random(5);
  int bounded = 0, ordinary = 0;  // ethnoses bounded, and those of ordinary fields
  for (const Case& c : cases)
    for (int round = 0; round < 20; ++round) {
      if (!c.special && c.stepX != inf) ordinary += c.ethnoses;
      SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", round " +
                   std::to_string(round));
      dorov::World world = SmallWorld(c.width, c.height, c.ethnoses);
      world.scenario.GridStepX = c.stepX;
      world.scenario.GridStepY = 0.007f;
      for (int e = 1; e <= c.ethnoses; ++e)
        for (Real& v : world.grids.EthnosField[e])
          v = c.special           ? RandomFieldValue(random)
              : random() % 3 == 0 ? 0.0f
                                  : std::uniform_real_distribution<Real>(0.0f, 1.2f)(random);
      std::array<Real, dorov::MaxEthnoses + 1> exact, low, high;
      dorov::Tensions(world, exact);
      dorov::TensionBounds(world, low, high);
      for (int e = 1; e <= c.ethnoses; ++e) {
        if (std::isnan(low[e])) continue;
        ++bounded;
        EXPECT_TRUE(low[e] <= exact[e] && exact[e] <= high[e])
            << "ethnos " << e << ": " << exact[e] << " not in " << low[e] << " .. " << high[e];
      }
      EXPECT_TRUE(plotsAlike(world));
    }
  if (dorov::DrawingPathAvailable(dorov::DrawingPath::Avx2)) {
    EXPECT_GE(bounded, ordinary);
  }

  // One cell of 0.1: the dot lies a millionth of a row above a row's edge, within the bounds.
  for (const int open : {1, 2}) {
    SCOPED_TRACE(std::to_string(open) + " ethnoses on a row's edge");
    dorov::World world = SmallWorld(10, 10, 3);
    world.scenario.GridStepX = world.scenario.GridStepY = 1.0f;
    for (int e = 1; e <= open; ++e) world.grids.EthnosField[e][17 + e] = 0.1f;
    world.grids.EthnosField[3][50] = 0.37f;
    std::array<Real, dorov::MaxEthnoses + 1> low, high;
    dorov::TensionBounds(world, low, high);
    for (int e = 1; e <= open; ++e)
      EXPECT_TRUE(std::isnan(low[e]) || static_cast<int>(low[e] * dorov::TensionScale) !=
                                            static_cast<int>(high[e] * dorov::TensionScale))
          << low[e] << " .. " << high[e];
    EXPECT_TRUE(plotsAlike(world));
  }
}

TEST(Tension, DotHeightFollowsTheFieldAndPositionTheYear) {
  dorov::World world = SmallWorld(10, 10, 2);
  for (int k = 0; k < 50; ++k) SetField(world, 1, k % 10, k / 10, 1.0f);
  EXPECT_NEAR(dorov::Tension(world, 1), 0.0707f, 0.0001f);
  EXPECT_EQ(dorov::Tension(world, 2), 0.0f);

  struct Case {
    Real yearsAfterStart;
    int xOffset;  // from MapRight
  };
  for (const Case& c : std::vector<Case>{{0, 10}, {9, 10}, {300, 40}, {2000, 210}}) {
    sgraph::Screen screen = FilledScreen();
    dorov::PlotTension(screen, world, world.scenario.StartYear + c.yearsAfterStart);
    const int x = world.scenario.MapRight + c.xOffset;
    const int axis = world.scenario.MapBottom;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy) {
        EXPECT_EQ(sgraph::GetPixel(screen, x + dx, axis - 42 + dy), ShadeColour(5, 1))
            << c.yearsAfterStart;
        // The unborn ethnos sits on the time axis.
        EXPECT_EQ(sgraph::GetPixel(screen, x + dx, axis + dy), ShadeColour(5, 2))
            << c.yearsAfterStart;
      }
    EXPECT_EQ(sgraph::GetPixel(screen, x - 2, axis - 42), Untouched);
    EXPECT_EQ(sgraph::GetPixel(screen, x + 2, axis), Untouched);
    EXPECT_EQ(sgraph::GetPixel(screen, x, axis - 44), Untouched);
  }
}

TEST(Tension, LaterEthnosesCoverEarlierOnesAndNoFieldsDrawNothing) {
  dorov::World world = SmallWorld(4, 4, 3);
  sgraph::Screen screen = FilledScreen();
  dorov::PlotTension(screen, world, 1100.0f);
  EXPECT_EQ(sgraph::GetPixel(screen, world.scenario.MapRight + 20, world.scenario.MapBottom),
            ShadeColour(5, 3));

  dorov::World empty = SmallWorld(4, 4, 0);
  sgraph::Screen untouched = FilledScreen();
  dorov::PlotTension(untouched, empty, 1100.0f);
  EXPECT_EQ(untouched.memory, FilledScreen().memory);
}

TEST(ExperimentScreen, ShortMapKeepsThePlotLinesOnScreen) {
  // B - 100 is above the screen: the vertical lines still run from B + 3 up to row 0.
  dorov::World world = SmallWorld(20, 8, 1);  // MapBottom = 64
  world.CityListTop = 7;
  const fonts::BitmapFont font = ShippedFont();
  sgraph::Screen screen = FilledScreen();
  dorov::DrawExperimentScreen(screen, font, world);
  EXPECT_EQ(world.CityListTop, 1);
  const int right = world.scenario.MapRight;
  for (int y = 0; y <= 67; ++y) {
    EXPECT_EQ(sgraph::GetPixel(screen, right + 10, y), LandscapeColour) << y;
    EXPECT_EQ(sgraph::GetPixel(screen, right + 40, y), 225) << y;
  }
  for (int y = 68; y < 480; ++y) EXPECT_NE(sgraph::GetPixel(screen, right + 40, y), 225) << y;
}

TEST(CityPanel, ClearsItsAreaAndListsTheRowsFromTheTop) {
  struct Case {
    std::uint16_t cities, top;
    int rows;
  };
  const fonts::BitmapFont font = ShippedFont();
  for (const Case& c : std::vector<Case>{{0, 1, 0}, {3, 1, 3}, {40, 31, 10}, {40, 1, 15}}) {
    dorov::World world = SmallWorld(20, 20, 1);
    SetField(world, 1, 2, 2, 0.5f);
    for (int k = 1; k <= c.cities; ++k) world.scenario.Cities.push_back({"WWW", 2, 2});
    world.CityListTop = c.top;
    sgraph::Screen screen = FilledScreen();
    dorov::DrawCityPanel(screen, font, world);
    const int right = world.scenario.MapRight;
    EXPECT_EQ(sgraph::GetPixel(screen, right + 5, 111), 0);
    EXPECT_EQ(sgraph::GetPixel(screen, right + 155, 277), 0);
    EXPECT_EQ(sgraph::GetPixel(screen, right + 4, 200), Untouched);
    EXPECT_EQ(sgraph::GetPixel(screen, right + 156, 200), Untouched);
    // Row k has its box at 114 + 11 k and its name from x = right + 45, y = 108 + 11 k.
    for (int k = 0; k < 15; ++k) {
      const bool shown = k < c.rows;
      EXPECT_EQ(sgraph::GetPixel(screen, right + 15, 114 + 11 * k), shown ? ShadeColour(5, 1) : 0)
          << c.cities << " from " << c.top << " row " << k;
      int namePixels = 0;
      for (int y = 108 + 11 * k; y < 119 + 11 * k; ++y)
        for (int x = right + 45; x < right + 75; ++x)
          namePixels += sgraph::GetPixel(screen, x, y) == LandscapeColour;
      EXPECT_EQ(namePixels > 0, shown) << c.cities << " from " << c.top << " row " << k;
    }
  }
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The golden picture of the experiment screen. After a deliberate change of the drawing,
// regenerate it with
//   DOROV_REGENERATE_GOLDEN=1 build/tests/display_test
//   --gtest_filter=ExperimentScreen.MatchesGolden
// and look at the new picture before committing it.
TEST(ExperimentScreen, MatchesGolden) {
  const testsupport::GoldenScene scene = testsupport::MakeGoldenScene();
  const std::filesystem::path golden =
      std::filesystem::path(DOROV_SOURCE_DIR) / "tests/fixtures/experiment_screen.bmp";
  if (std::getenv("DOROV_REGENERATE_GOLDEN") != nullptr) {
    ASSERT_TRUE(graphon::SaveScreenBmp(scene.screen, 0, 0, 639, 479, golden.string(), scene.info));
    GTEST_SKIP() << "wrote " << golden;
  }
  const std::vector<std::uint8_t> bytes = ReadBytes(golden);
  ASSERT_EQ(bytes.size(), 1078u + 640u * 480u) << golden;
  int mismatches = 0;
  int firstX = -1, firstY = -1;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const std::uint8_t expected = bytes[1078 + static_cast<std::size_t>(479 - y) * 640 + x];
      if (sgraph::GetPixel(scene.screen, x, y) != expected && mismatches++ == 0) {
        firstX = x;
        firstY = y;
      }
    }
  if (mismatches > 0) {
    const std::filesystem::path actual = std::filesystem::absolute("experiment_screen.actual.bmp");
    ASSERT_TRUE(graphon::SaveScreenBmp(scene.screen, 0, 0, 639, 479, actual.string(), scene.info));
    ADD_FAILURE() << mismatches << " pixels differ, the first at (" << firstX << ", " << firstY
                  << "): drawn " << sgraph::GetPixel(scene.screen, firstX, firstY) << ", golden "
                  << int{bytes[1078 + static_cast<std::size_t>(479 - firstY) * 640 + firstX]}
                  << "; the drawn screen is in " << actual;
  }
}

}  // namespace
