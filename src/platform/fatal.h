// fatal: a condition that ends the program, unwinding to main.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// main restores the text console, writes `message` (UTF-8) to standard error and exits
// with `status` (1: a condition of the run, 2: a wrong command line).
struct Fatal : std::runtime_error {
  int status;
  Fatal(int exitStatus, const std::string& message)
      : std::runtime_error(message), status(exitStatus) {}
};

// A failed file service: "operation : name. Dos Error Code N" followed by the system's text
// for errno N. Always throws Fatal with status 1.
[[noreturn]] void FileFailure(std::string_view operation, std::string_view name, int errnoValue);

}  // namespace platform
