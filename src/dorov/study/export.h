// export: what batch runs leave for later study: per finished experiment a directory with
// its initial state, final fields and tension history, and the screen snapshot file names.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/result.h"
#include "dorov/model/runlog.h"
#include "dorov/model/world.h"
#include "dorov/study/export_format.h"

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

// The NPY header of a 32-bit float array of shape (count, height, width): magic, version
// 1.0, its length and the dictionary NumPy reads, padded with spaces to a multiple of 64.
std::string NpyFloatHeader(std::size_t count, std::size_t height, std::size_t width);

// DIR/experiment-KKKK/ with run.json, field-EE.csv (or fields.npy) and tension.csv, in two
// steps, so that the texts can be made where the experiment ran and written later, in
// experiment order: the files in the order they are written, then the writing. A new
// experiment directory is staged and shown with one rename; in one already there each file
// is replaced whole. Neither is synced: they are durable once DIR's file system is synced
// (base::SyncFileSystem), which a batch does before it syncs the record naming the
// experiment. A file failure is a problem.
struct ExportFile {
  std::string name, text;
};
std::vector<ExportFile> ExperimentExportFiles(const World& world, const ExperimentRecord& record,
                                              const RunLog& log,
                                              ExportFormat format = ExportFormat::Csv);
base::Status WriteExportFiles(const std::string& directory, int experiment,
                              const std::vector<ExportFile>& files);

// The same files written ahead, where the experiment ran, in a staging directory beside
// DIR/experiment-KKKK that CommitExportFiles later shows with one rename. The staged files
// are not synced: they are durable once DIR's file system is synced (base::SyncFileSystem),
// which the caller does before it syncs the record naming the experiment. Staged only while
// that is sure to change no outcome: DIR is there, the experiment's name is free, and its
// disk has more than `spare` bytes and files left, so that the staging never takes the room
// a later file of the batch needs. Null when not staged, and on any failure of the staging,
// which leaves nothing behind.
struct ExportSpare {
  std::uint64_t bytes = 0, files = 0;
};
std::unique_ptr<base::DirectoryStaging> StageExportFiles(const std::string& directory,
                                                         int experiment,
                                                         const std::vector<ExportFile>& files,
                                                         const ExportSpare& spare);
// Removes the staging directories a killed run left in DIR. A staging of a run still going
// that is removed makes that run write its export in place instead, with the same files.
void RemoveStaleStagings(const std::string& directory);
// Shows the staged export; writes it as WriteExportFiles does where nothing was staged or
// the staging cannot take its place, with the same outcome.
base::Status CommitExportFiles(const std::string& directory, int experiment,
                               const std::vector<ExportFile>& files,
                               std::unique_ptr<base::DirectoryStaging> staged);

// The directory name of experiment k inside the export directory: "experiment-0007".
std::string ExperimentDirectoryName(int experiment);
// Whether anything, even a link, has the name of experiment `experiment`'s directory in the
// export tree `directory`.
bool ExperimentDirectoryTaken(const std::string& directory, int experiment);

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
