// summary_command: `dorov --summary`, the results table of a scenario reported city by city.
#pragma once

#include "dorov/program/options.h"

namespace dorov {

// Reads the scenario and its results table and prints the report; returns the exit status.
int RunSummary(const Options& options);

}  // namespace dorov
