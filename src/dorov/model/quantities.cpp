// What the display and the results read off the fields: who dominates a cell and how
// much drive energy (tension) an ethnos holds.
#include "dorov/model/quantities.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace dorov {

std::uint16_t DominantEthnos(const World& world, std::size_t cell) {
  Real best = DominanceThreshold;
  std::uint16_t result = 0;
  const std::uint16_t count = std::min<std::uint16_t>(world.scenario.EthnosCount(), MaxEthnoses);
  for (std::uint16_t e = 1; e <= count; ++e) {
    const std::vector<Real>& field = world.grids.EthnosField[e];
    // A city outside the grid names no cell of the field: nobody dominates it.
    if (cell >= field.size()) continue;
    if (field[cell] > best) {
      best = field[cell];
      result = e;
    }
  }
  return result;
}

Real Tension(const World& world, std::uint16_t ethnos) {
  const Scenario& scenario = world.scenario;
  if (ethnos < 1 || ethnos > MaxEthnoses) return 0.0f;
  const std::vector<Real>& field = world.grids.EthnosField[ethnos];
  const std::size_t width = scenario.GridWidth;
  const std::size_t height = scenario.GridHeight;
  if (field.size() < width * height) return 0.0f;
  // Column by column: the order of the additions decides the last bits of the sum.
  Real sum = 0.0f;
  for (std::size_t c = 0; c < width; ++c)
    for (std::size_t r = 0; r < height; ++r) {
      const Real f = field[r * width + c];
      sum = f * f * scenario.GridStepX * scenario.GridStepY + sum;
    }
  return std::sqrt(sum);
}

namespace {

// Most fields summed in one pass: their cache lines of a column, read again for the next
// column, still fit the first-level cache. A pass costs about as long for one field as for
// all, each sum waiting on its last addition, so the fields are shared evenly among as few
// passes as this allows (six in one pass, not five and one).
constexpr int FieldsPerPass = 8;

// The sums of Tension for `N` fields at once, each in Tension's order; the fields'
// additions are independent, so they overlap instead of waiting for one another.
template <int N>
void SumSquares(const Real* const* fields, std::size_t width, std::size_t height, Real hx, Real hy,
                Real* out) {
  std::array<Real, N> sums{};
  for (std::size_t c = 0; c < width; ++c)
    for (std::size_t r = 0; r < height; ++r) {
      const std::size_t i = r * width + c;
      for (int k = 0; k < N; ++k) {
        const Real f = fields[k][i];
        sums[k] = f * f * hx * hy + sums[k];
      }
    }
  for (int k = 0; k < N; ++k) out[k] = sums[k];
}

template <int... N>
void SumSquaresOf(int count, const Real* const* fields, std::size_t width, std::size_t height,
                  Real hx, Real hy, Real* out, std::integer_sequence<int, N...>) {
  ((count == N + 1 ? SumSquares<N + 1>(fields, width, height, hx, hy, out) : void()), ...);
}

#if defined(__x86_64__) || defined(__i386__)
#define DOROV_AVX2 __attribute__((target("avx2")))

// The products of fields [First, First + 8) (those from N on zero) at eight cells of a row
// from `at`, Masked: only the columns `mask` keeps, transposed: cell j's products of the
// eight fields at into[j * next].
template <int N, int First, bool Masked>
DOROV_AVX2 inline __attribute__((always_inline)) void TransposedProducts(const Real* const* fields,
                                                                         std::size_t at,
                                                                         __m256i mask, __m256 x,
                                                                         __m256 y, Real* into,
                                                                         std::size_t next) {
  const auto product = [&](int k) DOROV_AVX2 {
    if (First + k >= N) return _mm256_setzero_ps();
    const Real* const from = fields[First + k] + at;
    const __m256 f = Masked ? _mm256_maskload_ps(from, mask) : _mm256_loadu_ps(from);
    return _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(f, f), x), y);
  };
  __m256 a = product(0), b = product(1);
  const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpackhi_ps(a, b);
  a = product(2), b = product(3);
  const __m256 t2 = _mm256_unpacklo_ps(a, b), t3 = _mm256_unpackhi_ps(a, b);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  a = product(4), b = product(5);
  const __m256 t4 = _mm256_unpacklo_ps(a, b), t5 = _mm256_unpackhi_ps(a, b);
  a = product(6), b = product(7);
  const __m256 t6 = _mm256_unpacklo_ps(a, b), t7 = _mm256_unpackhi_ps(a, b);
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  _mm256_store_ps(into + 0 * next, _mm256_permute2f128_ps(s0, s4, 0x20));
  _mm256_store_ps(into + 1 * next, _mm256_permute2f128_ps(s1, s5, 0x20));
  _mm256_store_ps(into + 2 * next, _mm256_permute2f128_ps(s2, s6, 0x20));
  _mm256_store_ps(into + 3 * next, _mm256_permute2f128_ps(s3, s7, 0x20));
  _mm256_store_ps(into + 4 * next, _mm256_permute2f128_ps(s0, s4, 0x31));
  _mm256_store_ps(into + 5 * next, _mm256_permute2f128_ps(s1, s5, 0x31));
  _mm256_store_ps(into + 6 * next, _mm256_permute2f128_ps(s2, s6, 0x31));
  _mm256_store_ps(into + 7 * next, _mm256_permute2f128_ps(s3, s7, 0x31));
}

