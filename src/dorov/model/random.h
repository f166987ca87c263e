// random: the random source of the initial state: xoshiro256**, seeded from the clock or
// from (seed, experiment) so that a seeded batch repeats byte for byte.
#pragma once

#include <array>
#include <cstdint>

namespace dorov {

struct RandomSource {
  std::array<std::uint64_t, 4> state{1, 2, 3, 4};
};
// `clockSeed` comes from the machine's clock; the previous state is mixed in as well.
void RandomizeFromClock(RandomSource& random, std::uint64_t clockSeed);
// Experiment `experiment` of a batch seeded with `seed`: the same pair always gives the
// same sequence.
void RandomizeFromSeed(RandomSource& random, std::uint64_t seed, std::uint64_t experiment);
std::uint16_t RandomBelow(RandomSource& random, std::uint16_t bound);  // uniform in [0, bound)
float RandomUnit(RandomSource& random);                                // uniform in [0, 1)

}  // namespace dorov
