// The yearly field steps. Both compute exactly what the cell operations would compute,
// cell by cell into a second grid, with three economies: the constants of an experiment
// come from PrepareStepper, rows are updated four cells at a time, and only the cells that
// can differ from zero (tracked per row) are visited.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dorov/dynamics.h"

namespace dorov {

namespace {

constexpr int kStencilDx[5] = {-1, 0, 0, 0, 1};
constexpr int kStencilDy[5] = {0, -1, 0, 1, 0};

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
        D[k] =
            stepper.Diffusion[cell + static_cast<std::size_t>(kStencilDy[k] * W + kStencilDx[k])];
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

// ---- Four cells at a time ------------------------------------------------------------------
// The kernels below are written once for a single cell (Real) and for four neighbouring
// cells of a row (Vec); both run the same operations in the same order.
using Vec = float __attribute__((vector_size(16)));
using Bits = std::int32_t __attribute__((vector_size(16)));
constexpr int kLanes = 4;

template <typename To, typename From>
inline To BitCast(From v) {
  static_assert(sizeof(To) == sizeof(From));
  To r;
  std::memcpy(&r, &v, sizeof r);
  return r;
}

template <typename T>
T Load(const Real* p);
template <>
inline Real Load<Real>(const Real* p) {
  return *p;
}
template <>
inline Vec Load<Vec>(const Real* p) {
  Vec v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(Real* p, Vec v) {
  std::memcpy(p, &v, sizeof v);
}

template <typename T>
T Splat(Real x);
template <>
inline Real Splat<Real>(Real x) {
  return x;
}
template <>
inline Vec Splat<Vec>(Real x) {
  return Vec{x, x, x, x};
}

// Values below the floor become 0; so does NaN, which only an overflowed neighbourhood
// produces, so that a field never holds NaN.
inline Real KeepFromFloor(Real v, Real floor) {
  return v >= floor ? v : 0.0f;
}
inline Vec KeepFromFloor(Vec v, Vec floor) {
  return BitCast<Vec>(BitCast<Bits>(v) & (v >= floor));
}

inline Real SquareRoot(Real v) {
  return std::sqrt(v);
}
inline Vec SquareRoot(Vec v) {
#if defined(__SSE2__)
  return BitCast<Vec>(_mm_sqrt_ps(BitCast<__m128>(v)));
#else
  Vec r;
  for (int i = 0; i < kLanes; ++i) r[i] = std::sqrt(v[i]);
  return r;
#endif
}

// r1 if r1 > 0, else r2 if r2 > 0, else 0; and 0 wherever `empty` holds.
inline Real ChooseRoot(Real r1, Real r2, bool empty) {
  if (empty) return 0.0f;
  return r1 > 0.0f ? r1 : (r2 > 0.0f ? r2 : 0.0f);
}
inline Vec ChooseRoot(Vec r1, Vec r2, Bits empty) {
  const Vec zero = Splat<Vec>(0.0f);
  const Bits first = r1 > zero;
  const Bits second = (r2 > zero) & ~first;
  const Bits chosen = (BitCast<Bits>(r1) & first) | (BitCast<Bits>(r2) & second);
  return BitCast<Vec>(chosen & ~empty);
}

inline bool AllZero(Real a, Real b, Real c, Real d, Real e) {
  return a == 0.0f && b == 0.0f && c == 0.0f && d == 0.0f && e == 0.0f;
}
inline Bits AllZero(Vec a, Vec b, Vec c, Vec d, Vec e) {
  const Vec zero = Splat<Vec>(0.0f);
  return (a == zero) & (b == zero) & (c == zero) & (d == zero) & (e == zero);
}

// The fields that enter the competition term at one row, in ethnos order, with their
// weights; each points at column 0 of the row.
struct Competitors {
  std::array<const Real*, MaxEthnoses> rows;
  std::array<Real, MaxEthnoses> weights;
  int count;
};

// d with the own field (entry `own` of c) into withOwn and without it into withoutOwn, both
// summed in ethnos order, from one read of every field. Rows and weights are copied to
// locals first: the stores could otherwise alias them, and they would be reloaded for every
// four cells.
template <int kCount>
void CompetitionPairOf(const Competitors& c, int own, int a, int b, Real* __restrict withOwn,
                       Real* __restrict withoutOwn) {
  std::array<const Real*, kCount> rows;
  std::array<Real, kCount> weights;
  for (int k = 0; k < kCount; ++k) {
    rows[k] = c.rows[k];
    weights[k] = c.weights[k];
  }
  const auto cells = [&](auto zero, int x, auto& with, auto& without) {
    using T = decltype(zero);
    T sum = zero;
    for (int k = 0; k < kCount; ++k) {
      const T term = Splat<T>(weights[k]) * Load<T>(rows[k] + x);
      if (k < own) {
        sum = sum + term;
      } else if (k == own) {
        with = sum + term;
        without = sum;
      } else {
        with = with + term;
        without = without + term;
      }
    }
  };
  int x = a;
  for (; x + kLanes <= b; x += kLanes) {
    Vec with{}, without{};
    cells(Splat<Vec>(0.0f), x, with, without);
    Store(withOwn + x, with);
    Store(withoutOwn + x, without);
  }
  for (; x < b; ++x) {
    Real with = 0.0f, without = 0.0f;
    cells(0.0f, x, with, without);
    withOwn[x] = with;
    withoutOwn[x] = without;
  }
}

void CompetitionPair(const Competitors& c, int own, int a, int b, Real* withOwn, Real* withoutOwn) {
  switch (c.count) {
    case 1:
      return CompetitionPairOf<1>(c, own, a, b, withOwn, withoutOwn);
    case 2:
      return CompetitionPairOf<2>(c, own, a, b, withOwn, withoutOwn);
    case 3:
      return CompetitionPairOf<3>(c, own, a, b, withOwn, withoutOwn);
    case 4:
      return CompetitionPairOf<4>(c, own, a, b, withOwn, withoutOwn);
    case 5:
      return CompetitionPairOf<5>(c, own, a, b, withOwn, withoutOwn);
    case 6:
      return CompetitionPairOf<6>(c, own, a, b, withOwn, withoutOwn);
    case 7:
      return CompetitionPairOf<7>(c, own, a, b, withOwn, withoutOwn);
    case 8:
      return CompetitionPairOf<8>(c, own, a, b, withOwn, withoutOwn);
    case 9:
      return CompetitionPairOf<9>(c, own, a, b, withOwn, withoutOwn);
    default:
      return CompetitionPairOf<MaxEthnoses>(c, own, a, b, withOwn, withoutOwn);
  }
}

// Rows around the cells of one explicit update, all pointing at column 0 of their row.
struct ExplicitRow {
  const Real* north;  // field rows y - 1, y, y + 1 before the step
  const Real* centre;
  const Real* south;
  const Real* competition;  // d of row y
  const Real* diffusion;
  const Real* curvature;  // null without drift
  const Real* flowX;
  const Real* flowY;
  const Real* growth;
};

struct ExplicitConstants {
  Real hx, hy, hxx, hyy;
  Real bell;  // quick: the age bell; the precise predictions use c = g
};

static_assert(TimeStep == 1.0f, "the kernels leave out the products with TimeStep");

// The explicit update of cells x .. x + lanes - 1 of one row.
template <typename T, bool kAgeBell, bool kDrift>
inline T ExplicitCells(const ExplicitRow& r, const ExplicitConstants& k, int x, T d) {
  const T uW = Load<T>(r.centre + x - 1), uE = Load<T>(r.centre + x + 1);
  const T uC = Load<T>(r.centre + x);
  const T uN = Load<T>(r.north + x), uS = Load<T>(r.south + x);
  T c = Load<T>(r.growth + x);
  if constexpr (kAgeBell) {
    c = (c + Splat<T>(DecayRate)) * Splat<T>(k.bell) - Splat<T>(DecayRate);
  }
  // Without drift the curvature of S is exactly 0 and adding it changes nothing.
  T rate;
  if constexpr (kDrift) {
    rate = (Load<T>(r.curvature + x) + c) - d;
  } else {
    rate = c - d;
  }
  const T dxU = (uE - uW) / Splat<T>(k.hx) * Splat<T>(0.5f);
  const T dyU = (uS - uN) / Splat<T>(k.hy) * Splat<T>(0.5f);
  const T twiceC = Splat<T>(2.0f) * uC;
  const T dxxU = ((uE - twiceC) + uW) / Splat<T>(k.hxx);
  const T dyyU = ((uS - twiceC) + uN) / Splat<T>(k.hyy);
  const T change =
      ((rate * uC + Load<T>(r.flowX + x) * dxU) + (dxxU + dyyU) * Load<T>(r.diffusion + x)) +
      Load<T>(r.flowY + x) * dyU;
  return KeepFromFloor(uC + change, Splat<T>(ZeroFloor));
}

// Explicit updates of columns [a, b) into out.
template <bool kAgeBell, bool kDrift>
void ExplicitRowUpdate(const ExplicitRow& row, const ExplicitConstants& constants, int a, int b,
                       Real* __restrict out) {
  const ExplicitRow r = row;
  const ExplicitConstants k = constants;
  int x = a;
  for (; x + kLanes <= b; x += kLanes) {
    Store(out + x, ExplicitCells<Vec, kAgeBell, kDrift>(r, k, x, Load<Vec>(r.competition + x)));
  }
  for (; x < b; ++x) out[x] = ExplicitCells<Real, kAgeBell, kDrift>(r, k, x, r.competition[x]);
}

// The same with d summed in the loop itself, for kCount fields (copied to locals, as in
// CompetitionPairOf).
template <bool kAgeBell, bool kDrift, int kCount>
void ExplicitRowUpdateSumming(const ExplicitRow& row, const ExplicitConstants& constants,
                              const Competitors& c, int a, int b, Real* __restrict out) {
  const ExplicitRow r = row;
  const ExplicitConstants k = constants;
  std::array<const Real*, kCount> rows;
  std::array<Real, kCount> weights;
  for (int i = 0; i < kCount; ++i) {
    rows[i] = c.rows[i];
    weights[i] = c.weights[i];
  }
  const auto competition = [&](auto zero, int x) {
    using T = decltype(zero);
    T d = zero;
    for (int i = 0; i < kCount; ++i) d = d + Splat<T>(weights[i]) * Load<T>(rows[i] + x);
    return d;
  };
  int x = a;
  for (; x + kLanes <= b; x += kLanes) {
    Store(out + x, ExplicitCells<Vec, kAgeBell, kDrift>(r, k, x, competition(Splat<Vec>(0.0f), x)));
  }
  for (; x < b; ++x) out[x] = ExplicitCells<Real, kAgeBell, kDrift>(r, k, x, competition(0.0f, x));
}

template <bool kDrift, int kCount>
void QuickRowIf(int count, const ExplicitRow& r, const ExplicitConstants& k, const Competitors& c,
                RowSpan s, Real* out) {
  if constexpr (kCount <= MaxEthnoses) {
    if (count == kCount) {
      ExplicitRowUpdateSumming<true, kDrift, kCount>(r, k, c, s.lo, s.hi, out);
    } else {
      QuickRowIf<kDrift, kCount + 1>(count, r, k, c, s, out);
    }
  }
}

// A row of the quick step: explicit updates with the age bell, d summed on the way.
void QuickRowUpdate(const ExplicitRow& r, const ExplicitConstants& k, const Competitors& c,
                    RowSpan s, Real* out) {
  if (r.curvature) {
    QuickRowIf<true, 1>(c.count, r, k, c, s, out);
  } else {
    QuickRowIf<false, 1>(c.count, r, k, c, s, out);
  }
}

// Rows around the cells of one implicit solve, all pointing at column 0 of their row.
struct ImplicitRow {
  const Real* north;  // predictions of rows y - 1, y, y + 1
  const Real* middle;
  const Real* south;
  Real* field;              // row y of the field: old values in, new values out
  const Real* competition;  // d of row y, without the own field
  const Real *west, *northCoefficient, *southCoefficient, *east, *linear, *growth;
};

template <typename T>
inline T ImplicitCells(const ImplicitRow& r, int x) {
  const T pW = Load<T>(r.middle + x - 1), pE = Load<T>(r.middle + x + 1);
  const T pN = Load<T>(r.north + x), pS = Load<T>(r.south + x);
  const T pC = Load<T>(r.field + x);
  const auto empty = AllZero(pW, pN, pC, pS, pE);
  const T d = Load<T>(r.competition + x);
  const T b = ((Load<T>(r.linear + x) + Load<T>(r.growth + x)) - d) - Splat<T>(1.0f);
  const T f = (((Load<T>(r.northCoefficient + x) * pN + Load<T>(r.west + x) * pW) +
                Load<T>(r.southCoefficient + x) * pS) +
               Load<T>(r.east + x) * pE) +
              pC;
  constexpr Real a = -SelfWeight;
  const T disc = b * b - Splat<T>(4.0f * a) * f;
  const T root = SquareRoot(disc);
  const T r1 = (-b + root) / Splat<T>(2.0f * a);
  const T r2 = (-b - root) / Splat<T>(2.0f * a);
  return KeepFromFloor(ChooseRoot(r1, r2, empty), Splat<T>(ZeroFloor));
}

void ImplicitRowUpdate(const ImplicitRow& row, int a, int b) {
  const ImplicitRow r = row;
  int x = a;
  for (; x + kLanes <= b; x += kLanes) Store(r.field + x, ImplicitCells<Vec>(r, x));
  for (; x < b; ++x) r.field[x] = ImplicitCells<Real>(r, x);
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
  Competitors c;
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

// The border strip `depth` cells wide copied from the nearest updated row or column, the
// corner blocks left alone; used as it stands for grids too small to have updated cells.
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

ExplicitRow ExplicitRowAt(const World& world, const FieldStepper& st, const Real* field, int e,
                          int y) {
  const std::size_t offset = static_cast<std::size_t>(y) * st.width;
  const CellTerms& terms = st.terms[DriftGroup(e)];
  ExplicitRow r;
  r.north = field + offset - st.width;
  r.centre = field + offset;
  r.south = field + offset + st.width;
  r.competition = st.competition.data();
  (void)world;
  r.diffusion = st.Diffusion.data() + offset;
  r.curvature = e <= 3 ? terms.Curvature.data() + offset : nullptr;
  r.flowX = terms.FlowX.data() + offset;
  r.flowY = terms.FlowY.data() + offset;
  r.growth = st.Growth[e].data() + offset;
  return r;
}

template <bool kAgeBell>
void ExplicitRowUpdateFor(const ExplicitRow& r, const ExplicitConstants& k, RowSpan s, Real* out) {
  if (r.curvature) {
    ExplicitRowUpdate<kAgeBell, true>(r, k, s.lo, s.hi, out);
  } else {
    ExplicitRowUpdate<kAgeBell, false>(r, k, s.lo, s.hi, out);
  }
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
  stepper.preciseTerms = precise;
}

}  // namespace

void PrepareStepper(const World& world, FieldStepper& stepper) {
  const Scenario& s = world.scenario;
  const int W = s.GridWidth, H = s.GridHeight, n = std::min<int>(s.EthnosCount(), MaxEthnoses);
  const std::size_t cells = static_cast<std::size_t>(W) * H;
  const bool precise = s.Method == PreciseMethod;
  stepper.width = W;
  stepper.height = H;
  stepper.ethnosCount = n;
  const Real hx = s.GridStepX, hy = s.GridStepY;
  stepper.hx = hx;
  stepper.hy = hy;

  stepper.Diffusion.resize(cells);
  for (std::size_t cell = 0; cell < cells; ++cell) {
    stepper.Diffusion[cell] = DiffusionOfClass(s, world.grids.CommunicationMap[cell]);
  }
  FillAllTerms(world, stepper, precise);
  for (int e = 1; e <= MaxEthnoses; ++e) {
    if (e > n) {
      stepper.Growth[e].clear();
      stepper.spans[e].clear();
      continue;
    }
    stepper.Growth[e].resize(cells);
    for (std::size_t cell = 0; cell < cells; ++cell) {
      const unsigned landscape = world.grids.LandscapeMap[cell];
      Real g = 0.0f;
      if (landscape >= 1 && landscape <= s.LandscapeCount() && landscape <= MaxLandscapes) {
        g = LandscapeScale * s.Ethnoses[e - 1].Coefficient[landscape];
      }
      stepper.Growth[e][cell] = g;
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
  for (auto& row : stepper.rows) row.assign(static_cast<std::size_t>(W), 0.0f);
  stepper.competition.assign(static_cast<std::size_t>(W), 0.0f);
  for (auto& row : stepper.centreCompetition) row.assign(static_cast<std::size_t>(W), 0.0f);
  for (auto& row : stepper.predictions) row.assign(static_cast<std::size_t>(W), 0.0f);
}

void StepQuick(World& world, FieldStepper& st, std::uint16_t e, Real yearMinusOffset) {
  if (e < 1 || e > st.ethnosCount) return;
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
    // New rows wait in a two-row ring until the next row has read the old one.
    int pending = -1, slot = 0;
    const auto writeBack = [&](int y, int fromSlot) {
      const Real* row = st.rows[fromSlot].data();
      std::copy(row + regions[y].lo, row + regions[y].hi,
                field + static_cast<std::size_t>(y) * W + regions[y].lo);
    };
    for (int y = first; y <= last; ++y) {
      if (Empty(regions[y])) continue;
      Real* out = st.rows[slot].data();
      QuickRowUpdate(ExplicitRowAt(world, st, field, e, y), constants,
                     CompetitorsAt(world, st, e, y, true), regions[y], out);
      newSpans[y] = NonZeroSpan(out, regions[y]);
      if (pending >= 0) writeBack(pending, slot ^ 1);
      pending = y;
      slot ^= 1;
    }
    if (pending >= 0) writeBack(pending, slot ^ 1);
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

void StepPrecise(World& world, FieldStepper& st, std::uint16_t e) {
  if (e < 1 || e > st.ethnosCount) return;
  // Prepared for the quick method: the precise terms are made once, here.
  if (!st.preciseTerms) FillAllTerms(world, st, true);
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
        CompetitionPair(CompetitorsAt(world, st, e, r, true), e - 1, both.lo, both.hi,
                        st.competition.data(), st.centreCompetition[r % 2].data());
      }
      if (Empty(s)) {
        std::fill(out + 1, out + W - 1, 0.0f);
        return;
      }
      std::fill(out + 1, out + s.lo, 0.0f);
      std::fill(out + s.hi, out + W - 1, 0.0f);
      ExplicitRowUpdateFor<false>(ExplicitRowAt(world, st, field, e, r), constants, s, out);
    };
    const CellTerms& terms = st.terms[DriftGroup(e)];
    if (first <= last) {
      predictRow(first - 1);
      predictRow(first);
    }
    for (int y = first; y <= last; ++y) {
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
      r.linear = terms.Linear.data() + offset;
      r.growth = st.Growth[e].data() + offset;
      ImplicitRowUpdate(r, regions[y].lo, regions[y].hi);
      newSpans[y] = NonZeroSpan(field + offset, regions[y]);
    }
    for (int y = first; y <= last; ++y) {
      if (!Empty(regions[y])) {
        CopyBorderColumns(field + static_cast<std::size_t>(y) * W, W, 2, newSpans[y]);
      }
    }
    CopyBorderRows(field, W, 2, {1, 0}, 2, spans, newSpans);
    CopyBorderRows(field, W, 2, {H - 2, H - 1}, H - 3, spans, newSpans);
    std::swap(spans, newSpans);
  }
  EndStep(world, st, e);
}

}  // namespace dorov