// The sums of up to sixteen fields, eight in each.
struct Chains {
  __m256 low, high;
};

// The fields and the buffers of SumSquaresInLanes.
struct LaneBlocks {
  const Real* const* fields;
  std::size_t width, height;
  std::size_t group;  // floats from one group of a buffer to the next
  std::size_t last;   // columns of the last block
  Real hx, hy;
};

constexpr std::size_t Lanes = 8;

// Row r of block `block` into a buffer: cell j's products of group g at into + g * group +
// j * column; Masked for a last block of fewer than eight columns.
template <int N, bool Masked>
DOROV_AVX2 inline __attribute__((always_inline)) void TransposeRow(const LaneBlocks& b,
                                                                   std::size_t block, std::size_t r,
                                                                   Real* into, std::size_t column) {
  const __m256 x = _mm256_set1_ps(b.hx), y = _mm256_set1_ps(b.hy);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(b.last)), lanes);
  const std::size_t at = r * b.width + block * Lanes;
  TransposedProducts<N, 0, Masked>(b.fields, at, mask, x, y, into, column);
  if constexpr (N > 8)
    TransposedProducts<N, 8, Masked>(b.fields, at, mask, x, y, into + b.group, column);
}

// Rows [lo, hi) of a block.
struct BlockRows {
  std::size_t lo = 0, hi = 0;
};

// The rows of block `block` outside which every field is zero, however signed (Masked: its
// columns beyond `last` left out); all rows where a zero's product need not be zero (an
// infinite or NaN cell size). A sum that starts at +0 never becomes -0, and adding +0 or -0
// to anything else leaves it as it was, so the zero products outside are passed over
// exactly; a value inside whose product is zero is added as Tension adds it.
template <int N, bool Masked>
DOROV_AVX2 BlockRows RowsHeld(const LaneBlocks& b, std::size_t block) {
  if (!(std::isfinite(b.hx) && std::isfinite(b.hy))) return {0, b.height};
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(b.last)), lanes);
  const __m256i magnitude = _mm256_set1_epi32(0x7fffffff);
  const auto held = [&](std::size_t r) DOROV_AVX2 {
    const std::size_t at = r * b.width + block * Lanes;
    __m256i any = _mm256_setzero_si256();
    for (int k = 0; k < N; ++k) {
      const Real* const from = b.fields[k] + at;
      any = _mm256_or_si256(any, _mm256_castps_si256(Masked ? _mm256_maskload_ps(from, mask)
                                                            : _mm256_loadu_ps(from)));
    }
    return !_mm256_testz_si256(any, magnitude);
  };
  BlockRows rows{0, b.height};
  while (rows.lo < rows.hi && !held(rows.lo)) ++rows.lo;
  while (rows.hi > rows.lo && !held(rows.hi - 1)) --rows.hi;
  return rows;
}

