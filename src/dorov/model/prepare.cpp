#include <algorithm>
#include <cstddef>
#include <string>

#include "dorov/model/dynamics.h"

namespace dorov {

namespace {

bool AllowedCell(const World& world, const Ethnos& ethnos, unsigned column, unsigned row) {
  const Scenario& s = world.scenario;
  // A rectangle reaching past the grid simply has fewer candidate cells.
  if (column >= s.GridWidth || row >= s.GridHeight) return false;
  const unsigned landscape =
      world.grids.LandscapeMap[static_cast<std::size_t>(row) * s.GridWidth + column];
  if (landscape < 1 || landscape > 16) return false;
  return (ethnos.LandscapeMask >> (landscape - 1)) & 1u;
}

// The draw below only ends on an allowed cell, so make sure there is one.
void RequireBirthCell(const World& world, int e) {
  const Ethnos& ethnos = world.scenario.Ethnoses[e - 1];
  for (unsigned dy = 0; dy < ethnos.StartHeight; ++dy) {
    for (unsigned dx = 0; dx < ethnos.StartWidth; ++dx) {
      if (AllowedCell(world, ethnos, ethnos.StartColumn + dx, ethnos.StartRow + dy)) return;
    }
  }
  throw platform::Fatal(1, "ethnos " + std::to_string(e) +
                               ": its start rectangle holds no cell of an allowed landscape");
}

void ChooseBirthCell(World& world, RandomSource& random, int e) {
  const Ethnos& ethnos = world.scenario.Ethnoses[e - 1];
  unsigned column = 0, row = 0;
  do {
    column = ethnos.StartColumn + RandomBelow(random, ethnos.StartWidth);
    row = ethnos.StartRow + RandomBelow(random, ethnos.StartHeight);
  } while (!AllowedCell(world, ethnos, column, row));
  world.run[e].BirthColumn = static_cast<std::uint16_t>(column);
  world.run[e].BirthRow = static_cast<std::uint16_t>(row);
}

void BornAtOnce(World& world, int e) {
  EthnosRunState& state = world.run[e];
  state.BirthOffset = 0.0f;
  state.Unborn = false;
  world.grids.EthnosField[e][static_cast<std::size_t>(state.BirthRow) * world.scenario.GridWidth +
                             state.BirthColumn] = BirthIntensity;
}

// Each of ethnoses 1..3 drifts towards the midpoint of the other two birth cells.
void ComputeDrift(World& world) {
  const Real hx = world.scenario.GridStepX, hy = world.scenario.GridStepY;
  const Real c1 = world.run[1].BirthColumn, r1 = world.run[1].BirthRow;
  const Real c2 = world.run[2].BirthColumn, r2 = world.run[2].BirthRow;
  const Real c3 = world.run[3].BirthColumn, r3 = world.run[3].BirthRow;
  world.run[1].DriftX = ((c2 - c1) + (c3 - c1)) * 0.5f * hx;
  world.run[1].DriftY = ((r2 - r1) + (r3 - r1)) * 0.5f * hy;
  world.run[2].DriftX = ((c1 - c2) + (c3 - c2)) * 0.5f * hx;
  world.run[2].DriftY = ((r1 - r2) + (r3 - r2)) * 0.5f * hy;
  world.run[3].DriftX = ((c1 - c3) + (c2 - c3)) * 0.5f * hx;
  world.run[3].DriftY = ((r1 - r3) + (r2 - r3)) * 0.5f * hy;
  // A drift given on the command line holds in every experiment.
  const std::size_t drifting = std::min<std::size_t>(3, world.scenario.Ethnoses.size());
  for (std::size_t e = 1; e <= drifting; ++e) {
    const Ethnos& ethnos = world.scenario.Ethnoses[e - 1];
    if (ethnos.FixedDriftX) world.run[e].DriftX = *ethnos.FixedDriftX;
    if (ethnos.FixedDriftY) world.run[e].DriftY = *ethnos.FixedDriftY;
  }
}

}  // namespace

void PrepareExperiment(World& world, RandomSource& random) {
  const Scenario& s = world.scenario;
  const int n = s.EthnosCount();
  if (n < 1 || n > MaxEthnoses) {
    throw platform::Fatal(1, "the scenario must name 1 to " + std::to_string(MaxEthnoses) +
                                 " ethnoses, not " + std::to_string(n));
  }
  for (int e = 1; e <= n; ++e) RequireBirthCell(world, e);

  const std::size_t cells = static_cast<std::size_t>(s.GridWidth) * s.GridHeight;
  for (int e = 1; e <= n; ++e) world.grids.EthnosField[e].assign(cells, 0.0f);

  for (int e = 1; e <= n; ++e) ChooseBirthCell(world, random, e);

  const int first = 1 + RandomBelow(random, static_cast<std::uint16_t>(n));
  BornAtOnce(world, first);

  for (int e = 1; e <= n; ++e) {
    if (e == first) continue;
    const Real t = RandomUnit(random) * s.Ethnoses[e - 1].MaxBirthDelay;
    if (t <= ImmediateBirthLimit) {
      BornAtOnce(world, e);
    } else {
      world.run[e].BirthOffset = t;
      world.run[e].Unborn = true;
    }
  }

  ComputeDrift(world);
}

}  // namespace dorov
