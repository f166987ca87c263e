/*
 * Brings a World to the start of an experiment: empty fields, a birth cell for each ethnos, birth
 * times and drifts. Everything that can fail is checked first, so a returned Problem leaves the
 * world and the random source untouched. All draws come from one source in a fixed order, so
 * moving a draw changes what a given seed produces. Ethnoses are numbered from 1 in the run state
 * and the fields, but from 0 in the scenario's list.
 */
#include <algorithm>
#include <cstddef>
#include <string>

#include "dorov/model/dynamics.h"
#include "dorov/model/scenario.h"

namespace dorov {

namespace {

// The draw below only ends on an allowed cell, so make sure there is one.
base::Status RequireBirthCell(const World& world, int e) {
  if (AllowedStartCells(world, e) > 0) return {};
  return base::Problem{"ethnos " + std::to_string(e) +
                       ": its start rectangle holds no cell of an allowed landscape"};
}

// Draws cells of the start rectangle until one is allowed, so the number of draws depends on the
// map. It would not end without the check by RequireBirthCell.
void ChooseBirthCell(World& world, RandomSource& random, int e) {
  const Ethnos& ethnos = world.scenario.Ethnoses[e - 1];
  unsigned column = 0, row = 0;
  do {
    column = ethnos.StartColumn + RandomBelow(random, ethnos.StartWidth);
    row = ethnos.StartRow + RandomBelow(random, ethnos.StartHeight);
  } while (!AllowedBirthCell(world, ethnos, column, row));
  world.run[e].BirthColumn = static_cast<std::uint16_t>(column);
  world.run[e].BirthRow = static_cast<std::uint16_t>(row);
}

// Needs the birth cell chosen and the field already cleared, as it writes a single cell.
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
  // With columns 10, 20 and 40 the first gets (10 + 30) * 0.5 = 20 cells, the way from 10 to the
  // midpoint 30, times the cell width.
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
    // Each axis is replaced on its own, after the computed drift, which would otherwise overwrite
    // it.
    if (ethnos.FixedDriftX) world.run[e].DriftX = *ethnos.FixedDriftX;
    if (ethnos.FixedDriftY) world.run[e].DriftY = *ethnos.FixedDriftY;
  }
}

}  // namespace

base::Status PrepareExperiment(World& world, RandomSource& random) {
  const Scenario& s = world.scenario;
  const int n = s.EthnosCount();
  if (n < 1 || n > MaxEthnoses) {
    return base::Problem{"the scenario must name 1 to " + std::to_string(MaxEthnoses) +
                         " ethnoses, not " + std::to_string(n)};
  }
  for (int e = 1; e <= n; ++e) {
    if (base::Status found = RequireBirthCell(world, e); !found) return found;
  }

  const std::size_t cells = static_cast<std::size_t>(s.GridWidth) * s.GridHeight;
  // Also wipes what an earlier experiment left in the field.
  for (int e = 1; e <= n; ++e) world.grids.EthnosField[e].assign(cells, 0.0f);

  for (int e = 1; e <= n; ++e) ChooseBirthCell(world, random, e);

  // One ethnos is always born at once, so no experiment starts empty.
  const int first = 1 + RandomBelow(random, static_cast<std::uint16_t>(n));
  BornAtOnce(world, first);

  for (int e = 1; e <= n; ++e) {
    // No delay is drawn for the first one; a draw here would shift all later ones.
    if (e == first) continue;
    const Real t = RandomUnit(random) * s.Ethnoses[e - 1].MaxBirthDelay;
    if (t <= ImmediateBirthLimit) {
      BornAtOnce(world, e);
    } else {
      world.run[e].BirthOffset = t;
      world.run[e].Unborn = true;
    }
  }

  // Comes last because it reads the birth cells.
  ComputeDrift(world);
  return {};
}

}  // namespace dorov
