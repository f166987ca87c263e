/*
 * Reads two unrelated clocks: system time since its epoch, as a nanosecond count, and the
 * process's processor time, which reads 0 when getrusage fails.
 */
#include "platform/clock.h"

#include <sys/resource.h>

#include <chrono>

namespace platform {

std::uint64_t ClockSeed() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

double ProcessCpuSeconds() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  const auto seconds = [](const timeval& time) {
    // 2 s and 500000 microseconds give 2.5.
    return static_cast<double>(time.tv_sec) + 1e-6 * static_cast<double>(time.tv_usec);
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace platform
