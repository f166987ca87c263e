// quantities: what the fields say at a moment of the run: the ethnos that dominates a cell
// and the tension T of an ethnos.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dorov/model/world.h"

namespace dorov {

inline constexpr Real DominanceThreshold = 0.01f;

// The ethnos with the largest field strictly above DominanceThreshold at `cell`, the lowest
// number on ties; 0 when none, and for a cell beyond the fields (a city outside the grid).
std::uint16_t DominantEthnos(const World& world, std::size_t cell);
Real Tension(const World& world, std::uint16_t ethnos);  // T of one ethnos now

}  // namespace dorov
