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

Competitors CompetitorsAt(const World& world, const FieldStepper& st, int e, int y, bool withOwn) {
  Competitors c;  // the unused entries stay unset: this runs for every row
  c.count = 0;
  const std::size_t offset = static_cast<std::size_t>(y) * st.width;
  for (int k = 1; k <= st.ethnosCount; ++k) {
    if (k == e && !withOwn) continue;
    c.rows[c.count] = world.grids.EthnosField[k].data() + offset;
    c.weights[c.count] = k == e ? SelfWeight : ForeignWeight;
    ++c.count;
  }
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

const RowFunctions& RowFunctionsOf(VectorPath path) {
#if defined(__x86_64__) || defined(__i386__)
  if (path == VectorPath::Avx2) return kAvx2Rows;
#endif
  (void)path;
  return kSse2Rows;
}

// ---- The steps row by row ------------------------------------------------------------------

// One ethnos's step as rows [first, end) taken in order by RowAt, then Finish. Between two
// rows of one pass, rows of other ethnoses' passes may run: the rows of a later ethnos read
// this field only where this pass has already written its new values (see StepYear).
struct RowPass {
  World* world = nullptr;
  FieldStepper* st = nullptr;
  int e = 0;
  bool precise = false;
  Real* field = nullptr;
  FieldStepper::EthnosScratch* s = nullptr;
  const RowFunctions* rows = nullptr;
  ExplicitConstants constants{};
  int first = 0, end = 0;
};

// What both methods set up; false when there is nothing to step row by row: a grid too small
// for the scheme is stepped here at once, an all-zero field stays as it is.
bool StartPass(World& world, FieldStepper& st, int e, bool precise, RowPass& p) {
  const int W = st.width, H = st.height, depth = precise ? 2 : 1;
  if (W < 2 * depth + 1 || H < 2 * depth + 1) {
    CopyBorder(world.grids.EthnosField[e], W, H, depth);
    ScanSpans(world, st, e);
    return false;
  }
  if (AllRowsEmpty(st.spans[e])) return false;
  p.world = &world;
  p.st = &st;
  p.e = e;
  p.precise = precise;
  p.field = world.grids.EthnosField[e].data();
  p.s = &st.scratch[e];
  p.rows = &RowFunctionsOf(st.path);
  return true;
}

// The rows with a non-empty region, [first, last]; first > last when there is none.
void RowsOfRegions(const std::vector<RowSpan>& regions, int from, int to, int& first, int& last) {
  first = to + 1;
  last = from - 1;
  for (int y = from; y <= to; ++y) {
    if (!Empty(regions[y])) {
      first = std::min(first, y);
      last = y;
    }
  }
}

bool StartQuick(World& world, FieldStepper& st, int e, Real yearMinusOffset, RowPass& p) {
  if (!StartPass(world, st, e, false, p)) return false;
  const int W = st.width, H = st.height;
  const std::vector<RowSpan>& spans = st.spans[e];
  FieldStepper::EthnosScratch& s = *p.s;
  const Real tau = yearMinusOffset - world.scenario.StartYear - PeakAge;
  p.constants = ConstantsOf(st, std::exp(-AgeWidth * tau * tau));
  // Only cells whose stencil touches a non-zero value can change.
  for (int y = 1; y <= H - 2; ++y) {
    s.regions[y] = Clip(Hull(Hull(spans[y - 1], Widen(spans[y], 1)), spans[y + 1]), 1, W - 1);
    s.newSpans[y] = kEmpty;
  }
  int last = 0;
  RowsOfRegions(s.regions, 1, H - 2, p.first, last);
  // A new row waits in a two-row ring while the next row reads the old one: the row after
  // the last writes it.
  p.end = p.first <= last ? last + 2 : p.first;
  return true;
}

void QuickRowAt(RowPass& p, int y) {
  const FieldStepper& st = *p.st;
  FieldStepper::EthnosScratch& s = *p.s;
  if (y < p.end - 1 && !Empty(s.regions[y])) {
    Real* out = s.rows[y & 1].data();
    p.rows->quickRow(ExplicitRowAt(st, p.field, p.e, y, st.QuickRate[p.e]), p.constants,
                     CompetitorsAt(*p.world, st, p.e, y, true), s.regions[y].lo, s.regions[y].hi,
                     out);
    s.newSpans[y] = NonZeroSpan(out, s.regions[y]);
  }
  const int previous = y - 1;
  if (previous >= p.first && !Empty(s.regions[previous])) {
    const Real* row = s.rows[previous & 1].data();
    const RowSpan r = s.regions[previous];
    std::copy(row + r.lo, row + r.hi,
              p.field + static_cast<std::size_t>(previous) * st.width + r.lo);
  }
}

// The border of depth 1 is read by no other ethnos: it is copied at the end.
void FinishQuick(RowPass& p) {
  FieldStepper& st = *p.st;
  FieldStepper::EthnosScratch& s = *p.s;
  const int W = st.width, H = st.height;
  for (int y = p.first; y < p.end - 1; ++y) {
    if (!Empty(s.regions[y])) {
      CopyBorderColumns(p.field + static_cast<std::size_t>(y) * W, W, 1, s.newSpans[y]);
    }
  }
  std::vector<RowSpan>& spans = st.spans[p.e];
  CopyBorderRows(p.field, W, 1, {0}, 1, spans, s.newSpans);
  CopyBorderRows(p.field, W, 1, {H - 1}, H - 2, spans, s.newSpans);
  std::swap(spans, s.newSpans);
}

// Rows 1 and H - 2 lie in the border of depth 2 and in the competition terms of the other
// ethnoses: they are copied as soon as no prediction of this step reads their old values.
void CopyTopRows(RowPass& p) {
  CopyBorderRows(p.field, p.st->width, 2, {1, 0}, 2, p.st->spans[p.e], p.s->newSpans);
}
void CopyBottomRows(RowPass& p) {
  const int H = p.st->height;
  CopyBorderRows(p.field, p.st->width, 2, {H - 2, H - 1}, H - 3, p.st->spans[p.e], p.s->newSpans);
}

bool StartPrecise(World& world, FieldStepper& st, int e, RowPass& p) {
  if (!StartPass(world, st, e, true, p)) return false;
  const int W = st.width, H = st.height;
  const std::vector<RowSpan>& spans = st.spans[e];
  FieldStepper::EthnosScratch& s = *p.s;
  p.constants = ConstantsOf(st, 1.0f);
  // A prediction can be non-zero only where its stencil touches a non-zero value, a new
  // value only next to a non-zero prediction or on a non-zero old value.
  std::vector<RowSpan>& predicted = s.predictionRegions;
  for (int r = 1; r <= H - 2; ++r) {
    predicted[r] = Clip(Hull(Hull(spans[r - 1], Widen(spans[r], 1)), spans[r + 1]), 1, W - 1);
  }
  for (int y = 2; y <= H - 3; ++y) {
    s.regions[y] =
        Clip(Hull(Hull(Hull(predicted[y - 1], Widen(predicted[y], 1)), predicted[y + 1]), spans[y]),
             2, W - 2);
    s.newSpans[y] = kEmpty;
  }
  int last = 0;
  RowsOfRegions(s.regions, 2, H - 3, p.first, last);
  p.end = last + 1;
  // The predictions of the first row read rows first - 2 .. first + 1.
  if (p.first > 3) CopyTopRows(p);
  if (p.first >= p.end) CopyBottomRows(p);
  return true;
}

// One prediction per cell, in a ring of three rows; zero outside its region. The same pass
// over the fields gives d of the predictions and of the solves at row r.
void PredictRow(RowPass& p, int r) {
  FieldStepper& st = *p.st;
  FieldStepper::EthnosScratch& s = *p.s;
  const int W = st.width, H = st.height;
  Real* out = s.predictions[r % 3].data();
  const RowSpan predicted = s.predictionRegions[r];
  const RowSpan centre = r >= 2 && r <= H - 3 ? s.regions[r] : kEmpty;
  const RowSpan both = Hull(predicted, centre);
  if (!Empty(both)) {
    p.rows->competitionPair(CompetitorsAt(*p.world, st, p.e, r, true), p.e - 1, both.lo, both.hi,
                            st.competition.data(), s.centreCompetition[r % 2].data());
  }
  if (Empty(predicted)) {
    std::fill(out + 1, out + W - 1, 0.0f);
    return;
  }
  std::fill(out + 1, out + predicted.lo, 0.0f);
  std::fill(out + predicted.hi, out + W - 1, 0.0f);
  p.rows->predictionRow(ExplicitRowAt(st, p.field, p.e, r, st.PredictionRate[p.e]), p.constants,
                        predicted.lo, predicted.hi, out);
}

void PreciseRowAt(RowPass& p, int y) {
  FieldStepper& st = *p.st;
  FieldStepper::EthnosScratch& s = *p.s;
  const int W = st.width;
  if (y == p.first) {
    PredictRow(p, y - 1);
    PredictRow(p, y);
  }
  PredictRow(p, y + 1);
  if (!Empty(s.regions[y])) {
    const CellTerms& terms = st.terms[DriftGroup(p.e)];
    const std::size_t offset = static_cast<std::size_t>(y) * W;
    ImplicitRow r;
    r.north = s.predictions[(y - 1) % 3].data();
    r.middle = s.predictions[y % 3].data();
    r.south = s.predictions[(y + 1) % 3].data();
    r.field = p.field + offset;
    r.competition = s.centreCompetition[y % 2].data();
    r.west = terms.West.data() + offset;
    r.northCoefficient = terms.North.data() + offset;
    r.southCoefficient = terms.South.data() + offset;
    r.east = terms.East.data() + offset;
    r.rate = st.SolveRate[p.e].data() + offset;
    p.rows->implicitRow(r, s.regions[y].lo, s.regions[y].hi);
    s.newSpans[y] = NonZeroSpan(p.field + offset, s.regions[y]);
    // No later prediction of this step reads row y.
    CopyBorderColumns(p.field + offset, W, 2, s.newSpans[y]);
  }
  if (y == p.first && y <= 3) CopyTopRows(p);
  if (y == p.end - 1) CopyBottomRows(p);
}

void FinishPrecise(RowPass& p) {
  std::swap(p.st->spans[p.e], p.s->newSpans);
}

void RowAt(RowPass& p, int y) {
  if (p.precise) {
    PreciseRowAt(p, y);
  } else {
    QuickRowAt(p, y);
  }
}
void Finish(RowPass& p) {
  if (p.precise) {
    FinishPrecise(p);
  } else {
    FinishQuick(p);
  }
}

void StepAlone(RowPass& p) {
  for (int y = p.first; y < p.end; ++y) RowAt(p, y);
  Finish(p);
}

}  // namespace

