// The row kernels of the steps sixteen lanes at a time; this file alone is compiled for
// AVX-512F, and the steps choose it only on a processor that has it.
// GCC's AVX-512 header starts some operations from a deliberately undefined vector, which
// its own uninitialised-value warnings then report where they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "dorov/model/step_rows.h"

namespace dorov {
namespace {

using Wide = float __attribute__((vector_size(64)));
using Middle = float __attribute__((vector_size(32)));
using Narrow = float __attribute__((vector_size(16)));

template <typename T>
T Broadcast(Real x);
template <>
inline Wide Broadcast<Wide>(Real x) {
  return reinterpret_cast<Wide>(_mm512_set1_ps(x));
}
template <>
inline Middle Broadcast<Middle>(Real x) {
  return reinterpret_cast<Middle>(_mm256_set1_ps(x));
}
template <>
inline Narrow Broadcast<Narrow>(Real x) {
  return reinterpret_cast<Narrow>(_mm_set1_ps(x));
}
inline Wide SquareRoot(Wide v) {
  return reinterpret_cast<Wide>(_mm512_sqrt_ps(reinterpret_cast<__m512>(v)));
}
inline Middle SquareRoot(Middle v) {
  return reinterpret_cast<Middle>(_mm256_sqrt_ps(reinterpret_cast<__m256>(v)));
}
inline Narrow SquareRoot(Narrow v) {
  return reinterpret_cast<Narrow>(_mm_sqrt_ps(reinterpret_cast<__m128>(v)));
}

#include "dorov/model/step_kernels.inl"

}  // namespace

const RowFunctions kAvx512Rows = kRowFunctions;

}  // namespace dorov
