// The yearly field steps. Both compute exactly what the cell operations would compute,
// cell by cell into a second grid, with three economies: the constants of an experiment
// come from PrepareStepper, rows are updated 4 or 8 (16 on request) cells at a time, and
// only the cells that can differ from zero (tracked per row) are visited.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dorov/model/dynamics.h"

// Vectors wider than the baseline change the calling convention of functions that take them;
// they are only passed between functions of this file that are all inlined.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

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

// ---- Several cells at a time ---------------------------------------------------------------
// The kernels below are written once for a single cell (Real) and for 4, 8 or 16
// neighbouring cells of a row (Vec, Vec8, Vec16); all run the same operations in the same
// order, and IEEE arithmetic gives the same result in every lane whatever the width. They
// are all forced inline, so that the wider ones are compiled with the instruction set of
// the row function that calls them.
#define DOROV_KERNEL inline __attribute__((always_inline))
#define DOROV_LAMBDA __attribute__((always_inline))

using Vec = float __attribute__((vector_size(16)));
using Vec8 = float __attribute__((vector_size(32)));
using Vec16 = float __attribute__((vector_size(64)));

template <typename T>
constexpr int kLanesOf = static_cast<int>(sizeof(T) / sizeof(Real));
// The comparison result of T: bool for a single cell, a lane mask otherwise.
template <typename T>
using MaskOf = decltype(T{} >= T{});

template <typename To, typename From>
DOROV_KERNEL To BitCast(From v) {
  static_assert(sizeof(To) == sizeof(From));
  To r;
  std::memcpy(&r, &v, sizeof r);
  return r;
}

