#include "dorov/dynamics.h"

#include <cmath>
#include <cstddef>

namespace dorov {

namespace {

constexpr int kStencilDx[5] = {-1, 0, 0, 0, 1};
constexpr int kStencilDy[5] = {0, -1, 0, 1, 0};

Stencil ReadStencil(const std::vector<Real>& field, int width, int x, int y) {
  Stencil u;
  for (int k = 0; k < 5; ++k) {
    u[k] = field[static_cast<std::size_t>(y + kStencilDy[k]) * width + (x + kStencilDx[k])];
  }
  return u;
}

bool AllZero(const Stencil& u) {
  for (const Real value : u) {
    if (value != 0.0f) return false;
  }
  return true;
}

// Every ethnos's intensity at the cell, weighted: the own field lightly (or not at all),
// the others heavily.
Real Competition(const World& world, int e, std::size_t cell, bool withOwn) {
  Real d = 0.0f;
  for (int k = 1; k <= world.scenario.EthnosCount(); ++k) {
    if (k == e && !withOwn) continue;
    d = d + (k == e ? SelfWeight : ForeignWeight) * world.grids.EthnosField[k][cell];
  }
  return d;
}

Real Floored(Real value) {
  return value >= ZeroFloor ? value : 0.0f;
}

// Copies a border strip `depth` cells wide from the nearest updated row or column; the
// corner blocks are left as they are.
void CopyBorder(std::vector<Real>& field, int width, int height, int depth) {
  const auto at = [&](int x, int y) -> Real& {
    return field[static_cast<std::size_t>(y) * width + x];
  };
  if (height > depth) {
    for (int x = depth; x <= width - 1 - depth; ++x) {
      for (int r = depth - 1; r >= 0; --r) at(x, r) = at(x, depth);
      for (int r = height - depth; r <= height - 1; ++r) at(x, r) = at(x, height - 1 - depth);
    }
  }
  if (width > depth) {
    for (int y = depth; y <= height - 1 - depth; ++y) {
      for (int c = depth - 1; c >= 0; --c) at(c, y) = at(depth, y);
      for (int c = width - depth; c <= width - 1; ++c) at(c, y) = at(width - 1 - depth, y);
    }
  }
}

}  // namespace

void PrepareStepper(const World& world, FieldStepper& stepper) {
  const Scenario& s = world.scenario;
  stepper.width = s.GridWidth;
  stepper.height = s.GridHeight;
  stepper.ethnosCount = s.EthnosCount();
  stepper.scratch.assign(static_cast<std::size_t>(s.GridWidth) * s.GridHeight, 0.0f);
}

void StepQuick(World& world, FieldStepper& stepper, std::uint16_t e, Real yearMinusOffset) {
  if (e < 1 || e > stepper.ethnosCount) return;
  const Scenario& s = world.scenario;
  const int W = stepper.width, H = stepper.height;
  std::vector<Real>& field = world.grids.EthnosField[e];
  const Real tau = yearMinusOffset - s.StartYear - PeakAge;
  const Real bell = std::exp(-AgeWidth * tau * tau);
  for (int y = 1; y <= H - 2; ++y) {
    for (int x = 1; x <= W - 2; ++x) {
      const std::size_t cell = static_cast<std::size_t>(y) * W + x;
      const Stencil u = ReadStencil(field, W, x, y);
      Real value = 0.0f;
      if (!AllZero(u)) {
        const Real d = Competition(world, e, cell, true);
        Stencil D;
        Real g = 0.0f;
        StencilInputs(world, x, y, e, D, g);
        const Real c = (g + DecayRate) * bell - DecayRate;
        const Stencil S = DriftPotential(world, x, y, e);
        value = Floored(ExplicitCellUpdate(u, D, S, c, d, s.GridStepX, s.GridStepY));
      }
      stepper.scratch[cell] = value;
    }
  }
  for (int y = 1; y <= H - 2; ++y) {
    for (int x = 1; x <= W - 2; ++x) {
      const std::size_t cell = static_cast<std::size_t>(y) * W + x;
      field[cell] = stepper.scratch[cell];
    }
  }
  CopyBorder(field, W, H, 1);
}

void StepPrecise(World& world, FieldStepper& stepper, std::uint16_t e) {
  if (e < 1 || e > stepper.ethnosCount) return;
  const Scenario& s = world.scenario;
  const int W = stepper.width, H = stepper.height;
  std::vector<Real>& field = world.grids.EthnosField[e];
  const auto predict = [&](int x, int y) {
    const Stencil u = ReadStencil(field, W, x, y);
    if (AllZero(u)) return 0.0f;
    const std::size_t cell = static_cast<std::size_t>(y) * W + x;
    const Real d = Competition(world, e, cell, true);
    Stencil D;
    Real g = 0.0f;
    StencilInputs(world, x, y, e, D, g);
    const Stencil S = DriftPotential(world, x, y, e);
    return Floored(ExplicitCellUpdate(u, D, S, g, d, s.GridStepX, s.GridStepY));
  };
  for (int y = 2; y <= H - 3; ++y) {
    for (int x = 2; x <= W - 3; ++x) {
      const std::size_t cell = static_cast<std::size_t>(y) * W + x;
      Stencil P;
      P[StencilWest] = predict(x - 1, y);
      P[StencilNorth] = predict(x, y - 1);
      P[StencilSouth] = predict(x, y + 1);
      P[StencilEast] = predict(x + 1, y);
      P[StencilCentre] = field[cell];
      Real value = 0.0f;
      if (!AllZero(P)) {
        const Real d = Competition(world, e, cell, false);
        Stencil D;
        Real g = 0.0f;
        StencilInputs(world, x, y, e, D, g);
        const Stencil S = DriftPotential(world, x, y, e);
        value = Floored(ImplicitCellSolve(P, D, S, g, d, SelfWeight, s.GridStepX, s.GridStepY));
      }
      stepper.scratch[cell] = value;
    }
  }
  for (int y = 2; y <= H - 3; ++y) {
    for (int x = 2; x <= W - 3; ++x) {
      const std::size_t cell = static_cast<std::size_t>(y) * W + x;
      field[cell] = stepper.scratch[cell];
    }
  }
  CopyBorder(field, W, H, 2);
}

}  // namespace dorov