// The products of block `ready` in Tension's order, `count` of them (its columns of the rows
// held, each column's rows one after another), added while rows `nextRows` of block `next`
// are transposed into `filling` likewise: the additions shared evenly among the rows
// transposed. Not inlined, so that the chains stay in registers: inside the whole sum the
// compiler kept them in memory.
template <int N, bool Masked>
DOROV_AVX2 __attribute__((noinline)) Chains AddWhileTransposing(const LaneBlocks& b,
                                                                const Real* ready,
                                                                std::size_t count, std::size_t next,
                                                                BlockRows nextRows, Real* filling,
                                                                Chains sums) {
  __m256 low = sums.low, high = sums.high;  // the struct itself stays in memory
  const std::size_t transposed = nextRows.hi - nextRows.lo, column = transposed * Lanes;
  const std::size_t perRow = transposed > 0 ? (count + transposed - 1) / transposed : 0;
  const Real* cell = ready;
  const auto add = [&](std::size_t cells) DOROV_AVX2 {
    for (const Real* const end = cell + cells * Lanes; cell != end; cell += Lanes) {
      low = _mm256_add_ps(_mm256_load_ps(cell), low);
      if constexpr (N > 8) high = _mm256_add_ps(_mm256_load_ps(cell + b.group), high);
    }
  };
  for (std::size_t r = nextRows.lo; r < nextRows.hi; ++r) {
    const std::size_t cells = std::min(perRow, count);
    add(cells);
    count -= cells;
    TransposeRow<N, Masked>(b, next, r, filling + (r - nextRows.lo) * Lanes, column);
  }
  add(count);
  return {low, high};
}

// Tension's sums of `N` fields with the fields in the lanes: the products are made eight
// cells of a row at a time, and, the eight fields' vectors transposed, each cell's products of
// all fields make one vector, which one addition adds to the sums, every lane in Tension's
// order. Each block of eight columns is transposed into one buffer while the block before is
// added from the other, so that the transposes run beside the chain of additions; that chain,
// one vector addition a cell, bounds the time whatever the number of fields, and so rows
// of a block where all fields are zero are left out. The sums of more than eight fields are
// two chains side by side.
template <int N>
DOROV_AVX2 void SumSquaresInLanes(const Real* const* fields, std::size_t width, std::size_t height,
                                  Real hx, Real hy, Real* out) {
  constexpr std::size_t Groups = (N + 7) / 8;
  LaneBlocks b{fields, width, height, Lanes * height * Lanes, 0, hx, hy};
  const std::size_t blocks = (width + Lanes - 1) / Lanes;
  b.last = width - (blocks - 1) * Lanes;
  const bool lastMasked = b.last < Lanes;
  // Two buffers of Groups groups, aligned for whole vectors; every float added is written
  // first, so they are not cleared.
  const std::unique_ptr<Real[]> storage(new Real[2 * Groups * b.group + Lanes]);
  Real* const base =
      storage.get() +
      (Lanes - reinterpret_cast<std::uintptr_t>(storage.get()) / sizeof(Real) % Lanes) % Lanes;
  const auto buffer = [&](std::size_t block) { return base + (block % 2) * Groups * b.group; };
  const auto masked = [&](std::size_t block) { return block + 1 == blocks && lastMasked; };
  const auto rowsHeld = [&](std::size_t block) DOROV_AVX2 {
    return masked(block) ? RowsHeld<N, true>(b, block) : RowsHeld<N, false>(b, block);
  };
  BlockRows rows = rowsHeld(0);
  for (std::size_t r = rows.lo; r < rows.hi; ++r) {
    Real* const into = base + (r - rows.lo) * Lanes;
    if (masked(0))
      TransposeRow<N, true>(b, 0, r, into, (rows.hi - rows.lo) * Lanes);
    else
      TransposeRow<N, false>(b, 0, r, into, (rows.hi - rows.lo) * Lanes);
  }
  Chains sums{_mm256_setzero_ps(), _mm256_setzero_ps()};
  for (std::size_t block = 0; block < blocks; ++block) {
    const bool last = block + 1 == blocks;
    const std::size_t count = (last ? b.last : Lanes) * (rows.hi - rows.lo);
    const BlockRows nextRows = last ? BlockRows{} : rowsHeld(block + 1);
    sums = !last && masked(block + 1)
               ? AddWhileTransposing<N, true>(b, buffer(block), count, block + 1, nextRows,
                                              buffer(block + 1), sums)
               : AddWhileTransposing<N, false>(b, buffer(block), count, block + 1, nextRows,
                                               buffer(block + 1), sums);
    rows = nextRows;
  }
  alignas(32) Real lanes[2 * Lanes];
  _mm256_store_ps(lanes, sums.low);
  _mm256_store_ps(lanes + Lanes, sums.high);
  for (int k = 0; k < N; ++k) out[k] = lanes[k];
}

