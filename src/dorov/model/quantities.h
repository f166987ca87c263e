// quantities: what the fields say at a moment of the run: the ethnos that dominates a cell
// and the tension T of an ethnos.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dorov/model/dynamics.h"
#include "dorov/model/runlog.h"
#include "dorov/model/world.h"

namespace dorov {

inline constexpr Real DominanceThreshold = 0.01f;

// The ethnos with the largest field strictly above DominanceThreshold at `cell`, the lowest
// number on ties; 0 when none, and for a cell beyond the fields (a city outside the grid).
std::uint16_t DominantEthnos(const World& world, std::size_t cell);
Real Tension(const World& world, std::uint16_t ethnos);  // T of one ethnos now
// Tension of ethnoses 1..EthnosCount() at once, each equal bit for bit to Tension's; the
// other entries 0.
void Tensions(const World& world, std::array<Real, MaxEthnoses + 1>& tension);
// The same on instruction set `path` where the machine has it (VectorPathAvailable), for
// tests and benchmarks of each: sse2 adds the fields in scalar lanes, the others hold them in
// vector lanes (avx512 as avx2).
void Tensions(const World& world, std::array<Real, MaxEthnoses + 1>& tension, VectorPath path);
// For ethnoses 1..EthnosCount(), low <= Tensions' value <= high, found without its fixed
// order of the additions and so in a fraction of its time; both NaN where they cannot be
// found so (a field with a NaN or an infinity, a sum that is not positive or too large,
// a processor without the wide sums). The other entries 0.
void TensionBounds(const World& world, std::array<Real, MaxEthnoses + 1>& low,
                   std::array<Real, MaxEthnoses + 1>& high);

// The holders of every city at `year`, as the run's state leaves them after that year's
// steps and births, added to `watch`.
void WatchCities(const World& world, Real year, CityWatch& watch);

}  // namespace dorov
