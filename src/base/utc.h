// utc: times as the UTC text stamped into run logs, stores and reports.
#pragma once

#include <ctime>
#include <string>

namespace base {

// `time` in UTC, laid out by the strftime `format`.
std::string UtcText(std::time_t time, const char* format);

// The time now in UTC, as 2026-12-25T22:40:04Z.
std::string UtcNow();

}  // namespace base
