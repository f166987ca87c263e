// clock: the machine's clock as the seed of an unseeded experiment, and the time a run took.
#pragma once

#include <cstdint>

namespace platform {

// Nanoseconds of the system clock: a different value on every call that matters.
std::uint64_t ClockSeed();

// Processor time the process has used so far, every thread's, user and system, in seconds.
double ProcessCpuSeconds();

}  // namespace platform
