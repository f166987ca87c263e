// The row kernels of the steps eight lanes at a time; this file alone is compiled for
// AVX2, and the steps choose it only on a processor that has it.
#include <immintrin.h>

#include "dorov/model/step_rows.h"

namespace dorov {
namespace {

using Wide = float __attribute__((vector_size(32)));
using Middle = Wide;
using Narrow = float __attribute__((vector_size(16)));

template <typename T>
T Broadcast(Real x);
template <>
inline Wide Broadcast<Wide>(Real x) {
  return reinterpret_cast<Wide>(_mm256_set1_ps(x));
}
template <>
inline Narrow Broadcast<Narrow>(Real x) {
  return reinterpret_cast<Narrow>(_mm_set1_ps(x));
}
inline Wide SquareRoot(Wide v) {
  return reinterpret_cast<Wide>(_mm256_sqrt_ps(reinterpret_cast<__m256>(v)));
}
inline Narrow SquareRoot(Narrow v) {
  return reinterpret_cast<Narrow>(_mm_sqrt_ps(reinterpret_cast<__m128>(v)));
}

#include "dorov/model/step_kernels.inl"

}  // namespace

const RowFunctions kAvx2Rows = kRowFunctions;

}  // namespace dorov
