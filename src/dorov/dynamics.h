// dynamics: the random initial state of an experiment and the yearly advance of every
// ethnos field, by the explicit (quick) or the semi-implicit (precise) scheme.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dorov/world.h"
#include "platform/platform.h"

namespace dorov {

inline constexpr Real ImmediateBirthLimit = 1.0f;

// The caller seeds `random` (from the clock, or from --seed and the experiment number)
// right before the call.
void PrepareExperiment(World& world, platform::RandomSource& random);

// Per-experiment constants and scratch space of the steps; filled by PrepareStepper after
// PrepareExperiment, so that a step neither allocates nor recomputes them.
struct FieldStepper;  // defined in this header by the dynamics implementation

void PrepareStepper(const World& world, FieldStepper& stepper);
// Advance field e (1..EthnosCount) by one year in place.
void StepQuick(World& world, FieldStepper& stepper, std::uint16_t e, Real yearMinusOffset);
void StepPrecise(World& world, FieldStepper& stepper, std::uint16_t e);

}  // namespace dorov
