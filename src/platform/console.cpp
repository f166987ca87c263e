// The text console: the system's code page 866 texts written to standard error in UTF-8.
#include "platform/console.h"

#include <cstdio>

#include "base/cp866.h"

namespace platform {

void WriteConsoleLine(std::string_view cp866) {
  const std::string line = base::Cp866ToUtf8(cp866) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
