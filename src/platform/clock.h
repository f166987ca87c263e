// clock: the machine's clock as the seed of an unseeded experiment.
#pragma once

#include <cstdint>

namespace platform {

// Nanoseconds of the system clock: a different value on every call that matters.
std::uint64_t ClockSeed();

}  // namespace platform
