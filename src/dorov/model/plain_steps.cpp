// The steps written plainly: every interior cell from the cell operations, one at a time,
// into a second grid. Nothing here is fast; the steppers must give these bits.
#include <cmath>
#include <cstddef>

#include "dorov/model/dynamics.h"

namespace dorov {

namespace {

// Values below the floor become 0, and so does NaN, as in the steppers.
Real KeepFromFloor(Real value) {
  return value >= ZeroFloor ? value : 0.0f;
}

Stencil StencilOf(const std::vector<Real>& field, int W, int x, int y) {
  const std::size_t cell = static_cast<std::size_t>(y) * W + x;
  return Stencil{field[cell - 1], field[cell - W], field[cell], field[cell + W], field[cell + 1]};
}

bool AllZero(const Stencil& s) {
  for (const Real v : s) {
    if (v != 0.0f) return false;
  }
  return true;
}

// The competition term at a cell: every field in ethnos order, the own one with its weight
// when `withOwn`, left out otherwise.
Real Competition(const World& world, std::size_t cell, int e, bool withOwn) {
  Real d = 0.0f;
  for (int k = 1; k <= world.scenario.EthnosCount(); ++k) {
    if (k == e && !withOwn) continue;
    d = d + (k == e ? SelfWeight : ForeignWeight) * world.grids.EthnosField[k][cell];
  }
  return d;
}

// D and g of StencilInputs, g 0 where the cell has no landscape of the scenario.
struct CellInputs {
  Stencil D;
  Real g = 0.0f;
};
CellInputs InputsAt(const World& world, int x, int y, int e) {
  CellInputs in;
  StencilInputs(world, x, y, e, in.D, in.g);
  return in;
}

}  // namespace

void CopyBorder(std::vector<Real>& field, int W, int H, int depth) {
  const auto at = [&](int x, int y) -> Real& { return field[static_cast<std::size_t>(y) * W + x]; };
  if (H > depth) {
    for (int x = depth; x <= W - 1 - depth; ++x) {
      for (int r = depth - 1; r >= 0; --r) at(x, r) = at(x, depth);
      for (int r = H - depth; r <= H - 1; ++r) at(x, r) = at(x, H - 1 - depth);
    }
  }
  if (W > depth) {
    for (int y = depth; y <= H - 1 - depth; ++y) {
      for (int c = depth - 1; c >= 0; --c) at(c, y) = at(depth, y);
      for (int c = W - depth; c <= W - 1; ++c) at(c, y) = at(W - 1 - depth, y);
    }
  }
}

void PlainStepQuick(World& world, std::vector<Real>& next, std::uint16_t e, Real yearMinusOffset) {
  const Scenario& s = world.scenario;
  const int W = s.GridWidth, H = s.GridHeight;
  const std::vector<Real>& field = world.grids.EthnosField[e];
  next = field;
  const Real tau = yearMinusOffset - s.StartYear - PeakAge;
  const Real bell = std::exp(-AgeWidth * tau * tau);
  for (int x = 1; x <= W - 2; ++x) {
    for (int y = 1; y <= H - 2; ++y) {
      const std::size_t cell = static_cast<std::size_t>(y) * W + x;
      const Stencil u = StencilOf(field, W, x, y);
      next[cell] = 0.0f;
      if (AllZero(u)) continue;
      const CellInputs in = InputsAt(world, x, y, e);
      const Real c = (in.g + DecayRate) * bell - DecayRate;
      const Real d = Competition(world, cell, e, true);
      next[cell] = KeepFromFloor(ExplicitCellUpdate(u, in.D, DriftPotential(world, x, y, e), c, d,
                                                    s.GridStepX, s.GridStepY));
    }
  }
  CopyBorder(next, W, H, 1);
  world.grids.EthnosField[e].swap(next);
}

void PlainStepPrecise(World& world, std::vector<Real>& next, std::vector<Real>& predictions,
                      std::uint16_t e) {
  const Scenario& s = world.scenario;
  const int W = s.GridWidth, H = s.GridHeight;
  const std::vector<Real>& field = world.grids.EthnosField[e];
  const Real hx = s.GridStepX, hy = s.GridStepY;
  // Each cell's prediction once; the solves of its four neighbours read it.
  predictions.assign(field.size(), 0.0f);
  for (int x = 1; x <= W - 2; ++x) {
    for (int y = 1; y <= H - 2; ++y) {
      const Stencil u = StencilOf(field, W, x, y);
      if (AllZero(u)) continue;
      const CellInputs in = InputsAt(world, x, y, e);
      const std::size_t cell = static_cast<std::size_t>(y) * W + x;
      const Real d = Competition(world, cell, e, true);
      predictions[cell] = KeepFromFloor(
          ExplicitCellUpdate(u, in.D, DriftPotential(world, x, y, e), in.g, d, hx, hy));
    }
  }
  next = field;
  for (int x = 2; x <= W - 3; ++x) {
    for (int y = 2; y <= H - 3; ++y) {
      const std::size_t cell = static_cast<std::size_t>(y) * W + x;
      Stencil P = StencilOf(predictions, W, x, y);
      P[StencilCentre] = field[cell];
      next[cell] = 0.0f;
      if (AllZero(P)) continue;
      const CellInputs in = InputsAt(world, x, y, e);
      const Real d = Competition(world, cell, e, false);
      next[cell] = KeepFromFloor(
          ImplicitCellSolve(P, in.D, DriftPotential(world, x, y, e), in.g, d, SelfWeight, hx, hy));
    }
  }
  CopyBorder(next, W, H, 2);
  world.grids.EthnosField[e].swap(next);
}

}  // namespace dorov
