/*
 * Turns a failed file operation into a thrown Fatal whose status and message both come from
 * base::FileProblem.
 */
#include "platform/fatal.h"

#include "base/result.h"

namespace platform {

void FileFailure(std::string_view operation, std::string_view name, int errnoValue) {
  const base::Problem problem = base::FileProblem(operation, name, errnoValue);
  throw Fatal(problem.status, problem.message);
}

}  // namespace platform
