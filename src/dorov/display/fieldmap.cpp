// The colour scale of the ethnoses, the field map painted over the map picture and the
// colour boxes of the city panel.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "dorov/display/display.h"
#include "dorov/display/surface_view.h"

namespace dorov {
namespace {

constexpr Real PresenceLevel = 0.001f;
constexpr Real RaiseFactor = 1.1f;
constexpr Real DampFactor = 0.91f;
constexpr Real ShadesPerUnit = 18.0f;
constexpr Real DrawingLevel = 0.1f;
constexpr Real LandscapeLevel = 0.05f;
constexpr std::uint16_t CityMarkerColour = 200;
constexpr std::uint16_t WhiteShade = 18;
constexpr Real WhiteLevel = 18.0f;

constexpr std::uint16_t CubeIndex(int r, int g, int b) {
  return static_cast<std::uint16_t>(36 * r + 6 * g + b);
}

// The palette index of shade s of family f (1..6), s below WhiteShade.
constexpr std::uint16_t FamilyShade(int family, int s) {
  if (s <= 5) {
    const int p = 2 + (2 * s) / 3;
    switch (family) {
      case 1:
        return CubeIndex(0, 0, p);
      case 2:
        return CubeIndex(p, 0, 0);
      case 3:
        return CubeIndex(0, p, 0);
      case 4:
        return CubeIndex(0, p, p);
      case 5:
        return CubeIndex(p, 0, p);
      default:
        return CubeIndex(p, p, 0);
    }
  }
  if (s <= 11) {
    const int m = s - 6;
    switch (family) {
      case 1:
        return CubeIndex(0, m, 5);
      case 2:
        return CubeIndex(5, 0, m);
      case 3:
        return CubeIndex(m, 5, 0);
      case 4:
        return CubeIndex(0, 5 - m, 5);
      case 5:
        return CubeIndex(5, 0, 5 - m);
      default:
        return CubeIndex(5 - m, 5, 0);
    }
  }
  const int w = s - 12;
  switch (family) {
    case 1:
      return CubeIndex(w, 5, 5);
    case 2:
      return CubeIndex(5, w, 5);
    case 3:
      return CubeIndex(5, 5, w);
    case 4:
      return CubeIndex(w, w, 5);
    case 5:
      return CubeIndex(5, w, w);
    default:
      return CubeIndex(w, 5, w);
  }
}

constexpr std::uint16_t WhiteColour = CubeIndex(5, 5, 5);

// Shades 0..17 of every family, then white, so a pixel's colour is one lookup.
using FamilyShades = std::array<std::uint8_t, WhiteShade + 1>;
constexpr std::array<FamilyShades, 6> ShadeTable = [] {
  std::array<FamilyShades, 6> table{};
  for (int f = 1; f <= 6; ++f) {
    for (int s = 0; s < WhiteShade; ++s)
      table[f - 1][s] = static_cast<std::uint8_t>(FamilyShade(f, s));
    table[f - 1][WhiteShade] = static_cast<std::uint8_t>(WhiteColour);
  }
  return table;
}();

constexpr int FamilyOf(std::uint16_t ethnos) {
  return (static_cast<std::uint16_t>(ethnos - 1) % 6) + 1;
}

// A neighbour's value relative to the cell's own, then in shades.
Real SharpenAndScale(Real value, Real own) {
  if (value > own) {
    value = value * RaiseFactor;
  } else if (value < own) {
    value = value * DampFactor;
  }
  return value * ShadesPerUnit;
}

struct CellLeader {
  std::uint16_t leader = 0;
  Real best = -1.0f;
  bool contested = false;
};

CellLeader LeaderOfCell(const Grids& grids, std::uint16_t ethnosCount, std::size_t cell) {
  CellLeader result;
  for (std::uint16_t e = 1; e <= ethnosCount; ++e) {
    const Real v = grids.EthnosField[e][cell];
    if (!result.contested && v > PresenceLevel && result.best > PresenceLevel)
      result.contested = true;
    if (v > result.best) {
      result.best = v;
      result.leader = e;
    }
  }
  return result;
}

std::uint16_t LandscapeColourOfCell(const Scenario& scenario, std::uint8_t landscape) {
  // Cells always hold a landscape number once the map is built; a grid that was never
  // classified shows black instead of reading past the table.
  if (landscape < 1 || landscape > scenario.Landscapes.size()) return 0;
  return scenario.Landscapes[landscape - 1].Colour;
}

struct GridShape {
  std::uint16_t width = 0, height = 0;
  std::uint16_t ethnosCount = 0;
};

bool FieldsCoverGrid(const World& world, const GridShape& shape) {
  const std::size_t cells = static_cast<std::size_t>(shape.width) * shape.height;
  if (world.grids.LandscapeMap.size() < cells) return false;
  for (std::uint16_t e = 1; e <= shape.ethnosCount; ++e)
    if (world.grids.EthnosField[e].size() < cells) return false;
  return true;
}

void DrawCell(SurfaceView& view, const World& world, const GridShape& shape, std::uint16_t c,
              std::uint16_t r) {
  const std::size_t i = static_cast<std::size_t>(r) * shape.width + c;
  const CellLeader lead = LeaderOfCell(world.grids, shape.ethnosCount, i);
  if (lead.leader == 0 || lead.best <= PresenceLevel) return;

  const std::vector<Real>& field = world.grids.EthnosField[lead.leader];
  const Real best = lead.best;
  const Real q1 = SharpenAndScale(c == 0 ? best : field[i - 1], best);
  const Real q2 = SharpenAndScale(r == 0 ? best : field[i - shape.width], best);
  const Real q3 = SharpenAndScale(best, best);
  const Real q4 = SharpenAndScale(r + 1 == shape.height ? best : field[i + shape.width], best);
  const Real q5 = SharpenAndScale(c + 1 == shape.width ? best : field[i + 1], best);
  if (!(q1 > DrawingLevel || q2 > DrawingLevel || q3 > DrawingLevel || q4 > DrawingLevel ||
        q5 > DrawingLevel))
    return;

  // Parabolas through the neighbours' values, whose centres lie 5 pixels away.
  const Real a = (q1 - 2.0f * q3 + q5) / 50.0f;
  const Real b = (q5 - q1) / 10.0f;
  const Real d = (q2 - 2.0f * q3 + q4) / 50.0f;
  const Real e = (q4 - q2) / 10.0f;
  std::array<Real, 5> horizontal{}, halfVertical{};
  for (int k = 0; k < 5; ++k) {
    const Real t = static_cast<Real>(k - 2);
    horizontal[k] = a * (t * t) + b * t + q3;
    halfVertical[k] = (d * (t * t) + e * t + q3) / 2.0f;
  }

  const FamilyShades& family = ShadeTable
      [FamilyOf(lead.contested ? static_cast<std::uint16_t>(lead.leader + 3) : lead.leader) - 1];
  const auto landscape = static_cast<std::uint8_t>(
      LandscapeColourOfCell(world.scenario, world.grids.LandscapeMap[i]) & 0xFF);
  const int cx = 42 + c * world.scenario.CellWidth;
  const int cy = 27 + r * world.scenario.CellHeight;
  // Shades from 18 up are all white, so clamping there keeps the truncation in range and
  // gives the colour of the full 16-bit shade; NaN clamps to 0 and fails the landscape test.
  std::array<Real, 25> smoothed, clamped;  // row by row
  for (int u = 0; u < 5; ++u)
    for (int t = 0; t < 5; ++t) smoothed[u * 5 + t] = horizontal[t] + halfVertical[u];
  for (int k = 0; k < 25; ++k) {
    const Real low = smoothed[k] > 0.0f ? smoothed[k] : 0.0f;
    clamped[k] = low < WhiteLevel ? low : WhiteLevel;
  }
  std::array<std::uint8_t, 25> block;
  for (int k = 0; k < 25; ++k)
    block[k] = smoothed[k] >= LandscapeLevel ? family[static_cast<int>(clamped[k])] : landscape;
  view.PutBlock5(cx - 2, cy - 2, block);
}

void DrawCityMarkers(sgraph::Screen& screen, const Scenario& scenario) {
  for (const City& city : scenario.Cities) {
    const int x = 42 + scenario.CellWidth * city.Column;
    const int y = 27 + scenario.CellHeight * city.Row;
    sgraph::FillBox(screen, x - 2, y - 2, x + 2, y + 2, CityMarkerColour);
  }
}

}  // namespace

std::uint16_t ShadeColour(std::uint16_t shade, std::uint16_t ethnos) {
  if (shade >= WhiteShade) return WhiteColour;
  return FamilyShade(FamilyOf(ethnos), shade);
}

void DrawFieldMap(sgraph::Screen& screen, const World& world) {
  const Scenario& scenario = world.scenario;
  const GridShape shape{scenario.GridWidth, scenario.GridHeight,
                        std::min<std::uint16_t>(scenario.EthnosCount(), MaxEthnoses)};
  if (shape.ethnosCount > 0 && FieldsCoverGrid(world, shape)) {
    SurfaceView view(screen);
    for (std::uint16_t c = 0; c < shape.width; ++c)
      for (std::uint16_t r = 0; r < shape.height; ++r) DrawCell(view, world, shape, c, r);
  }
  DrawCityMarkers(screen, scenario);
  DrawCityBoxes(screen, world);
}

void DrawCityBoxes(sgraph::Screen& screen, const World& world) {
  const Scenario& scenario = world.scenario;
  const int top = world.CityListTop;
  const int last = std::min(top + 14, static_cast<int>(scenario.CityCount()));
  const int right = scenario.MapRight;
  for (int k = std::max(top, 1); k <= last; ++k) {
    const City& city = scenario.Cities[k - 1];
    const std::size_t cell = static_cast<std::size_t>(city.Row) * scenario.GridWidth + city.Column;
    const std::uint16_t d = DominantEthnos(world, cell);
    const int y = 111 + 11 * (k - top);
    sgraph::FillBox(screen, right + 15, y + 3, right + 30, y + 7, d != 0 ? ShadeColour(5, d) : 0);
  }
}

}  // namespace dorov
