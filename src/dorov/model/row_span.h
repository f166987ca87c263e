// row_span: the stretch of one grid row outside which a field is known to be zero; plain
// data, for the steps and the row functions of every instruction set.
#pragma once

#include <cstdint>

namespace dorov {

// Columns [lo, hi) of one row outside which the field is known to be zero (lo >= hi: the
// whole row is zero).
struct RowSpan {
  std::int32_t lo = 0, hi = 0;
};

}  // namespace dorov
