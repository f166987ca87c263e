// What the machine gives the step kernels: the time of one vector division of each width and
// the rate at which one core reads arrays of several sizes, to set the kernels' times against.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__)
// Twelve independent chains of divisions of one width, so that their number per second is
// set by the divider's throughput rather than its latency.
#define DOROV_DIVISIONS(NAME, VECTOR, SET, DIVIDE, TARGET)                          \
  __attribute__((target(TARGET), noinline)) float NAME(long n) {                    \
    VECTOR x[12];                                                                   \
    const VECTOR d = SET(1.0000001f);                                               \
    for (int k = 0; k < 12; ++k) x[k] = SET(1.0f + static_cast<float>(k));          \
    for (long i = 0; i < n; ++i) {                                                  \
      _Pragma("GCC unroll 12") for (int k = 0; k < 12; ++k) x[k] = DIVIDE(x[k], d); \
    }                                                                               \
    float sum = 0.0f;                                                               \
    for (const VECTOR& v : x) {                                                     \
      float first;                                                                  \
      __builtin_memcpy(&first, &v, sizeof first);                                   \
      sum += first;                                                                 \
    }                                                                               \
    return sum;                                                                     \
  }
DOROV_DIVISIONS(Divisions4, __m128, _mm_set1_ps, _mm_div_ps, "sse2")
DOROV_DIVISIONS(Divisions8, __m256, _mm256_set1_ps, _mm256_div_ps, "avx2")
DOROV_DIVISIONS(Divisions16, __m512, _mm512_set1_ps, _mm512_div_ps, "avx512f")
#undef DOROV_DIVISIONS

// Argument: lanes (4, 8, 16). The time is per division instruction.
void BM_VectorDivision(benchmark::State& state) {
  const int lanes = static_cast<int>(state.range(0));
  if ((lanes == 8 && !__builtin_cpu_supports("avx2")) ||
      (lanes == 16 && !__builtin_cpu_supports("avx512f"))) {
    state.SkipWithError("instruction set not available");
    return;
  }
  constexpr long kRounds = 100000;
  for (auto _ : state) {
    long rounds = kRounds;
    benchmark::DoNotOptimize(rounds);  // or the call, pure, is made once
    benchmark::DoNotOptimize(lanes == 4   ? Divisions4(rounds)
                             : lanes == 8 ? Divisions8(rounds)
                                          : Divisions16(rounds));
  }
  state.counters["ns_per_division"] =
      benchmark::Counter(12.0 * kRounds * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_VectorDivision)->Arg(4)->Arg(8)->Arg(16);
#endif

// The sum of `count` floats (a multiple of 64) in eight independent vectors, so that the
// additions keep up with the loads.
#if defined(__x86_64__)
__attribute__((target("avx2"), noinline)) float SumOf(const float* data, std::size_t count) {
  __m256 sums[8];
  for (auto& s : sums) s = _mm256_setzero_ps();
  for (std::size_t i = 0; i < count; i += 64) {
    _Pragma("GCC unroll 8") for (int k = 0; k < 8; ++k) {
      sums[k] = _mm256_add_ps(sums[k], _mm256_loadu_ps(data + i + 8 * static_cast<std::size_t>(k)));
    }
  }
  float total = 0.0f;
  for (const __m256& s : sums) {
    float first;
    __builtin_memcpy(&first, &s, sizeof first);
    total += first;
  }
  return total;
}
#else
float SumOf(const float* data, std::size_t count) {
  float sums[64] = {};
  for (std::size_t i = 0; i < count; i += 64) {
    for (int k = 0; k < 64; ++k) sums[k] += data[i + static_cast<std::size_t>(k)];
  }
  float total = 0.0f;
  for (const float s : sums) total += s;
  return total;
}
#endif

// One core reading an array of the given size over and over: bytes_per_second is its read
// rate from the level of the memory that holds the array (32 KB the first level, 256 KB the
// second, 4 MB the third, 64 MB the main memory on the machines at hand).
void BM_ReadBandwidth(benchmark::State& state) {
  std::vector<float> data(static_cast<std::size_t>(state.range(0)) / sizeof(float), 1.0f);
  for (auto _ : state) benchmark::DoNotOptimize(SumOf(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReadBandwidth)->Arg(32 << 10)->Arg(256 << 10)->Arg(4 << 20)->Arg(64 << 20);

}  // namespace
