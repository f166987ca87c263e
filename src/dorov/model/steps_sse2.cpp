// The row kernels of the steps four lanes at a time, with the instructions every x86-64
// processor has (and plain lanes elsewhere).
#include "dorov/model/step_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dorov {
namespace {

using Wide = float __attribute__((vector_size(16)));
using Middle = Wide;
using Narrow = Wide;

template <typename T>
T Broadcast(Real x);
template <>
inline Wide Broadcast<Wide>(Real x) {
  return Wide{x, x, x, x};
}
inline Wide SquareRoot(Wide v) {
#if defined(__SSE2__)
  return reinterpret_cast<Wide>(_mm_sqrt_ps(reinterpret_cast<__m128>(v)));
#else
  for (int i = 0; i < 4; ++i) v[i] = __builtin_sqrtf(v[i]);
  return v;
#endif
}

#include "dorov/model/step_kernels.inl"

}  // namespace

const RowFunctions kSse2Rows = kRowFunctions;

}  // namespace dorov
