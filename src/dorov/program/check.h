// check: the --check report: what a scenario holds, what its maps come to, and every
// problem that would stop a run.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "dorov/program/session.h"

namespace dorov {

struct CheckReport {
  std::vector<std::string> lines;     // what was found (UTF-8)
  std::vector<std::string> warnings;  // it can run, but deserves a look
  std::vector<std::string> problems;  // it cannot run
};

// Reads session.options.ScenarioName, loads the font and the pictures and builds the maps
// on session.screen without waiting for keys. Further checks of the model append their
// findings to the report's warnings or problems. A font or picture file that is there but
// cannot be read ends the check with that problem.
base::Result<CheckReport> CheckScenario(Session& session);

// The report as printed: the lines, then warnings and problems, then the verdict.
std::string FormatCheckReport(const CheckReport& report);

// CheckScenario printed on standard output; the exit status is 0 when the scenario can
// run, else 1.
base::Result<int> RunCheck(Session& session);

}  // namespace dorov