template <typename T>
DOROV_KERNEL T Load(const Real* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
DOROV_KERNEL void Store(Real* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

template <typename T>
DOROV_KERNEL T Splat(Real x) {
  if constexpr (std::is_same_v<T, Real>) {
    return x;
  } else {
    T v;
    for (int i = 0; i < kLanesOf<T>; ++i) v[i] = x;
    return v;
  }
}

// a OP b lane by lane. GCC 12 breaks a 16-lane comparison into single lanes, so those
// compare as two halves of 8.
template <typename T, typename Op>
DOROV_KERNEL MaskOf<T> Compare(T a, T b, Op op) {
  if constexpr (std::is_same_v<T, Vec16>) {
    const auto x = BitCast<std::array<Vec8, 2>>(a), y = BitCast<std::array<Vec8, 2>>(b);
    return BitCast<MaskOf<T>>(std::array<MaskOf<Vec8>, 2>{op(x[0], y[0]), op(x[1], y[1])});
  } else {
    return op(a, b);
  }
}
template <typename T>
DOROV_KERNEL MaskOf<T> AtLeast(T a, T b) {
  return Compare(a, b, [](auto p, auto q) DOROV_LAMBDA { return p >= q; });
}
template <typename T>
DOROV_KERNEL MaskOf<T> Above(T a, T b) {
  return Compare(a, b, [](auto p, auto q) DOROV_LAMBDA { return p > q; });
}
template <typename T>
DOROV_KERNEL MaskOf<T> Equal(T a, T b) {
  return Compare(a, b, [](auto p, auto q) DOROV_LAMBDA { return p == q; });
}

// Values below the floor become 0; so does NaN, which only an overflowed neighbourhood
// produces, so that a field never holds NaN.
template <typename T>
DOROV_KERNEL T KeepFromFloor(T v, T floor) {
  if constexpr (std::is_same_v<T, Real>) {
    return v >= floor ? v : 0.0f;
  } else {
    return BitCast<T>(BitCast<MaskOf<T>>(v) & AtLeast(v, floor));
  }
}

DOROV_KERNEL Real SquareRoot(Real v) {
  return std::sqrt(v);
}
DOROV_KERNEL Vec SquareRoot(Vec v) {
#if defined(__SSE2__)
  return BitCast<Vec>(_mm_sqrt_ps(BitCast<__m128>(v)));
#else
  Vec r;
  for (int i = 0; i < kLanesOf<Vec>; ++i) r[i] = std::sqrt(v[i]);
  return r;
#endif
}
// Wider vectors by halves: an instruction of their own width would need a target here.
DOROV_KERNEL Vec8 SquareRoot(Vec8 v) {
  std::array<Vec, 2> halves = BitCast<std::array<Vec, 2>>(v);
  for (Vec& half : halves) half = SquareRoot(half);
  return BitCast<Vec8>(halves);
}
DOROV_KERNEL Vec16 SquareRoot(Vec16 v) {
  std::array<Vec8, 2> halves = BitCast<std::array<Vec8, 2>>(v);
  for (Vec8& half : halves) half = SquareRoot(half);
  return BitCast<Vec16>(halves);
}

// r1 if r1 > 0, else r2 if r2 > 0, else 0; and 0 wherever `empty` holds.
template <typename T>
DOROV_KERNEL T ChooseRoot(T r1, T r2, MaskOf<T> empty) {
  if constexpr (std::is_same_v<T, Real>) {
    if (empty) return 0.0f;
    return r1 > 0.0f ? r1 : (r2 > 0.0f ? r2 : 0.0f);
  } else {
    using Mask = MaskOf<T>;
    const T zero = Splat<T>(0.0f);
    const Mask first = Above(r1, zero);
    const Mask second = Above(r2, zero) & ~first;
    const Mask chosen = (BitCast<Mask>(r1) & first) | (BitCast<Mask>(r2) & second);
    return BitCast<T>(chosen & ~empty);
  }
}

template <typename T>
DOROV_KERNEL MaskOf<T> AllZero(T a, T b, T c, T d, T e) {
  const T zero = Splat<T>(0.0f);
  if constexpr (std::is_same_v<T, Real>) {
    return a == zero && b == zero && c == zero && d == zero && e == zero;
  } else {
    return Equal(a, zero) & Equal(b, zero) & Equal(c, zero) & Equal(d, zero) & Equal(e, zero);
  }
}

// Runs cells(x, lanes) over [a, b): V-wide steps, then four, then single cells.
template <typename V, typename Cells>
DOROV_KERNEL void ForCells(int a, int b, Cells&& cells) {
  int x = a;
  for (; x + kLanesOf<V> <= b; x += kLanesOf<V>) cells(x, V{});
  if constexpr (kLanesOf < V >> kLanesOf<Vec>) {
    for (; x + kLanesOf<Vec> <= b; x += kLanesOf<Vec>) cells(x, Vec{});
  }
  for (; x < b; ++x) cells(x, Real{});
}

// The fields that enter the competition term at one row, in ethnos order, with their
// weights; each points at column 0 of the row.
struct Competitors {
  std::array<const Real*, MaxEthnoses> rows;
  std::array<Real, MaxEthnoses> weights;
  int count;
};

// Rows and weights of kCount fields copied to locals: the stores could otherwise alias
// them, and they would be reloaded for every few cells.
template <int kCount>
struct LocalCompetitors {
  std::array<const Real*, kCount> rows;
  std::array<Real, kCount> weights;
};
template <int kCount>
DOROV_KERNEL LocalCompetitors<kCount> LocalCopy(const Competitors& c) {
  LocalCompetitors<kCount> l;
  for (int k = 0; k < kCount; ++k) {
    l.rows[k] = c.rows[k];
    l.weights[k] = c.weights[k];
  }
  return l;
}

// d summed in ethnos order at cells x...
template <typename T, int kCount>
DOROV_KERNEL T CompetitionAt(const LocalCompetitors<kCount>& c, int x) {
  T d = Splat<T>(0.0f);
  for (int i = 0; i < kCount; ++i) d = d + Splat<T>(c.weights[i]) * Load<T>(c.rows[i] + x);
  return d;
}

// ... with the own field (entry `own`) and without it, from one read of every field.
template <typename T, int kCount>
DOROV_KERNEL void CompetitionPairAt(const LocalCompetitors<kCount>& c, int own, int x, T& with,
                                    T& without) {
  T sum = Splat<T>(0.0f);
  for (int k = 0; k < kCount; ++k) {
    const T term = Splat<T>(c.weights[k]) * Load<T>(c.rows[k] + x);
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
}

template <typename V, int kCount>
DOROV_KERNEL void CompetitionPairOf(const Competitors& competitors, int own, int a, int b,
                                    Real* __restrict withOwn, Real* __restrict withoutOwn) {
  const LocalCompetitors<kCount> c = LocalCopy<kCount>(competitors);
  ForCells<V>(a, b, [&](int x, auto lanes) DOROV_LAMBDA {
    using T = decltype(lanes);
    T with = Splat<T>(0.0f), without = Splat<T>(0.0f);
    CompetitionPairAt<T, kCount>(c, own, x, with, without);
    Store(withOwn + x, with);
    Store(withoutOwn + x, without);
  });
}

template <typename V, int kCount>
DOROV_KERNEL void CompetitionPairIf(const Competitors& c, int own, int a, int b, Real* withOwn,
                                    Real* withoutOwn) {
  if constexpr (kCount <= MaxEthnoses) {
    if (c.count == kCount || kCount == MaxEthnoses) {
      CompetitionPairOf<V, kCount>(c, own, a, b, withOwn, withoutOwn);
    } else {
      CompetitionPairIf<V, kCount + 1>(c, own, a, b, withOwn, withoutOwn);
    }
  }
}

// d with and without the own field (entry `own` of c) into withOwn and withoutOwn.
template <typename V>
DOROV_KERNEL void CompetitionPair(const Competitors& c, int own, int a, int b, Real* withOwn,
                                  Real* withoutOwn) {
  CompetitionPairIf<V, 1>(c, own, a, b, withOwn, withoutOwn);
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
DOROV_KERNEL T ExplicitCells(const ExplicitRow& r, const ExplicitConstants& k, int x, T d) {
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
template <typename V, bool kAgeBell, bool kDrift>
DOROV_KERNEL void ExplicitRowUpdate(const ExplicitRow& row, const ExplicitConstants& constants,
                                    int a, int b, Real* __restrict out) {
  const ExplicitRow r = row;
  const ExplicitConstants k = constants;
  ForCells<V>(a, b, [&](int x, auto lanes) DOROV_LAMBDA {
    using T = decltype(lanes);
    Store(out + x, ExplicitCells<T, kAgeBell, kDrift>(r, k, x, Load<T>(r.competition + x)));
  });
}

// The same with d summed in the loop itself, for kCount fields.
template <typename V, bool kAgeBell, bool kDrift, int kCount>
DOROV_KERNEL void ExplicitRowUpdateSumming(const ExplicitRow& row,
                                           const ExplicitConstants& constants,
                                           const Competitors& competitors, int a, int b,
                                           Real* __restrict out) {
  const ExplicitRow r = row;
  const ExplicitConstants k = constants;
  const LocalCompetitors<kCount> c = LocalCopy<kCount>(competitors);
  ForCells<V>(a, b, [&](int x, auto lanes) DOROV_LAMBDA {
    using T = decltype(lanes);
    Store(out + x, ExplicitCells<T, kAgeBell, kDrift>(r, k, x, CompetitionAt<T, kCount>(c, x)));
  });
}

template <typename V, bool kDrift, int kCount>
DOROV_KERNEL void QuickRowIf(const ExplicitRow& r, const ExplicitConstants& k, const Competitors& c,
                             RowSpan s, Real* out) {
  if constexpr (kCount <= MaxEthnoses) {
    if (c.count == kCount || kCount == MaxEthnoses) {
      ExplicitRowUpdateSumming<V, true, kDrift, kCount>(r, k, c, s.lo, s.hi, out);
    } else {
      QuickRowIf<V, kDrift, kCount + 1>(r, k, c, s, out);
    }
  }
}

// A row of the quick step: explicit updates with the age bell, d summed on the way.
template <typename V>
DOROV_KERNEL void QuickRowUpdate(const ExplicitRow& r, const ExplicitConstants& k,
                                 const Competitors& c, RowSpan s, Real* out) {
  if (r.curvature) {
    QuickRowIf<V, true, 1>(r, k, c, s, out);
  } else {
    QuickRowIf<V, false, 1>(r, k, c, s, out);
  }
}

// A row of predictions of the precise step: explicit updates with c = g.
template <typename V>
DOROV_KERNEL void PredictionRowUpdate(const ExplicitRow& r, const ExplicitConstants& k, RowSpan s,
                                      Real* out) {
  if (r.curvature) {
    ExplicitRowUpdate<V, false, true>(r, k, s.lo, s.hi, out);
  } else {
    ExplicitRowUpdate<V, false, false>(r, k, s.lo, s.hi, out);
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
DOROV_KERNEL T ImplicitCells(const ImplicitRow& r, int x) {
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

template <typename V>
DOROV_KERNEL void ImplicitRowUpdate(const ImplicitRow& row, int a, int b) {
  const ImplicitRow r = row;
  ForCells<V>(a, b, [&](int x, auto lanes) DOROV_LAMBDA {
    using T = decltype(lanes);
    Store(r.field + x, ImplicitCells<T>(r, x));
  });
}

// ---- The row functions of each instruction set ---------------------------------------------
// Each set is compiled for its own instruction set; the stepper picks one by the machine.
struct RowFunctions {
  void (*quickRow)(const ExplicitRow&, const ExplicitConstants&, const Competitors&, RowSpan,
                   Real*);
  void (*predictionRow)(const ExplicitRow&, const ExplicitConstants&, RowSpan, Real*);
  void (*competitionPair)(const Competitors&, int, int, int, Real*, Real*);
  void (*implicitRow)(const ImplicitRow&, int, int);
};

#define DOROV_ROW_FUNCTIONS(Name, V, Target)                                                       \
  Target void Name##QuickRow(const ExplicitRow& r, const ExplicitConstants& k,                     \
                             const Competitors& c, RowSpan s, Real* out) {                         \
    QuickRowUpdate<V>(r, k, c, s, out);                                                            \
  }                                                                                                \
  Target void Name##PredictionRow(const ExplicitRow& r, const ExplicitConstants& k, RowSpan s,     \
                                  Real* out) {                                                     \
    PredictionRowUpdate<V>(r, k, s, out);                                                          \
  }                                                                                                \
  Target void Name##CompetitionPair(const Competitors& c, int own, int a, int b, Real* withOwn,    \
                                    Real* withoutOwn) {                                            \
    CompetitionPair<V>(c, own, a, b, withOwn, withoutOwn);                                         \
  }                                                                                                \
  Target void Name##ImplicitRow(const ImplicitRow& r, int a, int b) {                              \
    ImplicitRowUpdate<V>(r, a, b);                                                                 \
  }                                                                                                \
  constexpr RowFunctions k##Name##Rows{Name##QuickRow, Name##PredictionRow, Name##CompetitionPair, \
                                       Name##ImplicitRow};

DOROV_ROW_FUNCTIONS(Sse2, Vec, )
#if defined(__x86_64__) || defined(__i386__)
DOROV_ROW_FUNCTIONS(Avx2, Vec8, __attribute__((target("avx2"))))
DOROV_ROW_FUNCTIONS(Avx512, Vec16, __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw"))))
#endif

const RowFunctions& RowFunctionsOf(VectorPath path) {
#if defined(__x86_64__) || defined(__i386__)
  if (path == VectorPath::Avx512) return kAvx512Rows;
  if (path == VectorPath::Avx2) return kAvx2Rows;
#endif
  (void)path;
  return kSse2Rows;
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

bool VectorPathAvailable(VectorPath path) {
#if defined(__x86_64__) || defined(__i386__)
  switch (path) {
    case VectorPath::Sse2:
      return true;
    case VectorPath::Avx2:
      return __builtin_cpu_supports("avx2");
    case VectorPath::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
  }
  return false;
#else
  return path == VectorPath::Sse2;
#endif
}

// The 16-lane path is measured slower than the 8-lane one (its masks and square roots come out
// split into halves), so it is chosen only when asked for.
VectorPath FastestVectorPath() {
  return VectorPathAvailable(VectorPath::Avx2) ? VectorPath::Avx2 : VectorPath::Sse2;
}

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
  stepper.path = FastestVectorPath();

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
      rows.quickRow(ExplicitRowAt(world, st, field, e, y), constants,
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
        rows.competitionPair(CompetitorsAt(world, st, e, r, true), e - 1, both.lo, both.hi,
                             st.competition.data(), st.centreCompetition[r % 2].data());
      }
      if (Empty(s)) {
        std::fill(out + 1, out + W - 1, 0.0f);
        return;
      }
      std::fill(out + 1, out + s.lo, 0.0f);
      std::fill(out + s.hi, out + W - 1, 0.0f);
      rows.predictionRow(ExplicitRowAt(world, st, field, e, r), constants, s, out);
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
      rows.implicitRow(r, regions[y].lo, regions[y].hi);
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
