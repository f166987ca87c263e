// What the display and the results read off the fields: who dominates a cell and how
// much drive energy (tension) an ethnos holds.
#include "dorov/model/quantities.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace dorov {

std::uint16_t DominantEthnos(const World& world, std::size_t cell) {
  Real best = DominanceThreshold;
  std::uint16_t result = 0;
  const std::uint16_t count = std::min<std::uint16_t>(world.scenario.EthnosCount(), MaxEthnoses);
  for (std::uint16_t e = 1; e <= count; ++e) {
    const std::vector<Real>& field = world.grids.EthnosField[e];
    // A city outside the grid names no cell of the field: nobody dominates it.
    if (cell >= field.size()) continue;
    if (field[cell] > best) {
      best = field[cell];
      result = e;
    }
  }
  return result;
}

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

}  // namespace dorov
