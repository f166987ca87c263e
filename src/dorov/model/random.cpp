// xoshiro256** seeded through SplitMix64: the same seed and experiment number give the same
// experiment on every machine.
#include "dorov/model/random.h"

#include <bit>

namespace dorov {

namespace {

// SplitMix64: spreads an arbitrary 64-bit value over the whole state space.
std::uint64_t SplitMix64(std::uint64_t& x) {
  x += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = x;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void FillState(RandomSource& random, std::uint64_t mixer) {
  for (auto& word : random.state) word = SplitMix64(mixer);
  // xoshiro must not start from the all-zero state.
  if ((random.state[0] | random.state[1] | random.state[2] | random.state[3]) == 0) {
    random.state[0] = 1;
  }
}

// xoshiro256**
std::uint64_t NextWord(RandomSource& random) {
  auto& s = random.state;
  const std::uint64_t result = std::rotl(s[1] * 5, 7) * 9;
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = std::rotl(s[3], 45);
  return result;
}

}  // namespace

void RandomizeFromClock(RandomSource& random, std::uint64_t clockSeed) {
  // The previous state enters too, so two seedings within one clock tick still differ.
  std::uint64_t mixer = clockSeed ^ NextWord(random);
  FillState(random, SplitMix64(mixer));
}

void RandomizeFromSeed(RandomSource& random, std::uint64_t seed, std::uint64_t experiment) {
  std::uint64_t seedMixer = seed;
  std::uint64_t experimentMixer = experiment ^ 0x6A09E667F3BCC909ull;
  FillState(random, SplitMix64(seedMixer) ^ SplitMix64(experimentMixer));
}

std::uint16_t RandomBelow(RandomSource& random, std::uint16_t bound) {
  if (bound <= 1) return 0;
  // Reject the top partial block of 32-bit values so that every result is equally likely.
  const std::uint32_t limit = 0xFFFFFFFFu - (0xFFFFFFFFu % bound + 1) % bound;
  for (;;) {
    const auto value = static_cast<std::uint32_t>(NextWord(random) >> 32);
    if (value <= limit) return static_cast<std::uint16_t>(value % bound);
  }
}

float RandomUnit(RandomSource& random) {
  return static_cast<float>(NextWord(random) >> 40) * 0x1p-24f;
}

}  // namespace dorov
