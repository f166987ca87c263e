/*
 * Checks how the communication and landscape maps are read back from screen pixels. Each test
 * builds a Fixture, paints cells in chosen colours, calls the display functions and compares the
 * returned classes, the world's grids, the pixels or the messages. Screen and world are shared by
 * these calls, so their order matters: the grids are allocated before a map is built, and the
 * landscape legend is drawn first because it samples the colours by which cells are then
 * classified. Start cells are counted once the landscape map is filled.
 */
#include "dorov/display/maps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dorov/model/scenario.h"
#include "fonts/fonts.h"
#include "sgraph/sgraph.h"

namespace {

using dorov::Scenario;
using dorov::World;

struct Fixture {
  sgraph::Screen screen;
  fonts::BitmapFont font;  // no glyphs: the texts draw nothing, the maps are unchanged
  World world;

  Fixture(std::uint16_t gridWidth, std::uint16_t gridHeight, std::uint16_t cellWidth,
          std::uint16_t cellHeight) {
    sgraph::SetVideoMode(screen, sgraph::GraphicsMode);
    Scenario& s = world.scenario;
    s.CellWidth = cellWidth;
    s.CellHeight = cellHeight;
    s.GridWidth = gridWidth;
    s.GridHeight = gridHeight;
    // The grid's top left pixel is (40, 25) and the right and bottom edges are inclusive: 20
    // columns of 10 pixels end at 39 + 200 = 239.
    s.MapRight = static_cast<std::uint16_t>(39 + gridWidth * cellWidth);
    s.MapBottom = static_cast<std::uint16_t>(24 + gridHeight * cellHeight);
    s.texts = dorov::TextsFor(dorov::Language::English);
  }

  // The pixels of cell (i, j) in row-major order within the cell.
  void PaintCell(int i, int j, const std::vector<std::uint16_t>& colours) {
    const Scenario& s = world.scenario;
    // The colours repeat until the cell is full, so a single one fills it; the list must not be
    // empty. In cells of 2 by 2, cell (1, 2) starts at (42, 29) and p = 3 paints (43, 30).
    for (int p = 0; p < s.CellWidth * s.CellHeight; ++p) {
      const int x = 40 + i * s.CellWidth + p % s.CellWidth;
      const int y = 25 + j * s.CellHeight + p / s.CellWidth;
      sgraph::PutPixel(screen, x, y, colours[static_cast<std::size_t>(p) % colours.size()]);
    }
  }
};

TEST(CommunicationMap, ClassOfCellCountsOnlyTheClassColours) {
  struct Case {
    std::uint16_t first, last;
    std::vector<std::uint16_t> pixels;
    std::uint16_t expected;
  };
  // The expected class is the colour minus the first colour, so 105 gives 5. The class count n is
  // last - first + 1, here 11, held to at most 24; in 16 bits 50 - 100 + 1 wraps to 65487 and so
  // gives 24. A cell without any counted pixel is expected to be class 1.
  const std::vector<Case> cases = {
      {100, 110, {100}, 1},  // the first colour itself is not counted
      {100, 110, {105}, 5},
      {100, 110, {111}, 11},  // one beyond the last colour is class n
      {100, 110, {112}, 1},
      {100, 110, {99}, 1},                  // below the first: a large k
      {100, 110, {103, 103, 107, 107}, 3},  // a tie goes to the lower class
      {100, 110, {103, 107, 107, 100}, 7},
      {10, 60, {34}, 24},  // at most 24 classes
      {10, 60, {35}, 1},
      {10, 60, {40}, 1},
      {100, 99, {101}, 1},   // n = 0
      {100, 50, {124}, 24},  // a last colour far below the first wraps to 24 classes
      {100, 50, {125}, 1},
  };
  for (const Case& c : cases) {
    Fixture f(3, 3, 2, 2);
    f.world.scenario.ClassColourFirst = c.first;
    f.world.scenario.ClassColourLast = c.last;
    // Column and row differ on purpose: code that swapped them would read cell (2, 1), which is
    // painted as a neighbour.
    f.PaintCell(1, 2, c.pixels);
    // The neighbours hold another class, so reading outside the cell shows.
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) {
        // first + 2 is class 2, which no case expects.
        if (i != 1 || j != 2) f.PaintCell(i, j, {static_cast<std::uint16_t>(c.first + 2)});
      }
    }
    EXPECT_EQ(dorov::CommunicationClassOfCell(f.screen, f.world.scenario, 1, 2), c.expected)
        << c.first << ".." << c.last << " pixel " << c.pixels[0];
  }
}

