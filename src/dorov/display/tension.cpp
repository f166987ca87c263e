// The dots of the drive energy tension of each ethnos on the plot right of the map.
#include <algorithm>
#include <array>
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

// The row of a tension's dot.
int DotRow(const Scenario& scenario, Real tension) {
  return scenario.MapBottom - SaturatingTruncate<std::int16_t>(tension * TensionScale);
}

}  // namespace

void PlottedTensions(const World& world, std::array<Real, MaxEthnoses + 1>& tensions) {
  const Scenario& scenario = world.scenario;
  std::array<Real, MaxEthnoses + 1> low, high;
  TensionBounds(world, low, high);
  tensions = low;
  std::array<std::uint16_t, MaxEthnoses> open{};
  int count = 0;
  for (std::uint16_t e = 1; e <= std::min<std::uint16_t>(scenario.EthnosCount(), MaxEthnoses); ++e)
    // Rows follow the tensions' order, so one row for both bounds is the row between them.
    if (std::isnan(low[e]) || std::isnan(high[e]) ||
        DotRow(scenario, low[e]) != DotRow(scenario, high[e]))
      open[count++] = e;
  if (count == 1) {
    tensions[open[0]] = Tension(world, open[0]);
  } else if (count > 1) {
    std::array<Real, MaxEthnoses + 1> exact;
    Tensions(world, exact);
    for (int k = 0; k < count; ++k) tensions[open[k]] = exact[open[k]];
  }
}

void PlotTension(sgraph::Screen& screen, const World& world, Real year) {
  std::array<Real, MaxEthnoses + 1> tensions;
  Tensions(world, tensions);
  PlotTension(screen, world, year, tensions);
}

void PlotTension(sgraph::Screen& screen, const World& world, Real year,
                 const std::array<Real, MaxEthnoses + 1>& tensions) {
  const Scenario& scenario = world.scenario;
  const std::uint16_t count = std::min<std::uint16_t>(scenario.EthnosCount(), MaxEthnoses);
  const int x = scenario.MapRight + StartYearOffset +
                SaturatingTruncate<std::int16_t>((year - scenario.StartYear) * PixelsPerYear);
  SurfaceView view(screen);
  for (std::uint16_t e = 1; e <= count; ++e) {
    const Real tension = tensions[e];
    // A broken field has no tension to show; a dot on the axis would claim zero.
    if (std::isnan(tension)) continue;
    const int y = DotRow(scenario, tension);
    view.FillBox3(x, y, static_cast<std::uint8_t>(ShadeColour(5, e)));
  }
}

}  // namespace dorov
