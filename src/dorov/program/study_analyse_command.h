// study_analyse_command: `dorov study analyse DIR`: the sensitivity of a study's outputs to
// its parameters, from its store, printed as text, CSV or JSON.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace dorov {

// `arguments` are those after "analyse": DIR, --format text|csv|json, --jobs J, --resamples R.
base::Result<int> RunStudyAnalyse(const std::vector<std::string>& arguments);

}  // namespace dorov