TEST(CommunicationMap, EveryCellOfALargeGridIsClassified) {
  // More cells and rows than 16-bit block sizes allowed: the grids follow the scenario.
  Fixture f(300, 227, 2, 2);
  // 300 * 227 is 68100 cells, more than 65535. With cells 2 pixels wide the map ends at x = 639,
  // the last column of the screen.
  Scenario& s = f.world.scenario;
  // Colours 21 to 44 are classes 1 to 24, and 20 itself counts for none. The background colour 30
  // would be class 10.
  s.ClassColourFirst = 20;
  s.ClassColourLast = 44;
  // EthnosField is indexed by ethnos number from 1, so with two ethnoses entries 1 and 2 get a
  // grid and entry 3 stays empty.
  s.Ethnoses.resize(2);
  // Pixels beside and below the grid hold a class that must never be counted.
  sgraph::FillBox(f.screen, 0, 0, 639, 479, 30);
  for (int j = 0; j < s.GridHeight; ++j) {
    for (int i = 0; i < s.GridWidth; ++i) {
      // The class rises by 7 per column and 1 per row, modulo 24, so a cell read one place off
      // gives a wrong class. Cell (1, 2) gets 21 + 9 = 30, class 10.
      const auto colour = static_cast<std::uint16_t>(21 + (i * 7 + j) % 24);
      f.PaintCell(i, j, {colour, colour, static_cast<std::uint16_t>(20), colour});
    }
  }
  dorov::AllocateGrids(f.world);
  ASSERT_EQ(f.world.grids.EthnosField[1].size(), 300u * 227u);
  ASSERT_EQ(f.world.grids.EthnosField[2].size(), 300u * 227u);
  EXPECT_TRUE(f.world.grids.EthnosField[3].empty());
  dorov::BuildCommunicationMap(f.screen, f.font, f.world);
  for (int j = 0; j < s.GridHeight; ++j) {
    for (int i = 0; i < s.GridWidth; ++i) {
      ASSERT_EQ(f.world.grids.CommunicationMap[static_cast<std::size_t>(j) * s.GridWidth + i],
                1 + (i * 7 + j) % 24)
          << i << ", " << j;
    }
  }
  // The title strip above the map was cleared.
  EXPECT_EQ(sgraph::GetPixel(f.screen, 40, 0), 0);
  // The cleared strip reaches the map's last column, while x = 39, just left of the map, keeps the
  // background.
  EXPECT_EQ(sgraph::GetPixel(f.screen, s.MapRight, 20), 0);
  EXPECT_EQ(sgraph::GetPixel(f.screen, 39, 0), 30);

  dorov::ReleaseGrids(f.world);
  EXPECT_TRUE(f.world.grids.CommunicationMap.empty());
  EXPECT_TRUE(f.world.grids.EthnosField[1].empty());
}

TEST(LandscapeMap, CellsGoToTheLandscapeCoveringMostOfThem) {
  struct Case {
    std::vector<std::uint16_t> landscapeColours;  // of landscapes 1, 2, ...
    std::vector<std::uint16_t> pixels;
    std::uint16_t expected;
  };
  // Landscapes are numbered from 1 in list order. A tie goes to the lower number, and a cell that
  // matches no colour becomes landscape 1.
  const std::vector<Case> cases = {
      {{50, 60, 70}, {99}, 1},  // nothing matches
      {{50, 60, 70}, {60, 60, 70, 70}, 2},
      {{50, 60, 70}, {70, 70, 70, 50}, 3},
      {{50}, {60, 60, 60, 60}, 1},
      {{50}, {50, 50, 99, 99}, 1},
      {{10, 20, 30, 40, 50, 40}, {40, 40, 40, 50}, 4},  // 4 and 6 share a colour: 4 wins
      {{10, 20, 30, 40, 50, 40}, {50, 50, 40, 99}, 5},
  };
  for (const Case& c : cases) {
    Fixture f(2, 2, 2, 2);
    for (const std::uint16_t colour : c.landscapeColours) {
      // The colour is set directly here, so no legend has to be drawn to sample it.
      f.world.scenario.Landscapes.push_back({"L", 0, 0, colour});
    }
    f.PaintCell(1, 1, c.pixels);
    EXPECT_EQ(dorov::LandscapeOfCell(f.screen, f.world.scenario, 1, 1), c.expected)
        << c.pixels[0] << " " << c.pixels.back();
  }
}

