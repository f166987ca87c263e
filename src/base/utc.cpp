/*
 * Formats UTC times through a fixed 64-byte buffer.
 */
#include "base/utc.h"

namespace base {

std::string UtcText(std::time_t time, const char* format) {
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[64];
  // Zero also means the result did not fit, which leaves the contents of text unspecified.
  if (std::strftime(text, sizeof text, format, &utc) == 0) return {};
  return text;
}

std::string UtcNow() {
  return UtcText(std::time(nullptr), "%Y-%m-%dT%H:%M:%SZ");
}

}  // namespace base