template <int... N>
void SumSquaresInLanesOf(int count, const Real* const* fields, std::size_t width,
                         std::size_t height, Real hx, Real hy, Real* out,
                         std::integer_sequence<int, N...>) {
  ((count == N + 1 ? SumSquaresInLanes<N + 1>(fields, width, height, hx, hy, out) : void()), ...);
}
#endif

}  // namespace

void Tensions(const World& world, std::array<Real, MaxEthnoses + 1>& tension) {
  Tensions(world, tension, FastestVectorPath());
}

void Tensions(const World& world, std::array<Real, MaxEthnoses + 1>& tension, VectorPath path) {
  tension.fill(0.0f);
  const Scenario& scenario = world.scenario;
  const std::size_t width = scenario.GridWidth;
  const std::size_t height = scenario.GridHeight;
  std::array<const Real*, MaxEthnoses> fields{};
  std::array<std::uint16_t, MaxEthnoses> ethnos{};
  int count = 0;
  for (std::uint16_t e = 1; e <= std::min<std::uint16_t>(scenario.EthnosCount(), MaxEthnoses); ++e)
    if (world.grids.EthnosField[e].size() >= width * height) {
      fields[count] = world.grids.EthnosField[e].data();
      ethnos[count++] = e;
    }
  std::array<Real, MaxEthnoses> sums{};
  const Real hx = scenario.GridStepX, hy = scenario.GridStepY;
#if defined(__x86_64__) || defined(__i386__)
  const bool lanes = path != VectorPath::Sse2 && VectorPathAvailable(VectorPath::Avx2);
#else
  const bool lanes = false;
#endif
  if (count > 0 && width * height > 0 && lanes) {
#if defined(__x86_64__) || defined(__i386__)
    SumSquaresInLanesOf(count, fields.data(), width, height, hx, hy, sums.data(),
                        std::make_integer_sequence<int, MaxEthnoses>{});
#endif
  } else {
    const int passes = (count + FieldsPerPass - 1) / FieldsPerPass;
    const int perPass = passes > 0 ? (count + passes - 1) / passes : 0;
    for (int first = 0; first < count; first += perPass)
      SumSquaresOf(std::min(perPass, count - first), fields.data() + first, width, height, hx, hy,
                   sums.data() + first, std::make_integer_sequence<int, FieldsPerPass>{});
  }
  for (int k = 0; k < count; ++k) tension[ethnos[k]] = std::sqrt(sums[k]);
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The sum of Tension's products over `cells` values, in any order: in 32 float lanes, each
// adding at most cells / 32 of them one after another, then in doubles; the products are
// Tension's, operation for operation.
struct WideSum {
  double sum = 0.0;
  std::size_t perLane = 0;  // the most products a float lane added
};
DOROV_AVX2 WideSum WideSumOfSquares(const Real* field, std::size_t cells, Real hx, Real hy) {
  const __m256 x = _mm256_set1_ps(hx), y = _mm256_set1_ps(hy);
  const auto product = [&](const Real* at) DOROV_AVX2 {
    const __m256 f = _mm256_loadu_ps(at);
    return _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(f, f), x), y);
  };
  __m256 sums[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                    _mm256_setzero_ps()};
  WideSum wide;
  std::size_t i = 0;
  for (; i + 32 <= cells; i += 32) {
    for (int k = 0; k < 4; ++k) sums[k] = _mm256_add_ps(sums[k], product(field + i + 8 * k));
    ++wide.perLane;
  }
  for (; i < cells; ++i) {
    const Real f = field[i];
    wide.sum += static_cast<double>(f * f * hx * hy);
  }
  alignas(32) std::array<Real, 32> lanes;
  for (int k = 0; k < 4; ++k) _mm256_store_ps(lanes.data() + 8 * k, sums[k]);
  for (const Real lane : lanes) wide.sum += static_cast<double>(lane);
  return wide;
}

