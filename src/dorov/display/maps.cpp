/*
 * Reads per-cell classes back from a picture already painted on the surface: a grid cell gets the
 * number whose colours cover most of its pixels. Two 256-entry tables turn a colour index into a
 * communication class or a landscape number, and one shared vote, MajorityOfCell, serves both.
 * AllocateGrids must size the arrays before either Build function writes to them.
 * DrawLandscapeLegend stores the colours it samples from the picture in the scenario, and the
 * landscape table is made from those, so it has to run before BuildLandscapeMap for them to count.
 */
#include "dorov/display/maps.h"

#include <algorithm>
#include <array>

namespace dorov {
namespace {

constexpr int MapLeft = MapOriginX;
constexpr int MapTop = MapOriginY;
constexpr std::uint16_t MaxClasses = 24;
constexpr std::uint16_t TitleColour = 235;

std::size_t CellCount(const Scenario& scenario) {
  return static_cast<std::size_t>(scenario.GridWidth) * scenario.GridHeight;
}

std::uint16_t ClassCount(const Scenario& scenario) {
  // Both ends count, so first 40 and last 47 give 8 classes, while a range of 30 colours is cut to
  // 24.
  const auto range =
      static_cast<std::uint16_t>(scenario.ClassColourLast - scenario.ClassColourFirst + 1);
  return range < MaxClasses ? range : MaxClasses;
}

// Class of every colour index: 1..n for first + 1 .. first + n, 0 for a colour not counted.
std::array<std::uint8_t, 256> ClassOfColour(const Scenario& scenario) {
  std::array<std::uint8_t, 256> classOf{};
  const std::uint16_t n = ClassCount(scenario);
  for (unsigned colour = 0; colour < classOf.size(); ++colour) {
    // A colour below the first wraps to a large 16-bit value and fails k <= n, so it needs no test
    // of its own. With first 40, colour 38 becomes 65534 and is left at 0, while colour 42 becomes
    // class 2.
    const auto k = static_cast<std::uint16_t>(colour - scenario.ClassColourFirst);
    if (k >= 1 && k <= n) classOf[colour] = static_cast<std::uint8_t>(k);
  }
  return classOf;
}

// Landscape of every colour index: the lowest-numbered landscape of that colour, or 0.
std::array<std::uint8_t, 256> LandscapeOfColour(const Scenario& scenario) {
  std::array<std::uint8_t, 256> landscapeOf{};
  // Runs downwards so that the lowest number is written last and wins when two landscapes share a
  // colour.
  for (std::size_t k = scenario.Landscapes.size(); k >= 1; --k) {
    const std::uint16_t colour = scenario.Landscapes[k - 1].Colour;
    if (colour < landscapeOf.size()) landscapeOf[colour] = static_cast<std::uint8_t>(k);
  }
  return landscapeOf;
}

// The number 1..count that covers most pixels of cell (i, j) by `numberOf`; ties go to
// the lower number and a cell with nothing counted gets 1.
std::uint16_t MajorityOfCell(const sgraph::Screen& screen, const Scenario& scenario,
                             std::uint16_t i, std::uint16_t j,
                             const std::array<std::uint8_t, 256>& numberOf, std::size_t count) {
  // Numbers are stored as bytes and index 256 counters, so 255 is the highest that can be counted.
  count = std::min<std::size_t>(count, 255);
  // Only the entries 0..count are used, so only they are cleared.
  std::array<std::uint32_t, 256> counts;
  std::fill_n(counts.begin(), count + 1, 0u);
  const int left = MapLeft + i * scenario.CellWidth;
  const int top = MapTop + j * scenario.CellHeight;
  for (int px = 0; px < scenario.CellWidth; ++px) {
    for (int py = 0; py < scenario.CellHeight; ++py) {
      const std::uint16_t colour = sgraph::GetPixel(screen, left + px, top + py);
      const std::uint8_t number = numberOf[colour & 0xFF];
      if (number >= 1 && number <= count) ++counts[number];
    }
  }
  // Starting at 1 and replacing only on a strictly larger count gives the tie rule: with 5 pixels
  // each for 2 and 3, 2 stays. With count 0 the loop does not run and 1 is returned.
  std::size_t best = 1;
  for (std::size_t k = 2; k <= count; ++k) {
    if (counts[k] > counts[best]) best = k;
  }
  return static_cast<std::uint16_t>(best);
}

void ClearTitleStrip(sgraph::Screen& screen, const Scenario& scenario) {
  sgraph::FillBox(screen, MapLeft, 0, scenario.MapRight, 20, 0);
}

}  // namespace

void AllocateGrids(World& world) {
  const std::size_t cells = CellCount(world.scenario);
  // Ethnos numbers start at 1, so slot 0 gets no cells. Since assign overwrites, a second call
  // sets the grids back to zero.
  for (int e = 1; e <= world.scenario.EthnosCount() && e <= MaxEthnoses; ++e) {
    world.grids.EthnosField[e].assign(cells, 0.0f);
  }
  world.grids.LandscapeMap.assign(cells, 0);
  world.grids.CommunicationMap.assign(cells, 0);
}

void ReleaseGrids(World& world) {
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  for (std::vector<Real>& field : world.grids.EthnosField) std::vector<Real>().swap(field);
  std::vector<std::uint8_t>().swap(world.grids.LandscapeMap);
  std::vector<std::uint8_t>().swap(world.grids.CommunicationMap);
}

std::uint16_t CommunicationClassOfCell(const sgraph::Screen& screen, const Scenario& scenario,
                                       std::uint16_t i, std::uint16_t j) {
  // The table is rebuilt on every call, which suits single cells; the Build function makes it once
  // for the whole grid.
  return MajorityOfCell(screen, scenario, i, j, ClassOfColour(scenario), ClassCount(scenario));
}

void BuildCommunicationMap(sgraph::Screen& screen, const fonts::BitmapFont& font, World& world) {
  const Scenario& s = world.scenario;
  ClearTitleStrip(screen, s);
  fonts::DrawTextCentred(screen, font, MapLeft, s.MapRight, s.texts.CommunicationMapTitle,
                         TitleColour, 0);
  const std::array<std::uint8_t, 256> classOf = ClassOfColour(s);
  const std::uint16_t n = ClassCount(s);
  for (std::uint16_t j = 0; j < s.GridHeight; ++j) {
    for (std::uint16_t i = 0; i < s.GridWidth; ++i) {
      // Cells are stored row by row: in a grid 50 wide, column 3 of row 2 is entry 103.
      world.grids.CommunicationMap[static_cast<std::size_t>(j) * s.GridWidth + i] =
          static_cast<std::uint8_t>(MajorityOfCell(screen, s, i, j, classOf, n));
    }
  }
}

void DrawLandscapeLegend(sgraph::Screen& screen, const fonts::BitmapFont& font, World& world) {
  Scenario& s = world.scenario;
  for (std::size_t k = 1; k <= s.Landscapes.size(); ++k) {
    Landscape& landscape = s.Landscapes[k - 1];
    // The first pass already sets the colour of landscape 1, which the names below are written in.
    // The frame and title are drawn only after all the samples have been read.
    landscape.Colour =
        sgraph::GetPixel(screen, landscape.SampleX + MapLeft, landscape.SampleY + MapTop);
    const int column = static_cast<int>((k - 1) / 5);
    const int line = static_cast<int>((k - 1) % 5);
    const int x = 80 + 150 * column;
    const int y = s.MapBottom + 7 + 12 * line;
    sgraph::FillBox(screen, x, y + 5, x + 20, y + 12, landscape.Colour);
    fonts::DrawText(screen, font, x + 30, y, landscape.Name, s.Landscapes[0].Colour);
  }
  if (s.Landscapes.empty()) return;  // a scenario without landscapes is refused when read
  const std::uint16_t colour = s.Landscapes[0].Colour;
  fonts::DrawText(screen, font, 0, s.MapBottom + 10, s.texts.LandscapesHeader, colour);
  DrawMapFrame(screen, s, colour);
  fonts::DrawTextCentred(screen, font, MapLeft, s.MapRight, s.texts.LandscapeMapTitle, colour, 0);
}

std::uint16_t LandscapeOfCell(const sgraph::Screen& screen, const Scenario& scenario,
                              std::uint16_t i, std::uint16_t j) {
  return MajorityOfCell(screen, scenario, i, j, LandscapeOfColour(scenario),
                        scenario.Landscapes.size());
}

void BuildLandscapeMap(sgraph::Screen& screen, const fonts::BitmapFont& font, World& world) {
  const Scenario& s = world.scenario;
  ClearTitleStrip(screen, s);
  fonts::DrawTextCentred(screen, font, MapLeft, s.MapRight, s.texts.LandscapeMapTitle, TitleColour,
                         0);
  const std::array<std::uint8_t, 256> landscapeOf = LandscapeOfColour(s);
  for (std::uint16_t j = 0; j < s.GridHeight; ++j) {
    for (std::uint16_t i = 0; i < s.GridWidth; ++i) {
      world.grids.LandscapeMap[static_cast<std::size_t>(j) * s.GridWidth + i] =
          static_cast<std::uint8_t>(
              MajorityOfCell(screen, s, i, j, landscapeOf, s.Landscapes.size()));
    }
  }
}

void DrawMapFrame(sgraph::Screen& screen, const Scenario& scenario, std::uint16_t colour) {
  const int right = scenario.MapRight;
  const int bottom = scenario.MapBottom;
  // The left and top bars stand at fixed coordinates; only the right and bottom ones follow the
  // scenario. The top bar starts at column 39, just after the left bar, and row 21 lies below the
  // strip cleared for titles.
  sgraph::FillBox(screen, 36, 21, 38, bottom + 4, colour);
  sgraph::FillBox(screen, 39, 21, right + 4, 23, colour);
  sgraph::FillBox(screen, 38, bottom + 2, right + 4, bottom + 4, colour);
  sgraph::FillBox(screen, right + 2, 24, right + 4, bottom + 1, colour);
}

}  // namespace dorov
