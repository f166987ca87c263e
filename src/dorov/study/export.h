// export: what batch runs leave for later study: per finished experiment a directory with
// its initial state, final fields and tension history, and the screen snapshot file names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dorov/model/runlog.h"
#include "dorov/model/world.h"

namespace dorov {

// One finished experiment as the export describes it.
struct ExperimentRecord {
  int experiment = 0;
  std::optional<std::uint64_t> seed;  // --seed, when the run was seeded
  std::array<bool, MaxEthnoses + 1> bornAtOnce{};
  RunEnd ended = RunEnd::YearsDone;
  std::vector<std::uint8_t> dominant;  // the results column, city 1 first
  // Where the experiment comes from, when the run says: the dorov that ran it and the
  // fingerprint of the scenario file and its pictures. The command line is not kept: a
  // shard's export would then differ from that of the whole batch, which a merge rebuilds.
  std::string dorovVersion, inputs;
};

// Writes DIR/experiment-KKKK/ with run.json, field-EE.csv and tension.csv, each replaced
// whole. A file failure is a problem.
base::Status WriteExperimentExport(const std::string& directory, const World& world,
                                   const ExperimentRecord& record, const RunLog& log);

// The same in two steps, so that the texts can be made where the experiment ran and written
// later, in experiment order: the files in the order they are written, then the writing.
struct ExportFile {
  std::string name, text;
};
std::vector<ExportFile> ExperimentExportFiles(const World& world, const ExperimentRecord& record,
                                              const RunLog& log);
base::Status WriteExportFiles(const std::string& directory, int experiment,
                              const std::vector<ExportFile>& files);

// The directory name of experiment k inside the export directory: "experiment-0007".
std::string ExperimentDirectoryName(int experiment);

// A snapshot pattern may hold "%d" (the experiment number) once and "%%" for a percent
// sign; anything else after a percent sign is refused, so outside input never becomes a
// format. A refused pattern is a problem of the command line (status 2).
base::Status CheckSnapshotPattern(const std::string& pattern);
std::string SnapshotName(const std::string& pattern, int experiment);

// A REAL as the export writes it: nine significant digits, as printf's "%.9g" gives them,
// which read back as the same REAL; "null" for what is not finite.
std::string RealText(Real value);

// A code page 866 text as a JSON string literal in UTF-8, quotes included.
std::string JsonString(std::string_view cp866);
// The same of a text already in UTF-8.
std::string JsonUtf8String(std::string_view utf8);

}  // namespace dorov
