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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// ---- Spans ---------------------------------------------------------------------------------
// An empty span is kept as one far outside the grid, so that hulls and widenings need no test
// for emptiness: they run for every row of every step.

bool Empty(RowSpan s) {
  return s.lo >= s.hi;
}
constexpr int kFar = 1 << 28;
constexpr RowSpan kEmpty{kFar, -kFar};

RowSpan Hull(RowSpan a, RowSpan b) {
  return RowSpan{std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
}
RowSpan Clip(RowSpan s, int lo, int hi) {
  const RowSpan c{std::max(s.lo, lo), std::min(s.hi, hi)};
  return Empty(c) ? kEmpty : c;
}

#if defined(__SSE2__)
// Bits 0..3: which of cells at[0..3] are not zero. Not equal holds for NaN, as `== 0.0f`
// fails for it; -0 equals 0 either way.
unsigned NonZeroLanes(const Real* at) {
  return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(at), _mm_setzero_ps())));
}
#endif

// The place of the highest bit set in bits (not 0): one bit scan.
int HighestBit(unsigned bits) {
  return 31 ^ std::countl_zero(bits);
}

// NonZeroSpan where either end has four zeros or fewer than four cells are left.
[[gnu::noinline]] RowSpan NonZeroSpanScanned(const Real* row, RowSpan s) {
  int lo = s.lo, hi = s.hi;
#if defined(__SSE2__)
  unsigned found = 0;
  for (; hi - lo >= 4; lo += 4) {
    found = NonZeroLanes(row + lo);
    if (found != 0) break;
  }
  if (found != 0) {
    lo += std::countr_zero(found);
    for (; hi - lo >= 4; hi -= 4) {
      const unsigned last = NonZeroLanes(row + hi - 4);
      if (last != 0) return RowSpan{lo, hi - 3 + HighestBit(last)};
    }
  }
#endif
  while (lo < hi && row[lo] == 0.0f) ++lo;
  while (hi > lo && row[hi - 1] == 0.0f) --hi;
  return lo < hi ? RowSpan{lo, hi} : kEmpty;
}

#if defined(__SSE2__)
// NonZeroSpan where the four cells at one end or both are zero (`first` and `last`, the
// NonZeroLanes of the four at either end, already looked at): four cells at a time from there.
[[gnu::noinline]] RowSpan NonZeroEndsScanned(const Real* row, RowSpan s, unsigned first,
                                             unsigned last) {
  int lo = s.lo;
  if (first != 0) {
    lo += std::countr_zero(first);
  } else {
    for (lo += 4; s.hi - lo >= 4; lo += 4) {
      first = NonZeroLanes(row + lo);
      if (first != 0) break;
    }
    if (first != 0) {
      lo += std::countr_zero(first);
    } else {
      while (lo < s.hi && row[lo] == 0.0f) ++lo;
      if (lo == s.hi) return kEmpty;
    }
  }
  if (last != 0) return RowSpan{lo, s.hi - 3 + HighestBit(last)};
  // The last four cells are zero and row[lo] is not: the end lies between.
  int hi = s.hi - 4;
  for (; hi - lo >= 4; hi -= 4) {
    last = NonZeroLanes(row + hi - 4);
    if (last != 0) return RowSpan{lo, hi - 3 + HighestBit(last)};
  }
  while (row[hi - 1] == 0.0f) --hi;
  return RowSpan{lo, hi};
}
#endif

// The non-zero part of row[s.lo, s.hi). A region's new values start and end with a few zeros
// at most, so the baseline's four lanes look at four cells at either end first, in line.
[[gnu::always_inline]] inline RowSpan NonZeroSpan(const Real* row, RowSpan s) {
#if defined(__SSE2__)
  if (s.hi - s.lo >= 4) {
    const unsigned first = NonZeroLanes(row + s.lo), last = NonZeroLanes(row + s.hi - 4);
    if (first != 0 && last != 0) {
      return RowSpan{s.lo + std::countr_zero(first), s.hi - 3 + HighestBit(last)};
    }
    return NonZeroEndsScanned(row, s, first, last);
  }
#endif
  return NonZeroSpanScanned(row, s);
}