TEST(LandscapeMap, LegendSamplesColoursAndDrawsSwatchesAndFrame) {
  Fixture f(20, 10, 10, 10);
  Scenario& s = f.world.scenario;
  const int right = s.MapRight;                                  // 239
  const int bottom = s.MapBottom;                                // 124
  // The box is one pixel larger than the map on each side, which makes the gap between map and
  // frame visible to the checks below.
  sgraph::FillBox(f.screen, 39, 24, right + 1, bottom + 1, 77);  // the gap keeps this colour
  for (int k = 1; k <= 7; ++k) {
    // A landscape's sample point is relative to the map's corner, so landscape 1 at (20, 10) is
    // read from screen pixel (60, 35). Its Colour starts at 0, so 101 can come only from the
    // screen.
    const auto x = static_cast<std::uint16_t>(k * 20);
    const auto y = static_cast<std::uint16_t>(k * 10);
    sgraph::PutPixel(f.screen, x + 40, y + 25, static_cast<std::uint16_t>(100 + k));
    s.Landscapes.push_back({"L" + std::to_string(k), x, y, 0});
  }
  dorov::DrawLandscapeLegend(f.screen, f.font, f.world);

  // Left edge of each swatch and its offset below MapBottom: five rows 12 pixels apart, then a
  // second column.
  const std::vector<std::pair<int, int>> places = {{80, 7},  {80, 19}, {80, 31}, {80, 43},
                                                   {80, 55}, {230, 7}, {230, 19}};
  for (int k = 1; k <= 7; ++k) {
    EXPECT_EQ(s.Landscapes[static_cast<std::size_t>(k - 1)].Colour, 100 + k);
    const int x = places[static_cast<std::size_t>(k - 1)].first;
    const int y = bottom + places[static_cast<std::size_t>(k - 1)].second;
    // A swatch covers x to x + 20 and y + 5 to y + 12; for landscape 1 that is 80 to 100 by 136 to
    // 143. The probes one pixel beyond its edges must be blank.
    EXPECT_EQ(sgraph::GetPixel(f.screen, x, y + 5), 100 + k) << k;
    EXPECT_EQ(sgraph::GetPixel(f.screen, x + 20, y + 12), 100 + k) << k;
    EXPECT_EQ(sgraph::GetPixel(f.screen, x + 21, y + 12), 0) << k;
    EXPECT_EQ(sgraph::GetPixel(f.screen, x, y + 4), 0) << k;
    EXPECT_EQ(sgraph::GetPixel(f.screen, x - 1, y + 5), 0) << k;
    EXPECT_EQ(sgraph::GetPixel(f.screen, x, y + 13), 0) << k;
  }
  // A 3-pixel frame in landscape 1's colour around the map, 1 pixel away from it.
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 300; ++x) {
      // Outer spans x from 36 to 243 and inner from 39 to 240, which leaves 3 pixels of frame on
      // either side. The rim of inner is the gap and must still be 77.
      const bool outer = x >= 36 && x <= right + 4 && y >= 21 && y <= bottom + 4;
      const bool inner = x >= 39 && x <= right + 1 && y >= 24 && y <= bottom + 1;
      if (outer && !inner) {
        ASSERT_EQ(sgraph::GetPixel(f.screen, x, y), 101) << x << ", " << y;
      } else if (inner && (x == 39 || y == 24 || x == right + 1 || y == bottom + 1)) {
        ASSERT_EQ(sgraph::GetPixel(f.screen, x, y), 77) << x << ", " << y;
      }
    }
  }
}

TEST(LandscapeMap, BuildFillsEveryCellAndStartCellsAreCounted) {
  Fixture f(6, 5, 3, 2);
  Scenario& s = f.world.scenario;
  s.FileName = "test.ter";
  // The sample offsets 0, 6 and 12 fall in columns 0, 2 and 4, as cells are 3 pixels wide. The
  // colours are left at 0 for the legend to fill in.
  s.Landscapes = {{"Sea", 0, 0, 0}, {"Forest", 6, 0, 0}, {"Steppe", 12, 0, 0}};
  // Columns 0..1 sea, 2..3 forest, 4..5 steppe; the sample points lie in row 0.
  for (int j = 0; j < 5; ++j) {
    for (int i = 0; i < 6; ++i) f.PaintCell(i, j, {static_cast<std::uint16_t>(140 + i / 2)});
  }
  dorov::Ethnos forestOnly;
  forestOnly.Name = "Forest people";
  forestOnly.StartColumn = 1;
  forestOnly.StartRow = 1;
  forestOnly.StartWidth = 2;
  forestOnly.StartHeight = 3;
  // Bit k - 1 of the mask allows landscape k: 0x2 is Forest, 0x4 is Steppe. The start rectangle
  // covers columns 1 and 2, that is sea and forest, so the steppe people find no cell in it.
  forestOnly.LandscapeMask = 0x2;
  dorov::Ethnos steppeOnly = forestOnly;
  steppeOnly.Name = "Steppe people";
  steppeOnly.LandscapeMask = 0x4;
  s.Ethnoses = {forestOnly, steppeOnly};
  dorov::AllocateGrids(f.world);
  // Must come before BuildLandscapeMap: until the legend has sampled them, all three landscapes
  // have colour 0 and no painted cell would match.
  dorov::DrawLandscapeLegend(f.screen, f.font, f.world);
  dorov::BuildLandscapeMap(f.screen, f.font, f.world);
  for (int j = 0; j < 5; ++j) {
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(f.world.grids.LandscapeMap[static_cast<std::size_t>(j) * 6 + i], 1 + i / 2);
    }
  }
  EXPECT_EQ(dorov::AllowedStartCells(f.world, 1), 3u);  // column 2, rows 1..3
  EXPECT_EQ(dorov::AllowedStartCells(f.world, 2), 0u);
  dorov::ScenarioReading reading;
  // The scenario file's line for each ethnos, in order; the message about ethnos 2 takes its 22
  // from here.
  reading.ethnosLines = {20, 22};
  std::vector<std::string> problems;
  dorov::CheckStartCells(f.world, reading, problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0],
            "test.ter:22: ethnos 2 \"Steppe people\": no cell of the start rectangle has a "
            "landscape its mask 4 allows, so it could never be born");
}

}  // namespace
