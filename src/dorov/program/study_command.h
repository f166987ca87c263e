// study_command: `dorov study plan|run|gather ...`, and the dispatch of the study
// subcommands whose work lives in files of their own.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace dorov {

// `arguments` are the words after "study". Gives the exit status; a wrong command line is
// a problem with status 2.
base::Result<int> RunStudyCommand(const std::vector<std::string>& arguments);

}  // namespace dorov
