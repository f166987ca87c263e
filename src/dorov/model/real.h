// real: conversions of REAL values to integers that are defined for every input: values
// beyond the target's range saturate and NaN gives 0, so no field value can make a
// conversion undefined.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace dorov {

// Truncates toward zero into T, saturating at T's bounds; NaN gives 0.
template <typename T>
T SaturatingTruncate(double value) {
  if (std::isnan(value)) return T{0};
  const double low = static_cast<double>(std::numeric_limits<T>::min());
  const double high = static_cast<double>(std::numeric_limits<T>::max());
  if (value <= low) return std::numeric_limits<T>::min();
  if (value >= high) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

}  // namespace dorov