bool VectorPathAvailable(VectorPath path) {
#if defined(__x86_64__) || defined(__i386__)
  switch (path) {
    case VectorPath::Sse2:
      return true;
    case VectorPath::Avx2:
      return __builtin_cpu_supports("avx2");
  }
  return false;
#else
  return path == VectorPath::Sse2;
#endif
}

VectorPath FastestVectorPath() {
  return VectorPathAvailable(VectorPath::Avx2) ? VectorPath::Avx2 : VectorPath::Sse2;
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

  for (int e = 1; e <= MaxEthnoses; ++e) {
    FieldStepper::EthnosScratch& scratch = stepper.scratch[e];
    const std::size_t rows = e <= n ? static_cast<std::size_t>(H) : 0;
    const std::size_t columns = e <= n ? static_cast<std::size_t>(W) : 0;
    for (auto* spans : {&scratch.regions, &scratch.predictionRegions, &scratch.newSpans}) {
      spans->assign(rows, kEmpty);
    }
    for (auto& row : scratch.rows) row.assign(columns, 0.0f);
    for (auto& row : scratch.centreCompetition) row.assign(columns, 0.0f);
    for (auto& row : scratch.predictions) row.assign(columns, 0.0f);
  }
  stepper.competition.assign(static_cast<std::size_t>(W), 0.0f);
}

