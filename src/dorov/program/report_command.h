// report command: `dorov report INPUT... -o report.html`: one self-contained page of a batch
// (results tables with their manifests and atlas counts) or of a study directory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "dorov/program/report_page.h"

namespace dorov {

struct ReportArguments {
  std::vector<std::string> inputs;
  std::string output;
  std::vector<std::string> cities;    // --city NAME: the cities whose convergence is drawn
  std::optional<std::string> ethnos;  // --ethnos NAME: the holder a study's charts start with
};

// The arguments after the word `report`; a wrong command line is a problem with status 2.
base::Result<ReportArguments> ParseReportArguments(const std::vector<std::string>& arguments);

struct ReportMade {
  std::string html;
  std::uint64_t experiments = 0;  // that the page counts
};
// The page of the inputs, the scripts from `scripts` (asked once the inputs are sound)
// inlined; nothing is written.
base::Result<ReportMade> MakeReport(const ReportArguments& arguments,
                                    const std::function<base::Result<ReportScripts>()>& scripts);

// Writes the report and says where; gives the exit status.
base::Result<int> RunReport(const std::vector<std::string>& arguments);

}  // namespace dorov
