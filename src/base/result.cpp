/*
 * Builds the Problem for a failed file call from its errno value.
 */
#include "base/result.h"

#include <cstring>

namespace base {

Problem FileProblem(std::string_view operation, std::string_view name, int errnoValue) {
  std::string message(operation);
  message += " : ";
  message += name;
  message += ". Dos Error Code ";
  message += std::to_string(errnoValue);
  message += " (";
  message += std::strerror(errnoValue);
  message += ")";
  // The number is also kept in fileError, so callers need not parse the message.
  return Problem{std::move(message), RunFailure, errnoValue};
}

}  // namespace base
