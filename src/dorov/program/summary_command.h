// summary_command: `dorov --summary`, the results table of a scenario reported city by city.
#pragma once

#include "base/result.h"
#include "dorov/program/options.h"

namespace dorov {

// Reads the scenario and its results table and prints the report; gives the exit status.
base::Result<int> RunSummary(const Options& options);

}  // namespace dorov
