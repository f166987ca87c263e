// thread_counts: the arguments of the benchmarks that run on several threads: every case at
// 1, 2, 4 and 8 threads below the usable cores and at all of them.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>

#include "platform/cores.h"

namespace benchsupport {

inline void AtEveryThreadCount(benchmark::internal::Benchmark* b, const char* caseName,
                               const char* threadsName, int cases) {
  b->ArgNames({caseName, threadsName});
  const int cores = std::max(1, platform::UsableCores());
  for (int c = 0; c < cases; ++c) {
    for (const int threads : {1, 2, 4, 8})
      if (threads < cores) b->Args({c, threads});
    b->Args({c, cores});
  }
}

}  // namespace benchsupport
