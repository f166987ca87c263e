// export: what batch runs leave for later study: per finished experiment a directory with
// its initial state, final fields and tension history, and the screen snapshot file names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dorov/model/runlog.h"
#include "dorov/model/world.h"

namespace dorov {

// One finished experiment as the export describes it.
struct ExperimentRecord {
  int experiment = 0;
  std::optional<std::uint64_t> seed;  // --seed, when the run was seeded
  std::array<bool, MaxEthnoses + 1> bornAtOnce{};
  std::uint8_t key = 0;                // the key that ended the run
  std::vector<std::uint8_t> dominant;  // the results column, city 1 first
};

// Writes DIR/experiment-KKKK/ with run.json, field-EE.csv and tension.csv. File failures
// throw through platform::FileFailure.
void WriteExperimentExport(const std::string& directory, const World& world,
                           const ExperimentRecord& record, const RunLog& log);

// The directory name of experiment k inside the export directory: "experiment-0007".
std::string ExperimentDirectoryName(int experiment);

// A snapshot pattern may hold "%d" (the experiment number) once and "%%" for a percent
// sign; anything else after a percent sign is refused, so outside input never becomes a
// format. Returns the reason when the pattern is refused.
std::optional<std::string> SnapshotPatternProblem(const std::string& pattern);
std::string SnapshotName(const std::string& pattern, int experiment);

}  // namespace dorov
