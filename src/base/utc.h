// utc: the time now as the text stamped into run logs and stores.
#pragma once

#include <string>

namespace base {

// The time now in UTC, as 2026-12-25T22:40:04Z.
std::string UtcNow();

}  // namespace base
