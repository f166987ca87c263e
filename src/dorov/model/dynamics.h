// dynamics: the random initial state of an experiment and the yearly advance of every
// ethnos field, by the explicit (quick) or the semi-implicit (precise) scheme.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "dorov/model/field_constants.h"
#include "dorov/model/random.h"
#include "dorov/model/row_span.h"
#include "dorov/model/world.h"

namespace dorov {

inline constexpr Real ImmediateBirthLimit = 1.0f;

// The caller seeds `random` (from the clock, or from --seed and the experiment number)
// right before the call. A start rectangle without a cell of an allowed landscape, or a
// scenario without ethnoses, is a problem instead of a draw for ever.
base::Status PrepareExperiment(World& world, RandomSource& random);

// ---- The cell operations both methods are built from -------------------------------------
// A five-cell array around a cell, in the order West, North, Centre, South, East.
enum StencilCell { StencilWest, StencilNorth, StencilCentre, StencilSouth, StencilEast };
using Stencil = std::array<Real, 5>;
// Where the five cells lie relative to the centre.
inline constexpr std::array<int, 5> StencilDx{-1, 0, 0, 0, 1};
inline constexpr std::array<int, 5> StencilDy{0, -1, 0, 1, 0};

// The growth coefficient g of ethnos e (1-based) on `landscape`; nothing when the landscape
// or the ethnos is not one of the scenario's.
std::optional<Real> GrowthCoefficient(const Scenario& s, int e, unsigned landscape);

// The diffusion coefficient of a communication class.
Real DiffusionOfClass(const Scenario& s, unsigned communicationClass);
// Diffusion coefficients of the stencil around (x, y) and, when the cell's landscape and
// the ethnos are both in range, the growth coefficient g of the centre; otherwise g keeps
// what the caller put there.
void StencilInputs(const World& world, int x, int y, int e, Stencil& D, Real& g);
// The drift potential of ethnos e on the stencil around (x, y); zero above ethnos 3.
Stencil DriftPotential(const World& world, int x, int y, int e);
// One explicit step of the centre value (hx, hy: the grid steps).
Real ExplicitCellUpdate(const Stencil& u, const Stencil& D, const Stencil& S, Real c, Real d,
                        Real hx, Real hy);
// The semi-implicit centre value: P holds the neighbour predictions and the centre's old
// value; the positive root of -kappa u^2 + b u + f = 0, or 0 without one.
Real ImplicitCellSolve(const Stencil& P, const Stencil& D, const Stencil& S, Real c, Real d,
                       Real kappa, Real hx, Real hy);

// max over cells of D * TimeStep * (2/hx^2 + 2/hy^2); above 1 the quick method is unstable.
Real ExplicitStabilityNumber(const World& world);

// The difference operators of the scheme on a five-cell array.
inline Real DiffX(const Stencil& f, Real hx) {
  return (f[StencilEast] - f[StencilWest]) / hx * 0.5f;
}
inline Real DiffY(const Stencil& f, Real hy) {
  return (f[StencilSouth] - f[StencilNorth]) / hy * 0.5f;
}
inline Real DiffXX(const Stencil& f, Real hx) {
  return (f[StencilEast] - 2.0f * f[StencilCentre] + f[StencilWest]) / (hx * hx);
}
inline Real DiffYY(const Stencil& f, Real hy) {
  return (f[StencilSouth] - 2.0f * f[StencilCentre] + f[StencilNorth]) / (hy * hy);
}

// The border strip `depth` cells wide copied from the nearest updated row or column, the
// corner blocks left alone.
void CopyBorder(std::vector<Real>& field, int W, int H, int depth);

// ---- The steps written plainly -------------------------------------------------------------
// Every interior cell from the cell operations above, one at a time, into a second grid
// (`next`, `predictions`: scratch), then the border copy; ethnos e must be in range. The
// steppers below give the same bits; the benchmark measures their gain against these.
void PlainStepQuick(World& world, std::vector<Real>& next, std::uint16_t e, Real yearMinusOffset);
void PlainStepPrecise(World& world, std::vector<Real>& next, std::vector<Real>& predictions,
                      std::uint16_t e);

// ---- Steps -------------------------------------------------------------------------------
// The terms of the scheme that depend only on the diffusion coefficients and the drift
// potential, per cell; one set for each of ethnoses 1..3 and one for the ethnoses without
// drift. Each is computed exactly as the cell operations compute it.
struct CellTerms {
  std::vector<Real> Curvature;     // Dxx S + Dyy S
  std::vector<Real> FlowX, FlowY;  // Dx D + Dx S, Dy D + Dy S
  // Precise method: the neighbour coefficients and the linear coefficient without c, d and
  // 1 / TimeStep.
  std::vector<Real> West, North, South, East, Linear;
};

// The instruction set the row functions of the steps use; every path computes the same bits.
enum class VectorPath : std::uint8_t { Sse2, Avx2, Avx512 };
inline constexpr std::array<VectorPath, 3> EveryVectorPath{VectorPath::Sse2, VectorPath::Avx2,
                                                           VectorPath::Avx512};
bool VectorPathAvailable(VectorPath path);
VectorPath FastestVectorPath();
// "sse2", "avx2", "avx512".
const char* VectorPathName(VectorPath path);

// Per-experiment constants and scratch space of the steps; filled by PrepareStepper after
// PrepareExperiment, so that a step neither allocates nor recomputes them. Between
// PrepareStepper and the steps a field may change only at its ethnos's birth cell (a
// birth); any other change needs a new PrepareStepper.
struct FieldStepper {
  int width = 0, height = 0, ethnosCount = 0;
  Real hx = 0, hy = 0;
  // FastestVectorPath(); a test or benchmark may pick another available one.
  VectorPath path = VectorPath::Sse2;
  std::vector<Real> Diffusion;     // D of every cell
  std::array<CellTerms, 4> terms;  // 0: no drift; 1..3: ethnoses 1..3
  // Per ethnos and cell, the parts of the rates fixed for the experiment (see FillRates):
  // quick g + DecayRate; precise the curvature of S plus g, and the linear coefficient plus g.
  std::array<std::vector<Real>, MaxEthnoses + 1> QuickRate, PredictionRate, SolveRate;
  bool quickReady = false, preciseReady = false;            // those of each method are filled
  std::array<std::vector<RowSpan>, MaxEthnoses + 1> spans;  // per ethnos and row
  // Rows [lo, hi) outside which every span of the ethnos is empty.
  std::array<RowSpan, MaxEthnoses + 1> activeRows{};
  // The quick steps write a field's new values into a second grid of its own and swap the
  // two: per ethnos the grid, zero outside its spans, and the rows outside which these are
  // empty. Kept from one PrepareStepper to the next of the same size.
  std::array<std::vector<Real>, MaxEthnoses + 1> spare;
  std::array<std::vector<RowSpan>, MaxEthnoses + 1> spareSpans;
  std::array<RowSpan, MaxEthnoses + 1> spareRows{};
  // Each quick step hands its second grid (the old field it just read) with its spans on to
  // the next ethnos's step, so that it is written while still in the cache: set by
  // PrepareStepper for fields too big for the cache otherwise; a test may set it either way.
  bool passSecondGrid = false;
  // StepYear's quick steps run band by band, every ethnos in turn within a band, so that the
  // fields' rows are read while still in the cache: set by PrepareStepper for fields too big
  // for it otherwise; a test may set it, and the band's rows, either way.
  bool bandedYears = false;
  int yearBandRows = 0;
  // Per ethnos two bands of its new rows, zero outside their spans: a band's rows go back into
  // the field once the band below has read its old values. Of bandRingRows rows of the width.
  std::array<std::vector<Real>, MaxEthnoses + 1> bandRing;
  std::array<std::vector<RowSpan>, MaxEthnoses + 1> bandRingSpans;
  int bandRingRows = 0, bandRingWidth = 0;
  bool yearBandsUpward = false;  // the next year's bands from the bottom up
  std::array<std::size_t, MaxEthnoses + 1> birthCell{};
  std::array<std::uint32_t, MaxEthnoses + 1> birthBits{};  // the birth cell as last seen
  // Scratch.
  std::vector<RowSpan> regions, predicted, newSpans, runs;
  RowSpan newSpansRows;            // the rows outside which newSpans are empty
  std::vector<RowSpan> bandSpans;  // per row: a band's spans while it is stepped
  std::vector<Real> competition, bandWith;
  // Precise steps: every cell's prediction and its d without the own field.
  std::vector<Real> solvePredictions, solveWithout;
};

void PrepareStepper(const World& world, FieldStepper& stepper);
// Advance field e (1..EthnosCount) by one year in place.
void StepQuick(World& world, FieldStepper& stepper, std::uint16_t e, Real yearMinusOffset);
void StepPrecise(World& world, FieldStepper& stepper, std::uint16_t e);
// Every field one year on by the scenario's method, the bits of stepping ethnoses 1, 2, ...
// in turn (the quick ones at `year` less their birth offsets).
void StepYear(World& world, FieldStepper& stepper, Real year);

}  // namespace dorov