// Floats low <= Tension's value <= high from the wide sum of its products.
void BoundTension(const WideSum& wide, std::size_t cells, Real& low, Real& high) {
  const Real unknown = std::numeric_limits<Real>::quiet_NaN();
  low = high = unknown;
  const double sum = wide.sum;
  // All products zero, however signed: Tension adds them to +0 and stays there.
  if (sum == 0.0) {
    low = high = 0.0f;
    return;
  }
  const double terms = static_cast<double>(cells);
  constexpr double FloatUnit = 0x1p-24, DoubleUnit = 0x1p-53;
  // NaN, infinities and negative sums fail here, and so do sums near the largest float.
  if (!(sum > 0.0) || !(sum < 1e37) || terms * FloatUnit > 0.25) return;
  // Recursive summation of n terms of one sign errs by at most gamma(n) = n u / (1 - n u)
  // times their sum: in floats as Tension adds them, and here in the float lanes and then
  // in doubles. The margin takes the rounding of these lines.
  const auto gamma = [](double n, double unit) { return n * unit / (1.0 - n * unit); };
  const double wideGamma =
      gamma(static_cast<double>(wide.perLane), FloatUnit) + gamma(terms + 32.0, DoubleUnit);
  const double error =
      (gamma(terms, FloatUnit) + wideGamma) * sum / (1.0 - wideGamma) * (1.0 + 0x1p-30);
  Real lowSum = static_cast<Real>(sum - error), highSum = static_cast<Real>(sum + error);
  if (static_cast<double>(lowSum) > sum - error) lowSum = std::nextafter(lowSum, 0.0f);
  if (static_cast<double>(highSum) < sum + error)
    highSum = std::nextafter(highSum, std::numeric_limits<Real>::infinity());
  if (!(lowSum > 0.0f)) return;
  // Rounded square roots keep the order of their arguments.
  low = std::sqrt(lowSum);
  high = std::sqrt(highSum);
}
#endif

}  // namespace

void TensionBounds(const World& world, std::array<Real, MaxEthnoses + 1>& low,
                   std::array<Real, MaxEthnoses + 1>& high) {
  low.fill(0.0f);
  high.fill(0.0f);
  const Scenario& scenario = world.scenario;
  const std::size_t cells = std::size_t{scenario.GridWidth} * scenario.GridHeight;
  const Real unknown = std::numeric_limits<Real>::quiet_NaN();
  for (std::uint16_t e = 1; e <= std::min<std::uint16_t>(scenario.EthnosCount(), MaxEthnoses);
       ++e) {
    const std::vector<Real>& field = world.grids.EthnosField[e];
    if (field.size() < cells) continue;  // Tension is 0
    low[e] = high[e] = unknown;
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2"))
      BoundTension(WideSumOfSquares(field.data(), cells, scenario.GridStepX, scenario.GridStepY),
                   cells, low[e], high[e]);
#endif
  }
}

void WatchCities(const World& world, Real year, CityWatch& watch) {
  const std::vector<City>& cities = world.scenario.Cities;
  const bool first = watch.holders.size() != cities.size();
  if (first) {
    watch.holders.assign(cities.size(), 0);
    watch.firstHeld.assign(cities.size(), std::nullopt);
    watch.heldSince.assign(cities.size(), year);
  }
  for (std::size_t c = 0; c < cities.size(); ++c) {
    const std::size_t cell =
        static_cast<std::size_t>(cities[c].Row) * world.scenario.GridWidth + cities[c].Column;
    const auto holder = static_cast<std::uint8_t>(DominantEthnos(world, cell));
    if (holder != 0 && !watch.firstHeld[c]) watch.firstHeld[c] = year;
    if (first || holder != watch.holders[c]) watch.heldSince[c] = year;
    watch.holders[c] = holder;
  }
  while (watch.holdersAt.size() < watch.recordYears.size() &&
         watch.recordYears[watch.holdersAt.size()] <= year)
    watch.holdersAt.push_back(watch.holders);
}

}  // namespace dorov