void StepQuick(World& world, FieldStepper& st, std::uint16_t e, Real yearMinusOffset) {
  if (e < 1 || e > st.ethnosCount) return;
  PrepareMethod(world, st, false);
  BeginStep(world, st);
  RowPass pass;
  if (StartQuick(world, st, e, yearMinusOffset, pass)) StepAlone(pass);
  EndStep(world, st, e);
}

void StepPrecise(World& world, FieldStepper& st, std::uint16_t e) {
  if (e < 1 || e > st.ethnosCount) return;
  PrepareMethod(world, st, true);
  BeginStep(world, st);
  RowPass pass;
  if (StartPrecise(world, st, e, pass)) StepAlone(pass);
  EndStep(world, st, e);
}

void StepYear(World& world, FieldStepper& st, Real year) {
  const bool precise = world.scenario.Method == Method::Precise;
  PrepareMethod(world, st, precise);
  BeginStep(world, st);
  std::array<RowPass, MaxEthnoses> passes;
  int count = 0;
  for (int e = 1; e <= st.ethnosCount; ++e) {
    const bool started =
        precise ? StartPrecise(world, st, e, passes[count])
                : StartQuick(world, st, e, year - world.run[e].BirthOffset, passes[count]);
    if (started) ++count;
  }
  // Pass j takes row t - j at time t. A row of a pass reads the fields of the other ethnoses
  // only in its own row (the competition term; a prediction of the next row): the earlier
  // ethnoses have written their new values there, the later ones not yet, as when the
  // ethnoses are stepped one after another.
  int begin = 0, end = 0;
  for (int j = 0; j < count; ++j) {
    if (passes[j].first >= passes[j].end) continue;
    begin = begin < end ? std::min(begin, passes[j].first + j) : passes[j].first + j;
    end = std::max(end, passes[j].end + j);
  }
  for (int t = begin; t < end; ++t) {
    for (int j = 0; j < count; ++j) {
      const int y = t - j;
      if (y >= passes[j].first && y < passes[j].end) RowAt(passes[j], y);
    }
  }
  for (int j = 0; j < count; ++j) Finish(passes[j]);
  for (int e = 1; e <= st.ethnosCount; ++e) EndStep(world, st, e);
}

}  // namespace dorov
