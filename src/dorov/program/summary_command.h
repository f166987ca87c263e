// summary_command: `dorov --summary`, the results tables of a scenario reported city by city:
// counts and odds, as text, CSV or JSON.
#pragma once

#include "base/result.h"
#include "dorov/program/options.h"

namespace dorov {

// Reads the scenario and its results tables and prints the report; gives the exit status.
base::Result<int> RunSummary(const Options& options);

}  // namespace dorov
