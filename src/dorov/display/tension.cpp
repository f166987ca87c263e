// The drive energy tension of each ethnos and its dots on the plot right of the map.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dorov/display/display.h"
#include "dorov/display/surface_view.h"
#include "dorov/model/real.h"

namespace dorov {
namespace {

constexpr Real PixelsPerYear = 0.1f;
constexpr int StartYearOffset = 10;

}  // namespace

Real Tension(const World& world, std::uint16_t ethnos) {
  const Scenario& scenario = world.scenario;
  if (ethnos < 1 || ethnos > MaxEthnoses) return 0.0f;
  const std::vector<Real>& field = world.grids.EthnosField[ethnos];
  const std::size_t width = scenario.GridWidth;
  const std::size_t height = scenario.GridHeight;
  if (field.size() < width * height) return 0.0f;
  // Column by column: the order of the additions decides the last bits of the sum.
  Real sum = 0.0f;
  for (std::size_t c = 0; c < width; ++c)
    for (std::size_t r = 0; r < height; ++r) {
      const Real f = field[r * width + c];
      sum = f * f * scenario.GridStepX * scenario.GridStepY + sum;
    }
  return std::sqrt(sum);
}

void PlotTension(sgraph::Screen& screen, const World& world, Real year) {
  const Scenario& scenario = world.scenario;
  const std::uint16_t count = std::min<std::uint16_t>(scenario.EthnosCount(), MaxEthnoses);
  const int x = scenario.MapRight + StartYearOffset +
                SaturatingTruncate<std::int16_t>((year - scenario.StartYear) * PixelsPerYear);
  SurfaceView view(screen);
  for (std::uint16_t e = 1; e <= count; ++e) {
    const Real tension = Tension(world, e);
    // A broken field has no tension to show; a dot on the axis would claim zero.
    if (std::isnan(tension)) continue;
    const int y = scenario.MapBottom - SaturatingTruncate<std::int16_t>(tension * TensionScale);
    view.FillBox3(x, y, static_cast<std::uint8_t>(ShadeColour(5, e)));
  }
}

}  // namespace dorov
