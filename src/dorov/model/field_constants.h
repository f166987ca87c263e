// field_constants: the constants of the field equation, shared by the steps and their
// row kernels.
#pragma once

#include "dorov/model/world.h"

namespace dorov {

// Constants of the field equation.
inline constexpr Real CommunicationScale = 3e-6f;
inline constexpr Real LandscapeScale = 0.1f;
inline constexpr Real ForeignWeight = 10.0f;
inline constexpr Real SelfWeight = 0.1f;
inline constexpr Real DriftScale = 0.0005f;
inline constexpr Real AgeWidth = 5e-6f;
inline constexpr Real PeakAge = 300.0f;
inline constexpr Real DecayRate = 0.05f;
inline constexpr Real ZeroFloor = 1e-10f;

}  // namespace dorov
