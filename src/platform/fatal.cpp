#include <cstring>

#include "platform/platform.h"

namespace platform {

void FileFailure(std::string_view operation, std::string_view name, int errnoValue) {
  std::string message(operation);
  message += " : ";
  message += name;
  message += ". Dos Error Code ";
  message += std::to_string(errnoValue);
  message += " (";
  message += std::strerror(errnoValue);
  message += ")";
  throw Fatal(1, message);
}

}  // namespace platform
