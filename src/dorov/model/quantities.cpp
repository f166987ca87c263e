// What the display and the results read off the fields: who dominates a cell and how
// much drive energy (tension) an ethnos holds.
#include "dorov/model/quantities.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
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

}  // namespace

void Tensions(const World& world, std::array<Real, MaxEthnoses + 1>& tension) {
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
  const int passes = (count + FieldsPerPass - 1) / FieldsPerPass;
  const int perPass = passes > 0 ? (count + passes - 1) / passes : 0;
  for (int first = 0; first < count; first += perPass)
    SumSquaresOf(std::min(perPass, count - first), fields.data() + first, width, height,
                 scenario.GridStepX, scenario.GridStepY, sums.data() + first,
                 std::make_integer_sequence<int, FieldsPerPass>{});
  for (int k = 0; k < count; ++k) tension[ethnos[k]] = std::sqrt(sums[k]);
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
#define DOROV_AVX2 __attribute__((target("avx2")))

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
