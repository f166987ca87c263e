// The row kernels of the field steps, written once over a lane type. Each file of an
// instruction set includes this inside its own anonymous namespace after defining:
//   Wide      the set's widest vector of Real;
//   Middle    a vector of 8 Real for row tails (Wide itself where Wide has at most 8 lanes);
//   Narrow    a vector of 4 Real for row tails (Wide itself where Wide has 4 lanes);
//   Broadcast<T>(Real) and SquareRoot(T) for each of them.
// A kernel runs the same IEEE operations in the same order for one cell and for many, so
// every set gives the same bits as a single cell would. Nothing here reaches the standard
// library: this code is compiled with each set's own flags, and no inline function of a
// shared header may be emitted with them.

// Vectors wider than the baseline change the calling convention of functions that take
// them; they only pass between the functions of this file, all inlined.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#define DOROV_KERNEL inline __attribute__((always_inline))
#define DOROV_KERNEL_LAMBDA __attribute__((always_inline))

static_assert(TimeStep == 1.0f, "the kernels leave out the products with TimeStep");

template <typename T>
constexpr int kLanes = static_cast<int>(sizeof(T) / sizeof(Real));
// The comparison result of T: bool for a single cell, a lane mask otherwise.
template <typename T>
using MaskOf = decltype(T{} > T{});