RowSpan ScanRow(const Real* row, int width) {
  return NonZeroSpan(row, RowSpan{0, width});
}

RowSpan IncludeCell(RowSpan s, const Real* row, int x) {
  return row[x] != 0.0f ? Hull(s, RowSpan{x, x + 1}) : s;
}

// The rows of [lo, hi) whose spans are not empty, as rows [lo, hi) (kEmpty: none).
RowSpan ActiveRowsWithin(const std::vector<RowSpan>& spans, int lo, int hi) {
  while (lo < hi && Empty(spans[static_cast<std::size_t>(lo)])) ++lo;
  while (hi > lo && Empty(spans[static_cast<std::size_t>(hi - 1)])) --hi;
  return lo < hi ? RowSpan{lo, hi} : kEmpty;
}
RowSpan ActiveRows(const std::vector<RowSpan>& spans) {
  return ActiveRowsWithin(spans, 0, static_cast<int>(spans.size()));
}

void ScanSpans(const World& world, FieldStepper& stepper, int e) {
  const int W = stepper.width;
  const Real* field = world.grids.EthnosField[e].data();
  for (int y = 0; y < stepper.height; ++y) {
    stepper.spans[e][y] = ScanRow(field + static_cast<std::size_t>(y) * W, W);
  }
  stepper.activeRows[e] = ActiveRows(stepper.spans[e]);
}

// ---- Bookkeeping around every step ---------------------------------------------------------

// A birth writes a field outside the steps: take it into the spans. Only the stepped field's
// own spans are read by its step, so a birth of another waits for that one's step.
void BeginStep(World& world, FieldStepper& st, int e) {
  const int W = st.width;
  const std::size_t cell = st.birthCell[e];
  const std::vector<Real>& field = world.grids.EthnosField[e];
  if (cell >= field.size()) return;
  const auto bits = std::bit_cast<std::uint32_t>(field[cell]);
  if (bits == st.birthBits[e]) return;
  st.birthBits[e] = bits;
  const int x = static_cast<int>(cell % W), y = static_cast<int>(cell / W);
  st.spans[e][y] = Hull(st.spans[e][y], RowSpan{x, x + 1});
  st.activeRows[e] = Hull(st.activeRows[e], RowSpan{y, y + 1});
}

void EndStep(World& world, FieldStepper& st, int e) {
  const std::vector<Real>& field = world.grids.EthnosField[e];
  if (st.birthCell[e] < field.size()) {
    st.birthBits[e] = std::bit_cast<std::uint32_t>(field[st.birthCell[e]]);
  }
}

// Cells between the regions of two rows that a run of the quick steps takes through rather
// than start a new run: each costs the kernels about seven instructions, a run in the one
// call that takes them all about eighty (its entry in the list and its last vector). Far
// more and the kernels spent a third of their work on zeros between narrow regions.
constexpr int kMostCellsBetweenRegions = 12;

// Rows of a band of the precise steps: enough that the start and end of a run cost little,
// few enough that a band's predictions stay in the first-level cache for its solves.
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

// Runs of the precise steps: consecutive rows whose regions may change, at most `mostRows`,
// taken as one stretch from the first cell of the first region to the last of the last, so
// that the kernels start and drain once for all of them. A cell between regions costs less
// than the set-up, zero fills and tails of another run of the three kernels (measured on the
// shipped scenarios), so rows join whatever lies between. A cell between the regions has a
// stencil of zeros and comes out as the 0 it was; the border cells in between are
// overwritten by the border copy. f(y, lo, hi) for rows [y, ...), lo and hi relative to row y.
template <typename F>
void ForRuns(const RowSpan* regions, int first, int last, int W, int mostRows, F&& f) {
  for (int y = first; y <= last;) {
    if (Empty(regions[y])) {
      ++y;
      continue;
    }
    const int limit = std::min(last + 1, y + mostRows);
    int end = y + 1;
    while (end < limit && !Empty(regions[end])) ++end;
    f(y, regions[y].lo, (end - 1 - y) * W + regions[end - 1].hi);
    y = end;
  }
}

