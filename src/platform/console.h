// console: the text console the program falls back to.
#pragma once

#include <string_view>

namespace platform {

// Writes one line (code page 866) to standard error in UTF-8.
void WriteConsoleLine(std::string_view cp866);

}  // namespace platform