template <typename To, typename From>
DOROV_KERNEL To BitCast(From v) {
  static_assert(sizeof(To) == sizeof(From));
  To r;
  __builtin_memcpy(&r, &v, sizeof r);
  return r;
}
template <typename T>
DOROV_KERNEL T Load(const Real* p) {
  T v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
DOROV_KERNEL void Store(Real* p, T v) {
  __builtin_memcpy(p, &v, sizeof v);
}

template <>
DOROV_KERNEL Real Broadcast<Real>(Real x) {
  return x;
}
DOROV_KERNEL Real SquareRoot(Real v) {
  return __builtin_sqrtf(v);
}

// a where `m` holds, b elsewhere.
template <typename T>
DOROV_KERNEL T Select(MaskOf<T> m, T a, T b) {
  if constexpr (kLanes<T> == 1) {
    return m ? a : b;
  } else {
    return BitCast<T>((BitCast<MaskOf<T>>(a) & m) | (BitCast<MaskOf<T>>(b) & ~m));
  }
}
// v where `m` holds, 0 elsewhere.
template <typename T>
DOROV_KERNEL T KeepWhere(MaskOf<T> m, T v) {
  if constexpr (kLanes<T> == 1) {
    return m ? v : 0.0f;
  } else {
    return BitCast<T>(BitCast<MaskOf<T>>(v) & m);
  }
}
// a and not b.
template <typename T>
DOROV_KERNEL MaskOf<T> AndNot(MaskOf<T> a, MaskOf<T> b) {
  if constexpr (kLanes<T> == 1) {
    return a && !b;
  } else {
    return a & ~b;
  }
}
// All five are +0 or -0: no bit but the sign set in any of them, one integer comparison
// instead of five floating-point ones.
template <typename T>
DOROV_KERNEL MaskOf<T> AllZero(T a, T b, T c, T d, T e, T zero) {
  if constexpr (kLanes<T> == 1) {
    return a == zero && b == zero && c == zero && d == zero && e == zero;
  } else {
    using Bits = MaskOf<T>;
    const Bits any = BitCast<Bits>(a) | BitCast<Bits>(b) | BitCast<Bits>(c) | BitCast<Bits>(d) |
                     BitCast<Bits>(e);
    return (any & 0x7fffffff) == 0;
  }
}

// Runs cells(x, lanes) over [lo, hi): Wide steps, then at most one Middle and one Narrow
// step, then single cells.
template <typename Cells>
DOROV_KERNEL void ForCells(int lo, int hi, Cells&& cells) {
  int x = lo;
  for (; x + kLanes<Wide> <= hi; x += kLanes<Wide>) cells(x, Wide{});
  // __is_same is a compiler builtin: no standard library here.
  if constexpr (!__is_same(Middle, Wide)) {
    if (x + kLanes<Middle> <= hi) {
      cells(x, Middle{});
      x += kLanes<Middle>;
    }
  }
  if constexpr (!__is_same(Narrow, Middle)) {
    if (x + kLanes<Narrow> <= hi) {
      cells(x, Narrow{});
      x += kLanes<Narrow>;
    }
  }
  for (; x < hi; ++x) cells(x, Real{});
}

// As ForCells, for cells(x, lanes) whose results do not feed their inputs: a run of at least
// one Wide step ends with one more that overlaps the last and computes its cells again, to
// the same bits, instead of narrower steps and single cells.
template <typename Cells>
DOROV_KERNEL void ForCellsOverlapping(int lo, int hi, Cells&& cells) {
  if (hi - lo < kLanes<Wide>) {
    ForCells(lo, hi, cells);
    return;
  }
  int x = lo;
  for (; x + kLanes<Wide> <= hi; x += kLanes<Wide>) cells(x, Wide{});
  if (x < hi) cells(hi - kLanes<Wide>, Wide{});
}

// ... for a kernel that writes over its own input (value(x, lanes) reads cell x, store(x, v)
// writes it): the overlapping step is computed first, from the old values, and stored last.
template <typename Value, typename StoreCells>
DOROV_KERNEL void ForCellsInPlace(int lo, int hi, Value&& value, StoreCells&& store) {
  if (hi - lo < kLanes<Wide> || (hi - lo) % kLanes<Wide> == 0) {
    ForCells(lo, hi, [&](int x, auto lanes) DOROV_KERNEL_LAMBDA { store(x, value(x, lanes)); });
    return;
  }
  const Wide last = value(hi - kLanes<Wide>, Wide{});
  for (int x = lo; x + kLanes<Wide> <= hi; x += kLanes<Wide>) store(x, value(x, Wide{}));
  store(hi - kLanes<Wide>, last);
}

// The constants of a kernel for every lane type, made once before a row's loop so that
// the loop only reads them.
template <template <typename> class Of>
struct EveryWidth {
  Of<Wide> wide;
  Of<Middle> middle;
  Of<Narrow> narrow;
  Of<Real> single;
  template <typename... A>
  explicit EveryWidth(const A&... a) : wide(a...), middle(a...), narrow(a...), single(a...) {}
  template <typename T>
  DOROV_KERNEL const Of<T>& For() const {
    if constexpr (kLanes<T> == 1) {
      return single;
    } else if constexpr (kLanes<T> == kLanes<Wide>) {
      return wide;
    } else if constexpr (kLanes<T> == kLanes<Middle>) {
      return middle;
    } else {
      return narrow;
    }
  }
};

// ---- The competition term ------------------------------------------------------------------

template <int kValue>
struct Count {
  static constexpr int value = kValue;
};
// f(Count<value>{}) for kFirst <= value <= kLast (kLast where it is larger): kernels are
// made for each number of fields and each position of the own field, so that the sums
// unroll with their rows in registers and no test of a position is left in the loops.
template <int kFirst, int kLast, typename F>
DOROV_KERNEL void ForValue(int value, F&& f) {
  if constexpr (kFirst < kLast) {
    if (value != kFirst) {
      ForValue<kFirst + 1, kLast>(value, f);
      return;
    }
  }
  f(Count<kFirst>{});
}
template <typename F>
DOROV_KERNEL void ForCount(int count, F&& f) {
  ForValue<1, MaxEthnoses>(count, f);
}

// f(count, own) for the competitors' number and own position as compile-time values.
template <typename F>
DOROV_KERNEL void ForCompetitors(const Competitors& c, F&& f) {
  ForCount(c.count, [&](auto count) {
    ForValue<0, decltype(count)::value - 1>(c.own, [&](auto own) { f(count, own); });
  });
}

// The rows of kCount fields, copied to locals: the stores could otherwise alias them, and
// they would be read again for every few cells.
template <int kCount>
struct Rows {
  const Real* row[kCount];
};
template <int kCount>
DOROV_KERNEL Rows<kCount> RowsOf(const Competitors& c) {
  Rows<kCount> r;
  for (int k = 0; k < kCount; ++k) r.row[k] = c.rows[k];
  return r;
}

// Term k of d at cells x...: two weights only, constants of the code rather than a vector
// of weights made for every row.
template <typename T, int kOwn>
DOROV_KERNEL T TermAt(const Real* row, int k, int x) {
  return Broadcast<T>(k == kOwn ? SelfWeight : ForeignWeight) * Load<T>(row + x);
}

// d summed in ethnos order at cells x...
template <typename T, int kCount, int kOwn>
DOROV_KERNEL T CompetitionAt(const Rows<kCount>& r, int x) {
  T d = Broadcast<T>(0.0f);
  for (int k = 0; k < kCount; ++k) d = d + TermAt<T, kOwn>(r.row[k], k, x);
  return d;
}

// ... with the own field and without it, from one read of every field.
template <typename T, int kCount, int kOwn>
DOROV_KERNEL void CompetitionPairAt(const Rows<kCount>& r, int x, T& with, T& without) {
  T sum = Broadcast<T>(0.0f);
  for (int k = 0; k < kCount; ++k) {
    const T term = TermAt<T, kOwn>(r.row[k], k, x);
    if (k < kOwn) {
      sum = sum + term;
    } else if (k == kOwn) {
      with = sum + term;
      without = sum;
    } else {
      with = with + term;
      without = without + term;
    }
  }
}

void CompetitionPairRow(const Competitors& c, int lo, int hi, Real* __restrict withOwn,
                        Real* __restrict withoutOwn) {
  ForCompetitors(c, [&](auto count, auto own) {
    constexpr int kCount = decltype(count)::value, kOwn = decltype(own)::value;
    const Rows<kCount> rows = RowsOf<kCount>(c);
    // Not overlapping: its two outputs make the extra vector cost more than the narrow ones.
    ForCells(lo, hi, [&](int x, auto lanes) DOROV_KERNEL_LAMBDA {
      using T = decltype(lanes);
      T with = Broadcast<T>(0.0f), without = Broadcast<T>(0.0f);
      CompetitionPairAt<T, kCount, kOwn>(rows, x, with, without);
      Store(withOwn + x, with);
      Store(withoutOwn + x, without);
    });
  });
}

// ---- Explicit updates ----------------------------------------------------------------------

template <typename T>
struct ExplicitLanes {
  T hx, hy, hxx, hyy, bell, decay, half, two, floor;
  explicit ExplicitLanes(const ExplicitConstants& k)
      : hx(Broadcast<T>(k.hx)),
        hy(Broadcast<T>(k.hy)),
        hxx(Broadcast<T>(k.hxx)),
        hyy(Broadcast<T>(k.hyy)),
        bell(Broadcast<T>(k.bell)),
        decay(Broadcast<T>(DecayRate)),
        half(Broadcast<T>(0.5f)),
        two(Broadcast<T>(2.0f)),
        floor(Broadcast<T>(ZeroFloor)) {}
};

// Values below the floor become 0; so does NaN, which only an overflowed neighbourhood
// produces, so that a field never holds NaN.
template <typename T>
DOROV_KERNEL T KeepFromFloor(T v, T floor) {
  return KeepWhere<T>(v >= floor, v);
}

// The explicit update of cells x .. x + lanes - 1 of one row, given d there.
template <typename T, bool kAgeBell, bool kDrift>
DOROV_KERNEL T ExplicitCells(const ExplicitRow& r, const ExplicitLanes<T>& k, int x, T d) {
  const T uW = Load<T>(r.centre + x - 1), uE = Load<T>(r.centre + x + 1);
  const T uC = Load<T>(r.centre + x);
  const T uN = Load<T>(r.north + x), uS = Load<T>(r.south + x);
  T rate;
  if constexpr (kAgeBell) {
    const T c = Load<T>(r.rate + x) * k.bell - k.decay;
    // Without drift the curvature of S is exactly 0 and adding it changes nothing.
    if constexpr (kDrift) {
      rate = (Load<T>(r.curvature + x) + c) - d;
    } else {
      rate = c - d;
    }
  } else {
    rate = Load<T>(r.rate + x) - d;
  }
  const T dxU = (uE - uW) / k.hx * k.half;
  const T dyU = (uS - uN) / k.hy * k.half;
  const T twiceC = k.two * uC;
  const T dxxU = ((uE - twiceC) + uW) / k.hxx;
  const T dyyU = ((uS - twiceC) + uN) / k.hyy;
  const T change =
      ((rate * uC + Load<T>(r.flowX + x) * dxU) + (dxxU + dyyU) * Load<T>(r.diffusion + x)) +
      Load<T>(r.flowY + x) * dyU;
  return KeepFromFloor(uC + change, k.floor);
}

// d summed in the loop of the update: sixteen lanes leave independent work enough to hide the
// latency of its ten dependent additions.
template <bool kDrift, int kCount, int kOwn>
DOROV_KERNEL void QuickCellsOf(const ExplicitRow& row, const ExplicitConstants& constants,
                               const Rows<kCount>& rows, const RowSpan* runs, int count,
                               Real* out) {
  const ExplicitRow r = row;
  const EveryWidth<ExplicitLanes> k(constants);
  for (int run = 0; run < count; ++run) {
    ForCellsOverlapping(runs[run].lo, runs[run].hi, [&](int x, auto lanes) DOROV_KERNEL_LAMBDA {
      using T = decltype(lanes);
      const T d = CompetitionAt<T, kCount, kOwn>(rows, x);
      Store(out + x, ExplicitCells<T, true, kDrift>(r, k.template For<T>(), x, d));
    });
  }
}

void QuickRuns(const ExplicitRow& r, const ExplicitConstants& k, const Competitors& c,
               const RowSpan* runs, int count, Real* out) {
  ForCompetitors(c, [&](auto competitors, auto own) {
    constexpr int kCount = decltype(competitors)::value, kOwn = decltype(own)::value;
    const Rows<kCount> rows = RowsOf<kCount>(c);
    if (r.curvature) {
      QuickCellsOf<true, kCount, kOwn>(r, k, rows, runs, count, out);
    } else {
      QuickCellsOf<false, kCount, kOwn>(r, k, rows, runs, count, out);
    }
  });
}

void PredictionRow(const ExplicitRow& row, const ExplicitConstants& constants, int lo, int hi,
                   Real* __restrict out) {
  const ExplicitRow r = row;
  const EveryWidth<ExplicitLanes> k(constants);
  ForCellsOverlapping(lo, hi, [&](int x, auto lanes) DOROV_KERNEL_LAMBDA {
    using T = decltype(lanes);
    const T d = Load<T>(r.competition + x);
    Store(out + x, ExplicitCells<T, false, false>(r, k.template For<T>(), x, d));
  });
}

// ---- Semi-implicit solves ------------------------------------------------------------------

template <typename T>
struct ImplicitLanes {
  T zero, one, fourA, twoA, floor;
  ImplicitLanes()
      : zero(Broadcast<T>(0.0f)),
        one(Broadcast<T>(1.0f)),
        fourA(Broadcast<T>(4.0f * -SelfWeight)),
        twoA(Broadcast<T>(2.0f * -SelfWeight)),
        floor(Broadcast<T>(ZeroFloor)) {}
};

// The positive root of -kappa u^2 + b u + f = 0 (kappa = SelfWeight), or 0 without one.
template <typename T>
DOROV_KERNEL T ImplicitCells(const ImplicitRow& r, const ImplicitLanes<T>& k, int x) {
  const T pW = Load<T>(r.middle + x - 1), pE = Load<T>(r.middle + x + 1);
  const T pN = Load<T>(r.north + x), pS = Load<T>(r.south + x);
  const T pC = Load<T>(r.field + x);
  const MaskOf<T> empty = AllZero(pW, pN, pC, pS, pE, k.zero);
  const T b = (Load<T>(r.rate + x) - Load<T>(r.competition + x)) - k.one;
  const T f = (((Load<T>(r.northCoefficient + x) * pN + Load<T>(r.west + x) * pW) +
                Load<T>(r.southCoefficient + x) * pS) +
               Load<T>(r.east + x) * pE) +
              pC;
  const T disc = b * b - k.fourA * f;
  const T root = SquareRoot(disc);
  // The roots are r1 = (-b + root) / 2a and r2 = (-b - root) / 2a, r1 taken if positive,
  // else r2 if positive. As 2a < 0, a root is positive exactly when its numerator is below
  // zero (a quotient of a finite negative numerator by -2 kappa never rounds to 0), so the
  // numerator is chosen first and divided once.
  const T first = -b + root, second = -b - root;
  const T numerator = Select<T>(first < k.zero, first, second);
  const MaskOf<T> positive = AndNot<T>(numerator < k.zero, empty);
  return KeepFromFloor(KeepWhere<T>(positive, numerator / k.twoA), k.floor);
}

void ImplicitRowOf(const ImplicitRow& row, int lo, int hi) {
  const ImplicitRow r = row;
  const EveryWidth<ImplicitLanes> k;
  ForCellsInPlace(
      lo, hi,
      [&](int x, auto lanes) DOROV_KERNEL_LAMBDA {
        using T = decltype(lanes);
        return ImplicitCells<T>(r, k.template For<T>(), x);
      },
      [&](int x, auto v) DOROV_KERNEL_LAMBDA { Store(r.field + x, v); });
}

// ---- Regions -------------------------------------------------------------------------------
// Spans are taken with hi negated, so that the hull of two is their lane-wise minimum and a
// clip their maximum: several rows at once, one pair of lanes each.
using SpanPairs = int __attribute__((vector_size(sizeof(Middle))));
using OneSpanPair = int __attribute__((vector_size(sizeof(RowSpan))));
template <typename V>
constexpr int kRowsOf = static_cast<int>(sizeof(V) / sizeof(RowSpan));

template <typename V>
DOROV_KERNEL V PairsOf(int lo, int hi) {
  V v;
  for (int i = 0; i < 2 * kRowsOf<V>; i += 2) {
    v[i] = lo;
    v[i + 1] = hi;
  }
  return v;
}
// (lo, hi) to (lo, -hi) and back.
template <typename V>
DOROV_KERNEL V Negated(V v) {
  const V m = PairsOf<V>(0, -1);
  return (v ^ m) - m;
}
template <typename V>
DOROV_KERNEL V SpansAt(const RowSpan* p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return Negated(v);
}
template <typename V>
DOROV_KERNEL void StoreSpans(RowSpan* p, V v) {
  v = Negated(v);
  __builtin_memcpy(static_cast<void*>(p), &v, sizeof v);
}
template <typename V>
DOROV_KERNEL V HullOf(V a, V b) {
  return a < b ? a : b;
}
template <typename V>
DOROV_KERNEL V ClipTo(V a, V least) {
  return a > least ? a : least;
}
// Each pair of lanes the other way round.
template <typename V>
DOROV_KERNEL V Swapped(V v) {
  if constexpr (kRowsOf<V> == 1) {
    return __builtin_shufflevector(v, v, 1, 0);
  } else if constexpr (kRowsOf<V> == 2) {
    return __builtin_shufflevector(v, v, 1, 0, 3, 2);
  } else {
    static_assert(kRowsOf<V> == 4);
    return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
  }
}

// rows(y, lanes) over rows [first, end): whole vectors, the last overlapping the one before
// (a region is computed again from the same spans), single rows where fewer than a vector.
template <typename Rows>
DOROV_KERNEL void ForRows(int first, int end, Rows&& rows) {
  constexpr int n = kRowsOf<SpanPairs>;
  if (end - first < n) {
    for (int y = first; y < end; ++y) rows(y, OneSpanPair{});
    return;
  }
  int y = first;
  for (; y + n <= end; y += n) rows(y, SpanPairs{});
  if (y < end) rows(end - n, SpanPairs{});
}

void QuickRegions(const RowSpan* spans, const RowSpan* stale, int first, int end, int width,
                  RowSpan* regions) {
  ForRows(first, end, [&](int y, auto lanes) DOROV_KERNEL_LAMBDA {
    using V = decltype(lanes);
    const V widened = SpansAt<V>(spans + y) - PairsOf<V>(1, 1);
    const V hull = HullOf(HullOf(SpansAt<V>(spans + y - 1), widened),
                          HullOf(SpansAt<V>(spans + y + 1), SpansAt<V>(stale + y)));
    StoreSpans(regions + y, ClipTo(hull, PairsOf<V>(1, 1 - width)));
  });
}

// `predicted` holds the predictions' regions negated, an empty one far outside the grid, so
// that widening it keeps it empty.
void PreciseRegions(const RowSpan* spans, int first, int end, int width, RowSpan* predicted,
                    RowSpan* regions) {
  constexpr int kFarOut = 1 << 28;
  ForRows(first - 1, end + 1, [&](int r, auto lanes) DOROV_KERNEL_LAMBDA {
    using V = decltype(lanes);
    const V widened = SpansAt<V>(spans + r) - PairsOf<V>(1, 1);
    const V hull = HullOf(HullOf(SpansAt<V>(spans + r - 1), widened), SpansAt<V>(spans + r + 1));
    const V clipped = ClipTo(hull, PairsOf<V>(1, 1 - width));
    // lo - hi in both lanes of a row: at least 0 where it is empty.
    const V region = (clipped + Swapped(clipped)) >= 0 ? PairsOf<V>(kFarOut, kFarOut) : clipped;
    __builtin_memcpy(static_cast<void*>(predicted + r), &region, sizeof region);
  });
  ForRows(first, end, [&](int y, auto lanes) DOROV_KERNEL_LAMBDA {
    using V = decltype(lanes);
    V above, centre, below;
    __builtin_memcpy(&above, predicted + y - 1, sizeof above);
    __builtin_memcpy(&centre, predicted + y, sizeof centre);
    __builtin_memcpy(&below, predicted + y + 1, sizeof below);
    const V hull =
        HullOf(HullOf(above, centre - PairsOf<V>(1, 1)), HullOf(below, SpansAt<V>(spans + y)));
    StoreSpans(regions + y, ClipTo(hull, PairsOf<V>(2, 2 - width)));
  });
}

constexpr RowFunctions kRowFunctions{QuickRuns,      PredictionRow, CompetitionPairRow,
                                     ImplicitRowOf, QuickRegions,  PreciseRegions};
