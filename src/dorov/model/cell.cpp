// The cell operations, written exactly as the scheme states them; the steps' fast paths
// are checked against these.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "dorov/model/dynamics.h"

namespace dorov {

// Landscapes count from 1 and index Coefficient directly, while ethnos e sits at Ethnoses[e - 1].
// Landscape 0 or an index out of range gives nullopt, which GrowthAt turns into 0.
std::optional<Real> GrowthCoefficient(const Scenario& s, int e, unsigned landscape) {
  if (landscape < 1 || landscape > s.LandscapeCount() || landscape > MaxLandscapes || e < 1 ||
      e > s.EthnosCount())
    return std::nullopt;
  return LandscapeScale * s.Ethnoses[e - 1].Coefficient[landscape];
}

Real DiffusionOfClass(const Scenario& s, unsigned communicationClass) {
  return (static_cast<Real>(communicationClass) * s.ClassValueStep + s.ClassValueFirst) *
         CommunicationScale;
}

// Nothing checks bounds, so (x, y) must be an interior cell. Where the landscape has no
// coefficient, g keeps the caller's value, so set it beforehand.
void StencilInputs(const World& world, int x, int y, int e, Stencil& D, Real& g) {
  const Scenario& s = world.scenario;
  for (int k = 0; k < 5; ++k) {
    const std::size_t cell =
        static_cast<std::size_t>(y + StencilDy[k]) * s.GridWidth + (x + StencilDx[k]);
    D[k] = DiffusionOfClass(s, world.grids.CommunicationMap[cell]);
  }
  const unsigned landscape =
      world.grids.LandscapeMap[static_cast<std::size_t>(y) * s.GridWidth + x];
  if (const std::optional<Real> growth = GrowthCoefficient(s, e, landscape)) g = *growth;
}

// The potential is linear in x and y, so its slope is the same everywhere up to rounding. Ethnoses
// above 3 get zeros, matching the shared group 0 of DriftGroup.
Stencil DriftPotential(const World& world, int x, int y, int e) {
  Stencil S{};
  if (e < 1 || e > 3) return S;
  const Real hx = world.scenario.GridStepX, hy = world.scenario.GridStepY;
  const Real driftX = world.run[e].DriftX, driftY = world.run[e].DriftY;
  for (int k = 0; k < 5; ++k) {
    const Real xk = static_cast<Real>(x + StencilDx[k]);
    const Real yk = static_cast<Real>(y + StencilDy[k]);
    S[k] = -DriftScale * (driftX * xk * hx + driftY * yk * hy);
  }
  return S;
}

Real ExplicitCellUpdate(const Stencil& u, const Stencil& D, const Stencil& S, Real c, Real d,
                        Real hx, Real hy) {
  const Real uC = u[StencilCentre];
  // Every term reads the old u, so the order in which cells are updated cannot matter.
  return uC + TimeStep * ((DiffXX(S, hx) + DiffYY(S, hy) + c - d) * uC +
                          (DiffX(D, hx) + DiffX(S, hx)) * DiffX(u, hx) +
                          (DiffXX(u, hx) + DiffYY(u, hy)) * D[StencilCentre] +
                          (DiffY(D, hy) + DiffY(S, hy)) * DiffY(u, hy));
}

Real ImplicitCellSolve(const Stencil& P, const Stencil& D, const Stencil& S, Real c, Real d,
                       Real kappa, Real hx, Real hy) {
  const Real DC = D[StencilCentre];
  const Real flowX = DiffX(D, hx) + DiffX(S, hx);
  const Real flowY = DiffY(D, hy) + DiffY(S, hy);
  // FillTerms stores these same four weights per cell, so a change here must be made there too.
  const Real aW = DC / (hx * hx) - flowX / (hx * 2.0f);
  const Real aE = DC / (hx * hx) + flowX / (hx * 2.0f);
  const Real aN = DC / (hy * hy) - flowY / (hy * 2.0f);
  const Real aS = DC / (hy * hy) + flowY / (hy * 2.0f);
  const Real b = -2.0f * DC / (hx * hx) - 2.0f * DC / (hy * hy) + DiffXX(S, hx) + DiffYY(S, hy) +
                 c - d - 1.0f / TimeStep;
  const Real f = aN * P[StencilNorth] + aW * P[StencilWest] + aS * P[StencilSouth] +
                 aE * P[StencilEast] + P[StencilCentre] / TimeStep;
  // The new value solves a*u*u + b*u + f = 0. With kappa = 1, b = -1 and f = 2, disc is 9, r1 is
  // -2 and r2 is 1, so 1 is returned.
  const Real a = -kappa;
  const Real disc = b * b - 4.0f * a * f;
  const Real root = std::sqrt(disc);
  const Real r1 = (-b + root) / (2.0f * a);
  const Real r2 = (-b - root) / (2.0f * a);
  if (r1 > 0.0f) return r1;
  if (r2 > 0.0f) return r2;
  // Also reached when disc is negative: the roots are then NaN and fail both comparisons.
  return 0.0f;
}

// Explicit diffusion is stable up to 1. With steps of 1, factor is 4, so diffusion times TimeStep
// of 0.1 gives 0.4. Drift is not counted.
Real ExplicitStabilityNumber(const World& world) {
  const Scenario& s = world.scenario;
  const Real hx = s.GridStepX, hy = s.GridStepY;
  const Real factor = 2.0f / (hx * hx) + 2.0f / (hy * hy);
  Real worst = 0.0f;
  bool any = false;
  for (const std::uint8_t communicationClass : world.grids.CommunicationMap) {
    const Real number = DiffusionOfClass(s, communicationClass) * TimeStep * factor;
    // The first number replaces the initial 0, which is returned only for an empty map or as a
    // real maximum.
    worst = any ? std::max(worst, number) : number;
    any = true;
  }
  return worst;
}

}  // namespace dorov
