// The yearly field steps. Both compute exactly what the cell operations would compute,
// cell by cell into a second grid, with three economies: the constants of an experiment
// come from PrepareStepper, rows are updated 4 or 8 cells at a time by the row kernels of
// the machine's instruction set, and only the cells that can differ from zero (tracked per
// row) are visited.
#include "dorov/model/dynamics.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <initializer_list>

#include "dorov/model/step_rows.h"

namespace dorov {

namespace {

// Drift group of ethnos e: its own for 1..3, the shared one without drift above.
int DriftGroup(int e) {
  return e <= 3 ? e : 0;
}

void FillTerms(const World& world, FieldStepper& stepper, int group, bool precise) {
  const int W = stepper.width, H = stepper.height;
  const std::size_t cells = static_cast<std::size_t>(W) * H;
  const Real hx = world.scenario.GridStepX, hy = world.scenario.GridStepY;
  CellTerms& terms = stepper.terms[group];
  terms.Curvature.assign(cells, 0.0f);
  terms.FlowX.assign(cells, 0.0f);
  terms.FlowY.assign(cells, 0.0f);
  if (precise) {
    for (auto* v : {&terms.West, &terms.North, &terms.South, &terms.East, &terms.Linear}) {
      v->assign(cells, 0.0f);
    }
  }
  for (int y = 1; y + 1 < H; ++y) {
    for (int x = 1; x + 1 < W; ++x) {
      const std::size_t cell = static_cast<std::size_t>(y) * W + x;
      Stencil D;
      for (int k = 0; k < 5; ++k) {
        D[k] = stepper.Diffusion[cell + static_cast<std::size_t>(StencilDy[k] * W + StencilDx[k])];
      }
      const Stencil S = group == 0 ? Stencil{} : DriftPotential(world, x, y, group);
      terms.Curvature[cell] = DiffXX(S, hx) + DiffYY(S, hy);
      const Real flowX = DiffX(D, hx) + DiffX(S, hx);
      const Real flowY = DiffY(D, hy) + DiffY(S, hy);
      terms.FlowX[cell] = flowX;
      terms.FlowY[cell] = flowY;
      if (precise) {
        const Real DC = D[StencilCentre];
        terms.West[cell] = DC / (hx * hx) - flowX / (hx * 2.0f);
        terms.East[cell] = DC / (hx * hx) + flowX / (hx * 2.0f);
        terms.North[cell] = DC / (hy * hy) - flowY / (hy * 2.0f);
        terms.South[cell] = DC / (hy * hy) + flowY / (hy * 2.0f);
        terms.Linear[cell] =
            -2.0f * DC / (hx * hx) - 2.0f * DC / (hy * hy) + DiffXX(S, hx) + DiffYY(S, hy);
      }
    }
  }
}

RowSpan ScanRow(const Real* row, int width) {
  RowSpan span{width, 0};
  for (int x = 0; x < width; ++x) {
    if (row[x] != 0.0f) {
      span.lo = std::min(span.lo, x);
      span.hi = x + 1;
    }
  }
  return span;
}

void ScanSpans(const World& world, FieldStepper& stepper, int e) {
  const int W = stepper.width;
  const Real* field = world.grids.EthnosField[e].data();
  for (int y = 0; y < stepper.height; ++y) {
    stepper.spans[e][y] = ScanRow(field + static_cast<std::size_t>(y) * W, W);
  }
}

// ---- Spans ---------------------------------------------------------------------------------

bool Empty(RowSpan s) {
  return s.lo >= s.hi;
}
constexpr RowSpan kEmpty{0, 0};

RowSpan Hull(RowSpan a, RowSpan b) {
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  return RowSpan{std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
}
RowSpan Widen(RowSpan s, int by) {
  return Empty(s) ? s : RowSpan{s.lo - by, s.hi + by};
}
RowSpan Clip(RowSpan s, int lo, int hi) {
  const RowSpan c{std::max(s.lo, lo), std::min(s.hi, hi)};
  return Empty(c) ? kEmpty : c;
}

// The non-zero part of row[a, b).
RowSpan NonZeroSpan(const Real* row, RowSpan s) {
  int lo = s.lo, hi = s.hi;
  while (lo < hi && row[lo] == 0.0f) ++lo;
  while (hi > lo && row[hi - 1] == 0.0f) --hi;
  return lo < hi ? RowSpan{lo, hi} : kEmpty;
}

RowSpan IncludeCell(RowSpan s, const Real* row, int x) {
  return row[x] != 0.0f ? Hull(s, RowSpan{x, x + 1}) : s;
}

bool AllRowsEmpty(const std::vector<RowSpan>& spans) {
  return std::all_of(spans.begin(), spans.end(), Empty);
}

// ---- Bookkeeping around every step ---------------------------------------------------------

// A birth writes a field outside the steps: take it into the spans.
void BeginStep(World& world, FieldStepper& st) {
  const int W = st.width;
  for (int k = 1; k <= st.ethnosCount; ++k) {
    const std::size_t cell = st.birthCell[k];
    const std::vector<Real>& field = world.grids.EthnosField[k];
    if (cell >= field.size()) continue;
    const auto bits = std::bit_cast<std::uint32_t>(field[cell]);
    if (bits == st.birthBits[k]) continue;
    st.birthBits[k] = bits;
    const int x = static_cast<int>(cell % W), y = static_cast<int>(cell / W);
    st.spans[k][y] = Hull(st.spans[k][y], RowSpan{x, x + 1});
  }
}

void EndStep(World& world, FieldStepper& st, int e) {
  const std::vector<Real>& field = world.grids.EthnosField[e];
  if (st.birthCell[e] < field.size()) {
    st.birthBits[e] = std::bit_cast<std::uint32_t>(field[st.birthCell[e]]);
  }
}

// Cells between the regions of two rows that a run of the quick steps takes through rather
// than start a new run: each costs a few instructions in the kernels, a new run its set-up
// and the single cells of its tail.
constexpr int kMostCellsBetweenRegions = 64;

// Rows of a band of the quick steps: enough that the start and end of a run cost little,
// few enough that the two bands stay in the first-level cache with the rows they read.
int BandRows(int width) {
  return std::max(1, 2048 / std::max(width, 1));
}

Competitors CompetitorsAt(const World& world, const FieldStepper& st, int e, int y) {
  Competitors c;  // the unused entries stay unset: this runs for every row
  c.count = st.ethnosCount;
  c.own = e - 1;
  const std::size_t offset = static_cast<std::size_t>(y) * st.width;
  for (int k = 1; k <= st.ethnosCount; ++k)
    c.rows[k - 1] = world.grids.EthnosField[k].data() + offset;
  return c;
}

// Border rows `rows` take row `source` over the columns where either may be non-zero; their
// spans follow, corner cells included as they stand.
void CopyBorderRows(Real* field, int W, int depth, std::initializer_list<int> rows, int source,
                    std::vector<RowSpan>& oldSpans, std::vector<RowSpan>& newSpans) {
  RowSpan range = newSpans[source];
  for (const int r : rows) range = Hull(range, oldSpans[r]);
  range = Clip(range, depth, W - depth);
  const Real* from = field + static_cast<std::size_t>(source) * W;
  for (const int r : rows) {
    Real* to = field + static_cast<std::size_t>(r) * W;
    if (!Empty(range)) std::copy(from + range.lo, from + range.hi, to + range.lo);
    RowSpan span = Clip(newSpans[source], depth, W - depth);
    for (int c = 0; c < depth; ++c) {
      span = IncludeCell(span, to, c);
      span = IncludeCell(span, to, W - 1 - c);
    }
    newSpans[r] = span;
  }
}

// Border columns of row y take columns `depth` and W - 1 - depth.
void CopyBorderColumns(Real* row, int W, int depth, RowSpan& span) {
  for (int c = 0; c < depth; ++c) {
    row[c] = row[depth];
    row[W - 1 - c] = row[W - 1 - depth];
  }
  span = IncludeCell(span, row, 0);
  span = IncludeCell(span, row, W - 1);
}

// The rows of an explicit update of row y of ethnos e; `rate` as the method has it.
ExplicitRow ExplicitRowAt(const FieldStepper& st, const Real* field, int e, int y,
                          const std::vector<Real>& rate) {
  const std::size_t offset = static_cast<std::size_t>(y) * st.width;
  const CellTerms& terms = st.terms[DriftGroup(e)];
  ExplicitRow r;
  r.north = field + offset - st.width;
  r.centre = field + offset;
  r.south = field + offset + st.width;
  r.competition = st.competition.data();
  r.diffusion = st.Diffusion.data() + offset;
  r.flowX = terms.FlowX.data() + offset;
  r.flowY = terms.FlowY.data() + offset;
  r.curvature = e <= 3 ? terms.Curvature.data() + offset : nullptr;
  r.rate = rate.data() + offset;
  return r;
}

ExplicitConstants ConstantsOf(const FieldStepper& st, Real bell) {
  return ExplicitConstants{st.hx, st.hy, st.hx * st.hx, st.hy * st.hy, bell};
}

// The terms of every drift group in use; those of the precise method only for it.
void FillAllTerms(const World& world, FieldStepper& stepper, bool precise) {
  const int n = stepper.ethnosCount;
  for (int group = 0; group <= 3; ++group) {
    const bool used = group == 0 ? n > 3 : group <= n;
    if (used) {
      FillTerms(world, stepper, group, precise);
    } else {
      stepper.terms[group] = CellTerms{};
    }
  }
}

// g of ethnos e at a cell; 0 where the cell has no landscape of the scenario.
Real GrowthAt(const World& world, std::size_t cell, int e) {
  return GrowthCoefficient(world.scenario, e, world.grids.LandscapeMap[cell]).value_or(0.0f);
}

// The parts of the rates that do not change within an experiment, summed once, as the
// update would sum them: quick g + DecayRate; precise the curvature of S plus g for the
// predictions (g alone without drift) and the linear coefficient plus g for the solves.
void FillRates(const World& world, FieldStepper& st, bool precise) {
  const std::size_t cells = static_cast<std::size_t>(st.width) * st.height;
  for (int e = 1; e <= MaxEthnoses; ++e) {
    if (e > st.ethnosCount) {
      for (auto* rate : {&st.QuickRate[e], &st.PredictionRate[e], &st.SolveRate[e]}) rate->clear();
      continue;
    }
    const CellTerms& terms = st.terms[DriftGroup(e)];
    if (precise) {
      st.PredictionRate[e].resize(cells);
      st.SolveRate[e].resize(cells);
    } else {
      st.QuickRate[e].resize(cells);
    }
    for (std::size_t cell = 0; cell < cells; ++cell) {
      const Real g = GrowthAt(world, cell, e);
      if (precise) {
        st.PredictionRate[e][cell] = e <= 3 ? terms.Curvature[cell] + g : g;
        st.SolveRate[e][cell] = terms.Linear[cell] + g;
      } else {
        st.QuickRate[e][cell] = g + DecayRate;
      }
    }
  }
}

// Steps of the other method than the one prepared for make its terms once, on first use.
void PrepareMethod(const World& world, FieldStepper& st, bool precise) {
  if (precise && !st.preciseReady) {
    FillAllTerms(world, st, true);
    FillRates(world, st, true);
    st.preciseReady = true;
  } else if (!precise && !st.quickReady) {
    FillRates(world, st, false);
    st.quickReady = true;
  }
}

}  // namespace

const RowFunctions& RowFunctionsOf(VectorPath path) {
#if defined(__x86_64__) || defined(__i386__)
  if (path == VectorPath::Avx2) return kAvx2Rows;
  if (path == VectorPath::Avx512) return kAvx512Rows;
#endif
  (void)path;
  return kSse2Rows;
}

bool VectorPathAvailable(VectorPath path) {
#if defined(__x86_64__) || defined(__i386__)
  switch (path) {
    case VectorPath::Sse2:
      return true;
    case VectorPath::Avx2:
      return __builtin_cpu_supports("avx2");
    case VectorPath::Avx512:
      // The check includes the operating system's saving of the 512-bit registers.
      return __builtin_cpu_supports("avx512f");
  }
  return false;
#else
  return path == VectorPath::Sse2;
#endif
}

VectorPath FastestVectorPath() {
  for (const VectorPath path : {VectorPath::Avx512, VectorPath::Avx2}) {
    if (VectorPathAvailable(path)) return path;
  }
  return VectorPath::Sse2;
}

const char* VectorPathName(VectorPath path) {
  switch (path) {
    case VectorPath::Sse2:
      return "sse2";
    case VectorPath::Avx2:
      return "avx2";
    case VectorPath::Avx512:
      return "avx512";
  }
  return "?";
}

void PrepareStepper(const World& world, FieldStepper& stepper) {
  const Scenario& s = world.scenario;
  const int W = s.GridWidth, H = s.GridHeight, n = std::min<int>(s.EthnosCount(), MaxEthnoses);
  const std::size_t cells = static_cast<std::size_t>(W) * H;
  const bool precise = s.Method == Method::Precise;
  stepper.width = W;
  stepper.height = H;
  stepper.ethnosCount = n;
  const Real hx = s.GridStepX, hy = s.GridStepY;
  stepper.hx = hx;
  stepper.hy = hy;
  stepper.path = FastestVectorPath();

  stepper.Diffusion.resize(cells);
  for (std::size_t cell = 0; cell < cells; ++cell) {
    stepper.Diffusion[cell] = DiffusionOfClass(s, world.grids.CommunicationMap[cell]);
  }
  FillAllTerms(world, stepper, precise);
  stepper.quickReady = stepper.preciseReady = false;
  PrepareMethod(world, stepper, precise);
  for (int e = 1; e <= MaxEthnoses; ++e) {
    if (e > n) {
      stepper.spans[e].clear();
      continue;
    }
    stepper.spans[e].resize(static_cast<std::size_t>(H));
    ScanSpans(world, stepper, e);
    const EthnosRunState& state = world.run[e];
    stepper.birthCell[e] = state.BirthColumn < W && state.BirthRow < H
                               ? static_cast<std::size_t>(state.BirthRow) * W + state.BirthColumn
                               : cells;
    stepper.birthBits[e] =
        stepper.birthCell[e] < cells
            ? std::bit_cast<std::uint32_t>(world.grids.EthnosField[e][stepper.birthCell[e]])
            : 0;
  }

  stepper.regions.resize(static_cast<std::size_t>(H));
  stepper.predictionRegions.resize(static_cast<std::size_t>(H));
  stepper.newSpans.resize(static_cast<std::size_t>(H));
  for (auto& row : stepper.rows) row.assign(static_cast<std::size_t>(BandRows(W)) * W, 0.0f);
  stepper.competition.assign(static_cast<std::size_t>(W), 0.0f);
  for (auto& row : stepper.centreCompetition) row.assign(static_cast<std::size_t>(W), 0.0f);
  for (auto& row : stepper.predictions) row.assign(static_cast<std::size_t>(W), 0.0f);
  const std::size_t band = static_cast<std::size_t>(BandRows(W) + 2) * W;
  for (auto* buffer : {&stepper.bandPredictions, &stepper.bandWith, &stepper.bandWithout}) {
    buffer->assign(band, 0.0f);
  }
}

void StepQuick(World& world, FieldStepper& st, std::uint16_t e, Real yearMinusOffset) {
  if (e < 1 || e > st.ethnosCount) return;
  PrepareMethod(world, st, false);
  BeginStep(world, st);
  const int W = st.width, H = st.height;
  std::vector<Real>& fieldVector = world.grids.EthnosField[e];
  std::vector<RowSpan>& spans = st.spans[e];
  if (W < 3 || H < 3) {
    CopyBorder(fieldVector, W, H, 1);
    ScanSpans(world, st, e);
  } else if (!AllRowsEmpty(spans)) {
    Real* field = fieldVector.data();
    const Real tau = yearMinusOffset - world.scenario.StartYear - PeakAge;
    const ExplicitConstants constants = ConstantsOf(st, std::exp(-AgeWidth * tau * tau));
    const RowFunctions& rows = RowFunctionsOf(st.path);
    // Only cells whose stencil touches a non-zero value can change.
    std::vector<RowSpan>& regions = st.regions;
    std::vector<RowSpan>& newSpans = st.newSpans;
    int first = H, last = 0;
    for (int y = 1; y <= H - 2; ++y) {
      regions[y] = Clip(Hull(Hull(spans[y - 1], Widen(spans[y], 1)), spans[y + 1]), 1, W - 1);
      newSpans[y] = kEmpty;
      if (!Empty(regions[y])) {
        first = std::min(first, y);
        last = y;
      }
    }
    // New rows wait in a ring of two bands until the next band has read the old ones. A band
    // is one row, or rows that may change with few cells between the region of one and that
    // of the next: these are taken as one run from the first cell of the first region to the
    // last of the last, so that the kernels start and drain once for all of them. A cell
    // between the regions has a stencil of zeros and comes out as the 0 it was; the border
    // cells in between are overwritten by the border copy below.
    const int bandRows = BandRows(W);
    int pendingFirst = -1, pendingEnd = -1, slot = 0;
    RowSpan pendingRun;
    const auto writeBack = [&](int fromSlot) {
      const Real* band = st.rows[fromSlot].data();
      const std::size_t offset = static_cast<std::size_t>(pendingFirst) * W;
      const RowSpan s = pendingRun;
      for (int y = pendingFirst; y < pendingEnd; ++y) {
        newSpans[y] =
            NonZeroSpan(band + static_cast<std::size_t>(y - pendingFirst) * W, regions[y]);
      }
      std::copy(band + s.lo, band + s.hi, field + offset + s.lo);
    };
    for (int y = first; y <= last;) {
      if (Empty(regions[y])) {
        ++y;
        continue;
      }
      int end = y + 1;
      RowSpan run = regions[y];
      while (end <= last && end - y < bandRows && !Empty(regions[end]) &&
             (W - regions[end - 1].hi) + regions[end].lo <= kMostCellsBetweenRegions) {
        ++end;
      }
      run.hi = (end - 1 - y) * W + regions[end - 1].hi;
      rows.quickRow(ExplicitRowAt(st, field, e, y, st.QuickRate[e]), constants,
                    CompetitorsAt(world, st, e, y), run.lo, run.hi, st.rows[slot].data());
      if (pendingFirst >= 0) writeBack(slot ^ 1);
      pendingFirst = y;
      pendingEnd = end;
      pendingRun = run;
      slot ^= 1;
      y = end;
    }
    if (pendingFirst >= 0) writeBack(slot ^ 1);
    for (int y = first; y <= last; ++y) {
      if (!Empty(regions[y])) {
        CopyBorderColumns(field + static_cast<std::size_t>(y) * W, W, 1, newSpans[y]);
      }
    }
    CopyBorderRows(field, W, 1, {0}, 1, spans, newSpans);
    CopyBorderRows(field, W, 1, {H - 1}, H - 2, spans, newSpans);
    std::swap(spans, newSpans);
  }
  EndStep(world, st, e);
}

// A precise step where every prediction may be non-zero: the solves of up to BandRows rows
// at a time, each band's competition sums, predictions and solves taken as runs through the
// border cells between the rows (overwritten by the border copy), so that the row kernels
// start and drain once per band. Predictions and sums without the own field wait in band
// buffers whose row 0 is the row above the band's first solve.
void SolveInBands(World& world, FieldStepper& st, int e, const ExplicitConstants& constants) {
  const int W = st.width, H = st.height, bandRows = BandRows(W);
  const RowFunctions& rows = RowFunctionsOf(st.path);
  const CellTerms& terms = st.terms[DriftGroup(e)];
  Real* field = world.grids.EthnosField[e].data();
  Real* predictions = st.bandPredictions.data();
  Real* without = st.bandWithout.data();
  const std::size_t rowSize = static_cast<std::size_t>(W);
  // Rows [r0, r1] of sums and predictions into band rows from `at` on.
  const auto predict = [&](int r0, int r1, std::size_t at) {
    const RowSpan run{1, (r1 - r0) * W + W - 1};
    rows.competitionPair(CompetitorsAt(world, st, e, r0), run.lo, run.hi, st.bandWith.data(),
                         without + at * rowSize);
    ExplicitRow r = ExplicitRowAt(st, field, e, r0, st.PredictionRate[e]);
    r.competition = st.bandWith.data();
    rows.predictionRow(r, constants, run.lo, run.hi, predictions + at * rowSize);
  };
  for (int ya = 2; ya <= H - 3;) {
    const int yb = std::min(H - 2, ya + bandRows);  // solves of rows [ya, yb)
    if (ya == 2) {
      predict(1, yb, 0);
    } else {
      // Rows ya - 1 and ya were predicted with the band before, as its last two rows.
      const std::size_t carried = static_cast<std::size_t>(bandRows) * rowSize;
      std::copy(predictions + carried, predictions + carried + 2 * rowSize, predictions);
      std::copy(without + carried + rowSize, without + carried + 2 * rowSize, without + rowSize);
      predict(ya + 1, yb, 2);
    }
    const std::size_t offset = static_cast<std::size_t>(ya) * W;
    ImplicitRow r;
    r.north = predictions;
    r.middle = predictions + rowSize;
    r.south = predictions + 2 * rowSize;
    r.field = field + offset;
    r.competition = without + rowSize;
    r.west = terms.West.data() + offset;
    r.northCoefficient = terms.North.data() + offset;
    r.southCoefficient = terms.South.data() + offset;
    r.east = terms.East.data() + offset;
    r.rate = st.SolveRate[e].data() + offset;
    rows.implicitRow(r, 2, (yb - 1 - ya) * W + W - 2);
    ya = yb;
  }
}

void StepPrecise(World& world, FieldStepper& st, std::uint16_t e) {
  if (e < 1 || e > st.ethnosCount) return;
  PrepareMethod(world, st, true);
  BeginStep(world, st);
  const int W = st.width, H = st.height;
  std::vector<Real>& fieldVector = world.grids.EthnosField[e];
  std::vector<RowSpan>& spans = st.spans[e];
  if (W < 5 || H < 5) {
    CopyBorder(fieldVector, W, H, 2);
    ScanSpans(world, st, e);
  } else if (!AllRowsEmpty(spans)) {
    Real* field = fieldVector.data();
    const ExplicitConstants constants = ConstantsOf(st, 1.0f);
    const RowFunctions& rows = RowFunctionsOf(st.path);
    std::vector<RowSpan>& predicted = st.predictionRegions;
    std::vector<RowSpan>& regions = st.regions;
    std::vector<RowSpan>& newSpans = st.newSpans;
    // A prediction can be non-zero only where its stencil touches a non-zero value, a new
    // value only next to a non-zero prediction or on a non-zero old value.
    for (int r = 1; r <= H - 2; ++r) {
      predicted[r] = Clip(Hull(Hull(spans[r - 1], Widen(spans[r], 1)), spans[r + 1]), 1, W - 1);
    }
    int first = H, last = 0;
    for (int y = 2; y <= H - 3; ++y) {
      regions[y] = Clip(
          Hull(Hull(Hull(predicted[y - 1], Widen(predicted[y], 1)), predicted[y + 1]), spans[y]), 2,
          W - 2);
      newSpans[y] = kEmpty;
      if (!Empty(regions[y])) {
        first = std::min(first, y);
        last = y;
      }
    }
    // One prediction per cell, in a ring of three rows; zero outside its region.
    // The same pass over the fields gives d of the predictions and of the solves at row r.
    const auto predictRow = [&](int r) {
      Real* out = st.predictions[r % 3].data();
      const RowSpan s = predicted[r];
      const RowSpan centre = r >= 2 && r <= H - 3 ? regions[r] : kEmpty;
      const RowSpan both = Hull(s, centre);
      if (!Empty(both)) {
        rows.competitionPair(CompetitorsAt(world, st, e, r), both.lo, both.hi,
                             st.competition.data(), st.centreCompetition[r % 2].data());
      }
      if (Empty(s)) {
        std::fill(out + 1, out + W - 1, 0.0f);
        return;
      }
      std::fill(out + 1, out + s.lo, 0.0f);
      std::fill(out + s.hi, out + W - 1, 0.0f);
      rows.predictionRow(ExplicitRowAt(st, field, e, r, st.PredictionRate[e]), constants, s.lo,
                         s.hi, out);
    };
    const CellTerms& terms = st.terms[DriftGroup(e)];
    // Wide rows gain nothing from bands: they start and drain seldom enough already, and
    // bands of a few of them leave the first-level cache.
    const bool whole =
        BandRows(W) >= 8 && std::all_of(predicted.begin() + 1, predicted.begin() + (H - 1),
                                        [W](RowSpan p) { return p.lo == 1 && p.hi == W - 1; });
    if (whole) {
      SolveInBands(world, st, e, constants);
    } else if (first <= last) {
      predictRow(first - 1);
      predictRow(first);
    }
    for (int y = first; y <= last && !whole; ++y) {
      predictRow(y + 1);
      if (Empty(regions[y])) continue;
      const std::size_t offset = static_cast<std::size_t>(y) * W;
      ImplicitRow r;
      r.north = st.predictions[(y - 1) % 3].data();
      r.middle = st.predictions[y % 3].data();
      r.south = st.predictions[(y + 1) % 3].data();
      r.field = field + offset;
      r.competition = st.centreCompetition[y % 2].data();
      r.west = terms.West.data() + offset;
      r.northCoefficient = terms.North.data() + offset;
      r.southCoefficient = terms.South.data() + offset;
      r.east = terms.East.data() + offset;
      r.rate = st.SolveRate[e].data() + offset;
      rows.implicitRow(r, regions[y].lo, regions[y].hi);
    }
    // Read once all solves are done, so that no row waits for the last cells of its solve.
    for (int y = first; y <= last; ++y) {
      if (!Empty(regions[y])) {
        Real* row = field + static_cast<std::size_t>(y) * W;
        newSpans[y] = NonZeroSpan(row, regions[y]);
        CopyBorderColumns(row, W, 2, newSpans[y]);
      }
    }
    CopyBorderRows(field, W, 2, {1, 0}, 2, spans, newSpans);
    CopyBorderRows(field, W, 2, {H - 2, H - 1}, H - 3, spans, newSpans);
    std::swap(spans, newSpans);
  }
  EndStep(world, st, e);
}

}  // namespace dorov
