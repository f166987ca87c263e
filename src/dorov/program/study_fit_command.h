// study_fit_command: `dorov study fit DIR OBSERVED.csv`: how likely an observation is at each
// point of a study, the posterior of the parameters, and rounds of new points around it.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace dorov {

// `arguments` are those after "fit": DIR, OBSERVED.csv and the options. Gives the exit
// status; a wrong command line is a problem with status 2.
base::Result<int> RunStudyFit(const std::vector<std::string>& arguments);

}  // namespace dorov