// Row[r.lo, r.hi) less the zeros among four cells at either end: the cells of a region that
// can be non-zero after a step. Its ends are mostly non-zero or a cell or two from it; where
// there are more zeros the next step takes four more off, and computes a few more zeros
// until then, the same bits.
RowSpan ShrunkRegion(const Real* row, RowSpan r) {
#if defined(__SSE2__)
  if (r.hi - r.lo >= 4) {
    const unsigned first = NonZeroLanes(row + r.lo), last = NonZeroLanes(row + r.hi - 4);
    const int lo = r.lo + std::countr_zero(first | 16u);
    const int hi = r.hi - 4 + HighestBit((last << 1) | 1u);
    return lo < hi ? RowSpan{lo, hi} : kEmpty;
  }
#endif
  return NonZeroSpanScanned(row, r);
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

// Bytes of fields from which the quick steps pass one second grid on from step to step. A
// year of ten 600x450 fields with a second grid each (the fields, their second grids and the
// terms, about 45 MB) passes through a 32 MiB cache and every write of a second grid misses
// it; passed on, the grid is the field just read (a simulated 32 MiB cache over 64 such
// years: 23.8 M read and 11.5 M write misses of the steps, 15.3 M and none passed on). Below,
// a grid of its own keeps the spans of the ethnos's own field, which on small grids costs
// the kernels less than those of another's.
constexpr std::size_t kPassedGridFields = std::size_t{4} << 20;

// Rows of a band of StepYear's quick steps: the band's rows of every ethnos's field, rates and
// two bands of new rows, with the terms they share, take about 3/8 of a 1 MiB second-level
// cache. A 1 MiB cache simulated over the 600x450 benchmark (64 years of ten ethnoses) missed
// as many reads with bands of 2 to 5 rows (38 M), but writes 0.1 M times with 3 rows, 2.4 M
// with 5 and 11.4 M with 10, for 2 % more instructions of the steps with 3 rows than with 5.
int YearBandRows(int width, int ethnoses) {
  const std::size_t grids = 3 * static_cast<std::size_t>(std::max(ethnoses, 1)) + 13;
  const std::size_t row = grids * sizeof(Real) * static_cast<std::size_t>(std::max(width, 1));
  return std::max(2, static_cast<int>((std::size_t{384} << 10) / row));
}

// The quick steps' second grids, zero where their spans are empty: those of a stepper of the
// same size stay as they are, whatever field they held.
void PrepareSecondGrids(FieldStepper& st) {
  const std::size_t cells = static_cast<std::size_t>(st.width) * st.height;
  for (int e = 1; e <= st.ethnosCount; ++e) {
    if (st.spare[e].size() == cells &&
        st.spareSpans[e].size() == static_cast<std::size_t>(st.height)) {
      continue;
    }
    st.spare[e].assign(cells, 0.0f);
    st.spareSpans[e].assign(static_cast<std::size_t>(st.height), kEmpty);
    st.spareRows[e] = kEmpty;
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
    PrepareSecondGrids(st);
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
  stepper.passSecondGrid = cells * sizeof(Real) * static_cast<std::size_t>(n) >= kPassedGridFields;
  stepper.bandedYears = stepper.passSecondGrid;
  stepper.yearBandRows = YearBandRows(W, n);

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
  stepper.predicted.resize(static_cast<std::size_t>(H));
  stepper.runs.resize(static_cast<std::size_t>(H));
  stepper.newSpans.assign(static_cast<std::size_t>(H), kEmpty);
  stepper.bandSpans.assign(static_cast<std::size_t>(H), kEmpty);
  stepper.newSpansRows = kEmpty;
  stepper.competition.assign(static_cast<std::size_t>(W), 0.0f);
  stepper.bandWith.assign(static_cast<std::size_t>(BandRows(W) + 2) * W, 0.0f);
  for (auto* grid : {&stepper.solvePredictions, &stepper.solveWithout}) grid->assign(cells, 0.0f);
}

namespace {

// Cells [s.lo, s.hi) of a row of a grid that is zero outside its spans set to zero.
void ClearSpan(Real* row, RowSpan s) {
  if (!Empty(s)) std::fill(row + s.lo, row + s.hi, 0.0f);
}

// The rows [lo, hi) a quick step of ethnos e may change: those next to a non-zero one.
RowSpan QuickChangingRows(const FieldStepper& st, int e) {
  const RowSpan active = st.activeRows[e];
  return RowSpan{std::max(1, active.lo - 1), std::min(st.height - 1, active.hi + 1)};
}

// Rows [band.lo, band.hi) (within [1, height - 1)) of one quick step of ethnos e from its field
// into `next` (row band.lo of a grid zero outside `newSpans`, per row of the field), the spans of
// the new rows into `newSpans`; the competition from `competitors`, counted from column 0 of row
// band.lo. The field and its spans stay as they are.
//
// A row's region is every cell whose stencil touches a non-zero value, and the cells where the
// second grid is not zero: its old values are written over as the kernels go. Rows that may
// change with few cells between the region of one and that of the next are taken as one run
// from the first cell of the first region to the last of the last, so that the kernels start
// and drain once for all of them. A cell between the regions has a stencil of zeros and comes
// out as the 0 it was; the border cells in between are overwritten by the border copy.
void QuickBand(World& world, FieldStepper& st, int e, const ExplicitConstants& constants,
               const Competitors& competitors, RowSpan band, RowSpan stale, Real* next,
               RowSpan* newSpans) {
  const int W = st.width, lo = band.lo, hi = band.hi;
  const Real* field = world.grids.EthnosField[e].data();
  const std::vector<RowSpan>& spans = st.spans[e];
  std::vector<RowSpan>& regions = st.regions;
  const RowSpan changing = QuickChangingRows(st, e);
  const RowFunctions& rows = RowFunctionsOf(st.path);
  const std::size_t rowSize = static_cast<std::size_t>(W);
  // Row y of `next`; `stale`: the rows of it not all zero.
  const auto rowOf = [&](int y) { return next + static_cast<std::size_t>(y - lo) * rowSize; };
  // Rows of the second grid that no region reaches take their zeros at once.
  for (const RowSpan outside :
       {RowSpan{lo, std::min(hi, changing.lo)}, RowSpan{std::max(lo, changing.hi), hi}}) {
    for (int y = std::max(outside.lo, stale.lo); y < std::min(outside.hi, stale.hi); ++y) {
      ClearSpan(rowOf(y), newSpans[y]);
      newSpans[y] = kEmpty;
    }
  }
  const int first = std::max(lo, changing.lo), end = std::min(hi, changing.hi);
  if (first >= end) return;
  rows.quickRegions(spans.data(), newSpans, first, end, W, regions.data());
  // Runs counted from column 0 of row lo, all stepped by one call. A row's region joins the
  // run before where it starts few cells after that ends.
  RowSpan* const runs = st.runs.data();
  int count = 0, offset = (first - lo) * W;
  int lastHi = -kFar;  // where the run before ends; far before an empty row
  for (int y = first; y < end; ++y, offset += W) {
    const RowSpan region = regions[y];
    if (Empty(region)) {
      ClearSpan(rowOf(y), newSpans[y]);  // old values in the border columns only
      newSpans[y] = kEmpty;
      lastHi = -kFar;
      continue;
    }
    // Without branches: a new run starts, or the run before takes the row; either way the
    // last run ends where the row's region does.
    const int runLo = offset + region.lo, runHi = offset + region.hi;
    runs[count] = RowSpan{runLo, runHi};
    count += runLo - lastHi > kMostCellsBetweenRegions;
    runs[count - 1].hi = runHi;
    lastHi = runHi;
  }
  rows.quickRuns(ExplicitRowAt(st, field, e, lo, st.QuickRate[e]), constants, competitors, runs,
                 count, next);
  // The new rows' spans, and their border columns from the cells next to them.
  for (int y = first; y < end; ++y) {
    const RowSpan region = regions[y];
    if (Empty(region)) continue;
    Real* row = rowOf(y);
    RowSpan span = ShrunkRegion(row, region);
    row[0] = row[1];
    row[W - 1] = row[W - 2];
    // The border cells are non-zero at most where the cells next to them may be.
    if (span.lo == 1) span.lo = 0;
    if (span.hi == W - 1) span.hi = W;
    newSpans[y] = span;
  }
}

// The border rows of a quick step's new values in `grid`: the row next to them between the
// corners, which keep the values of `old`; their spans into `newSpans`.
void QuickBorderRows(const FieldStepper& st, Real* grid, const Real* old,
                     std::vector<RowSpan>& newSpans) {
  const int W = st.width, H = st.height;
  const std::size_t rowSize = static_cast<std::size_t>(W);
  for (const auto& [r, source] : {std::pair{0, 1}, std::pair{H - 1, H - 2}}) {
    Real* to = grid + r * rowSize;
    const Real* from = grid + source * rowSize;
    const RowSpan inner = Clip(newSpans[source], 1, W - 1);
    const RowSpan range = Hull(inner, Clip(newSpans[r], 1, W - 1));
    if (!Empty(range)) std::copy(from + range.lo, from + range.hi, to + range.lo);
    to[0] = old[r * rowSize];
    to[W - 1] = old[r * rowSize + W - 1];
    newSpans[r] = IncludeCell(IncludeCell(inner, to, 0), to, W - 1);
  }
}

// The rows of ethnos e not all zero after a quick step whose new spans are `newSpans`: rows
// outside the changing ones and the two next to them were empty and stay so.
RowSpan QuickActiveRows(const FieldStepper& st, int e, const std::vector<RowSpan>& newSpans) {
  const RowSpan changing = QuickChangingRows(st, e);
  return ActiveRowsWithin(newSpans, changing.lo - 1, changing.hi + 1);
}

// The end of a quick step of ethnos e whose every row is in its second grid: the border rows,
// then the second grid becomes the field.
void FinishQuickStep(World& world, FieldStepper& st, int e) {
  QuickBorderRows(st, st.spare[e].data(), world.grids.EthnosField[e].data(), st.spareSpans[e]);
  const RowSpan newRows = QuickActiveRows(st, e, st.spareSpans[e]);
  std::swap(world.grids.EthnosField[e], st.spare[e]);
  std::swap(st.spans[e], st.spareSpans[e]);
  st.spareRows[e] = st.activeRows[e];
  st.activeRows[e] = newRows;
}

ExplicitConstants QuickConstantsOf(const World& world, const FieldStepper& st,
                                   Real yearMinusOffset) {
  const Real tau = yearMinusOffset - world.scenario.StartYear - PeakAge;
  return ConstantsOf(st, std::exp(-AgeWidth * tau * tau));
}

}  // namespace

void StepQuick(World& world, FieldStepper& st, std::uint16_t e, Real yearMinusOffset) {
  if (e < 1 || e > st.ethnosCount) return;
  PrepareMethod(world, st, false);
  BeginStep(world, st, e);
  const int W = st.width, H = st.height;
  if (W < 3 || H < 3) {
    CopyBorder(world.grids.EthnosField[e], W, H, 1);
    ScanSpans(world, st, e);
  } else if (!Empty(st.activeRows[e])) {
    QuickBand(world, st, e, QuickConstantsOf(world, st, yearMinusOffset),
              CompetitorsAt(world, st, e, 1), RowSpan{1, H - 1}, st.spareRows[e],
              st.spare[e].data() + W, st.spareSpans[e].data());
    FinishQuickStep(world, st, e);
  }
  EndStep(world, st, e);
  if (st.passSecondGrid) {
    // The steps of a year run in ethnos order; any other order gives the same bits.
    const int next = e % st.ethnosCount + 1;
    std::swap(st.spare[e], st.spare[next]);
    std::swap(st.spareSpans[e], st.spareSpans[next]);
    std::swap(st.spareRows[e], st.spareRows[next]);
  }
}

namespace {

// StepYear's two bands per ethnos of `rows` rows, zero where their spans are empty: those of a
// stepper of the same size and band stay as they are.
void PrepareBandRings(FieldStepper& st, int rows) {
  const std::size_t cells = static_cast<std::size_t>(2 * rows) * st.width;
  const bool same = st.bandRingRows == rows && st.bandRingWidth == st.width;
  for (int e = 1; e <= st.ethnosCount; ++e) {
    if (same && st.bandRing[e].size() == cells) continue;
    st.bandRing[e].assign(cells, 0.0f);
    st.bandRingSpans[e].assign(static_cast<std::size_t>(2 * rows), kEmpty);
  }
  st.bandRingRows = rows;
  st.bandRingWidth = st.width;
}

// Rows [lo, hi) of ethnos e's new values from band `slot` of its ring into the field, over the
// cells either may hold non-zero; their spans with them.
void WriteBandBack(World& world, FieldStepper& st, int e, int slot, RowSpan rows) {
  const int W = st.width, first = slot * st.bandRingRows;
  Real* field = world.grids.EthnosField[e].data();
  const Real* ring = st.bandRing[e].data();
  for (int y = rows.lo; y < rows.hi; ++y) {
    const int at = first + y - rows.lo;
    const RowSpan fresh = st.bandRingSpans[e][at];
    const RowSpan range = Hull(st.spans[e][y], fresh);
    if (!Empty(range)) {
      std::copy(ring + static_cast<std::size_t>(at) * W + range.lo,
                ring + static_cast<std::size_t>(at) * W + range.hi,
                field + static_cast<std::size_t>(y) * W + range.lo);
    }
    st.spans[e][y] = fresh;
  }
}

// A year of quick steps band by band: ethnos 1 rows [1, 1 + b), ethnos 2 the same rows, ...,
// then every ethnos the next b rows (or the same from the bottom up). A step reads its own field's
// old rows next to the band and the competition at the cells it updates only: the new values of the
// ethnoses before it, in their rings for the rows of the band, and the old ones of those after it,
// still in their fields. So every cell sees what the steps in turn would show it; births come after
// the year. A band's new rows go into the field when the ethnos has stepped the band next to them,
// the last reader of their old values.
void QuickYearInBands(World& world, FieldStepper& st, Real year) {
  const int n = st.ethnosCount, W = st.width, H = st.height;
  const int bandRows = std::max(1, st.yearBandRows);
  PrepareMethod(world, st, false);
  PrepareBandRings(st, bandRows);
  std::array<ExplicitConstants, MaxEthnoses + 1> constants{};
  std::array<bool, MaxEthnoses + 1> stepped{};
  for (int e = 1; e <= n; ++e) {
    BeginStep(world, st, e);
    stepped[e] = !Empty(st.activeRows[e]);
    constants[e] = QuickConstantsOf(world, st, year - world.run[e].BirthOffset);
  }
  RowSpan* const bandSpans = st.bandSpans.data();
  // Every other year from the bottom up, so that a year starts on the rows the year before
  // ended on, which are still in the cache.
  const int bands = (H - 2 + bandRows - 1) / bandRows;
  const bool upward = st.yearBandsUpward;
  st.yearBandsUpward = !upward;
  RowSpan before = kEmpty;  // the rows of the band stepped before, in ring slot `beforeSlot`
  int beforeSlot = 0;
  for (int step = 0; step < bands; ++step) {
    const int band = upward ? bands - 1 - step : step;
    const int lo = 1 + band * bandRows;
    const RowSpan rows{lo, std::min(lo + bandRows, H - 1)};
    const int slot = band % 2;
    const std::size_t slotStart = static_cast<std::size_t>(slot * bandRows) * W;
    for (int e = 1; e <= n; ++e) {
      if (!stepped[e]) continue;
      Competitors c = CompetitorsAt(world, st, e, lo);
      for (int k = 1; k < e; ++k) {
        if (stepped[k]) c.rows[k - 1] = st.bandRing[k].data() + slotStart;
      }
      RowSpan* ringSpans = st.bandRingSpans[e].data() + slot * bandRows;
      RowSpan stale = kEmpty;
      for (int y = rows.lo; y < rows.hi; ++y) {
        bandSpans[y] = ringSpans[y - lo];
        if (!Empty(bandSpans[y])) stale = Hull(stale, RowSpan{y, y + 1});
      }
      QuickBand(world, st, e, constants[e], c, rows, stale, st.bandRing[e].data() + slotStart,
                bandSpans);
      std::copy(bandSpans + rows.lo, bandSpans + rows.hi, ringSpans);
      if (!Empty(before)) WriteBandBack(world, st, e, beforeSlot, before);
    }
    before = rows;
    beforeSlot = slot;
  }
  for (int e = 1; e <= n; ++e) {
    if (stepped[e]) {
      WriteBandBack(world, st, e, beforeSlot, before);
      Real* field = world.grids.EthnosField[e].data();
      QuickBorderRows(st, field, field, st.spans[e]);
      st.activeRows[e] = QuickActiveRows(st, e, st.spans[e]);
    }
    EndStep(world, st, e);
  }
}

}  // namespace

void StepYear(World& world, FieldStepper& st, Real year) {
  const int n = st.ethnosCount;
  const bool quick = world.scenario.Method != Method::Precise;
  if (quick && st.bandedYears && st.width >= 3 && st.height >= 3) {
    QuickYearInBands(world, st, year);
    return;
  }
  for (int e = 1; e <= n; ++e) {
    const auto ethnos = static_cast<std::uint16_t>(e);
    if (quick) {
      StepQuick(world, st, ethnos, year - world.run[e].BirthOffset);
    } else {
      StepPrecise(world, st, ethnos);
    }
  }
}

namespace {

// The fields at cell `at` of every row, for a stretch of cells counted from there.
Competitors CompetitorsFrom(const World& world, const FieldStepper& st, int e, std::size_t at) {
  Competitors c;  // the unused entries stay unset
  c.count = st.ethnosCount;
  c.own = e - 1;
  for (int k = 1; k <= st.ethnosCount; ++k) c.rows[k - 1] = world.grids.EthnosField[k].data() + at;
  return c;
}

// The semi-implicit solves of a precise step, run by run. The predictions and the sums
// without the own field go into grids of their own, each cell computed once per step right
// before the first run whose solves read it: a prediction reads the old field a row away, so
// it is made before the solves of the rows above it and after those of the runs before, whose
// solves never reach it.
void SolveRuns(World& world, FieldStepper& st, int e, const ExplicitConstants& constants, int first,
               int last) {
  const int W = st.width;
  const RowFunctions& rows = RowFunctionsOf(st.path);
  const CellTerms& terms = st.terms[DriftGroup(e)];
  Real* field = world.grids.EthnosField[e].data();
  Real* predictions = st.solvePredictions.data();
  Real* without = st.solveWithout.data();
  const std::size_t rowSize = static_cast<std::size_t>(W);
  std::size_t predictedTo = 0;  // cells before it predicted for this step, or not needed
  ForRuns(st.regions.data(), first, last, W, BandRows(W), [&](int y, int lo, int hi) {
    const std::size_t solveFrom = static_cast<std::size_t>(y) * W + lo;
    const std::size_t solveTo = static_cast<std::size_t>(y) * W + hi;
    const std::size_t from = std::max(solveFrom - rowSize, predictedTo), to = solveTo + rowSize;
    if (from < to) {
      const int count = static_cast<int>(to - from);
      rows.competitionPair(CompetitorsFrom(world, st, e, from), 0, count, st.bandWith.data(),
                           without + from);
      ExplicitRow r;
      r.north = field + from - rowSize;
      r.centre = field + from;
      r.south = field + from + rowSize;
      r.competition = st.bandWith.data();
      r.diffusion = st.Diffusion.data() + from;
      r.flowX = terms.FlowX.data() + from;
      r.flowY = terms.FlowY.data() + from;
      r.curvature = nullptr;  // the predictions' rate holds it
      r.rate = st.PredictionRate[e].data() + from;
      rows.predictionRow(r, constants, 0, count, predictions + from);
      predictedTo = to;
    }
    ImplicitRow r;
    r.north = predictions + solveFrom - rowSize;
    r.middle = predictions + solveFrom;
    r.south = predictions + solveFrom + rowSize;
    r.field = field + solveFrom;
    r.competition = without + solveFrom;
    r.west = terms.West.data() + solveFrom;
    r.northCoefficient = terms.North.data() + solveFrom;
    r.southCoefficient = terms.South.data() + solveFrom;
    r.east = terms.East.data() + solveFrom;
    r.rate = st.SolveRate[e].data() + solveFrom;
    rows.implicitRow(r, 0, static_cast<int>(solveTo - solveFrom));
  });
}

}  // namespace

namespace {

// One precise step of ethnos e in place; the spans of the new field into the scratch spans,
// which are then swapped with the ethnos's.
void PreciseInPlace(World& world, FieldStepper& st, int e) {
  const int W = st.width, H = st.height;
  Real* field = world.grids.EthnosField[e].data();
  std::vector<RowSpan>& spans = st.spans[e];
  std::vector<RowSpan>& regions = st.regions;
  std::vector<RowSpan>& newSpans = st.newSpans;
  const RowSpan active = st.activeRows[e];
  // A prediction can be non-zero only where its stencil touches a non-zero value, a new value
  // only next to a non-zero prediction or on a non-zero old value: rows more than two away
  // from a non-zero one have neither.
  const int first = std::max(2, active.lo - 2), end = std::min(H - 2, active.hi + 2);
  // The scratch spans' rows that this step does not write become empty.
  for (const RowSpan outside : {RowSpan{2, first}, RowSpan{end, H - 2}}) {
    // Bounds read once: the stores below could otherwise alias them.
    const int from = std::max(outside.lo, st.newSpansRows.lo),
              to = std::min(outside.hi, st.newSpansRows.hi);
    for (int y = from; y < to; ++y) newSpans[y] = kEmpty;
  }
  RowFunctionsOf(st.path).preciseRegions(spans.data(), first, end, W, st.predicted.data(),
                                         regions.data());
  SolveRuns(world, st, e, ConstantsOf(st, 1.0f), first, end - 1);
  // Read once all solves are done, so that no row waits for the last cells of its solve.
  for (int y = first; y < end; ++y) {
    const RowSpan region = regions[y];
    if (Empty(region)) {
      newSpans[y] = kEmpty;
      continue;
    }
    Real* row = field + static_cast<std::size_t>(y) * W;
    // Exact: a cell costs the precise kernels more than finding where the non-zero ones end.
    RowSpan span = NonZeroSpan(row, region);
    row[0] = row[1] = row[2];
    row[W - 1] = row[W - 2] = row[W - 3];
    // The border cells are non-zero at most where the cells next to them may be.
    if (span.lo == 2) span.lo = 0;
    if (span.hi == W - 2) span.hi = W;
    newSpans[y] = span;
  }
  CopyBorderRows(field, W, 2, {1, 0}, 2, spans, newSpans);
  CopyBorderRows(field, W, 2, {H - 2, H - 1}, H - 3, spans, newSpans);
  RowSpan newRows = ActiveRowsWithin(newSpans, first, end);
  for (const int r : {0, 1, H - 2, H - 1}) {
    if (!Empty(newSpans[r])) newRows = Hull(newRows, RowSpan{r, r + 1});
  }
  std::swap(spans, newSpans);
  st.newSpansRows = active;
  st.activeRows[e] = newRows;
}

}  // namespace

void StepPrecise(World& world, FieldStepper& st, std::uint16_t e) {
  if (e < 1 || e > st.ethnosCount) return;
  PrepareMethod(world, st, true);
  BeginStep(world, st, e);
  const int W = st.width, H = st.height;
  if (W < 5 || H < 5) {
    CopyBorder(world.grids.EthnosField[e], W, H, 2);
    ScanSpans(world, st, e);
  } else if (!Empty(st.activeRows[e])) {
    PreciseInPlace(world, st, e);
  }
  EndStep(world, st, e);
}

}  // namespace dorov
