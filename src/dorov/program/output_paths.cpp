/*
 * Works out, without making or changing a file, whether the paths a command line names can be
 * written. Path checks boil down to an errno value, which is worded with FileProblem and appended
 * to a list, and Problems joins the list into one status, so several wrong paths are told at once.
 * The checks for a scenario given as a table look at file identity and content instead, and stop
 * at the first mistake. The answers hold for the moment of asking, since the disk may change
 * before the write.
 */
#include "dorov/program/output_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "dorov/model/scenario.h"
#include "dorov/study/export.h"
#include "dorov/study/export_tree.h"

namespace dorov {
namespace {

namespace fs = std::filesystem;

// A bare name such as "out.csv" has an empty parent, which stat would refuse with ENOENT, so "."
// stands in for it.
fs::path DirectoryOf(const std::string& file) {
  const fs::path parent = fs::path(file).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// The error making a file in `directory` would meet, 0 when it can be made. With
// `missingMade` a directory that is not there yet counts as one its nearest existing
// ancestor can hold.
int DirectoryError(fs::path directory, bool missingMade) {
  struct stat status {};
  // Climbs until something exists: for "a/b/c" with only "a" there, it asks about c, b and then a.
  // It ends at the latest at "/" or ".", where the parent equals the directory.
  while (::stat(directory.c_str(), &status) != 0) {
    // Saved at once, because the path operations below may change errno.
    const int error = errno;
    fs::path parent = directory.parent_path();
    if (parent.empty()) parent = ".";
    if (error != ENOENT || !missingMade || parent == directory) return error;
    directory = parent;
  }
  if (!S_ISDIR(status.st_mode)) return ENOTDIR;
  // A new entry needs both write and search permission on the directory that takes it.
  if (::access(directory.c_str(), W_OK | X_OK) != 0) return errno;
  return 0;
}

// The error a file written by replacement under the name `file` would meet for the length of
// its name: its temporary beside it is 13 characters longer.
int NameError(const std::string& file) {
  const std::string name = fs::path(file).filename().string();
  // pathconf gives -1 both for "no limit" and for failure; NAME_MAX serves for either.
  long longest = ::pathconf(DirectoryOf(file).c_str(), _PC_NAME_MAX);
  if (longest <= 0) longest = NAME_MAX;
  const std::size_t temporary = name.size() + base::TemporarySuffixLength;
  // With a limit of 255 and 13 extra characters, a name of 242 bytes passes and one of 243 is
  // refused. The whole path is compared with >= because PATH_MAX counts the terminating null.
  if (temporary > static_cast<std::size_t>(longest) ||
      file.size() + base::TemporarySuffixLength >= static_cast<std::size_t>(PATH_MAX))
    return ENAMETOOLONG;
  return 0;
}

void CheckDirectory(const std::string& directory, std::vector<std::string>& problems) {
  if (const int error = DirectoryError(directory, true); error != 0)
    problems.push_back(base::FileProblem("Create directory", directory, error).message);
}

void CheckSnapshot(const std::string& pattern, int experiment, std::vector<std::string>& problems) {
  const std::string name = SnapshotName(pattern, experiment);
  // The directory must exist already, unlike those given to CheckDirectory. The name is tested
  // only after that, so one snapshot adds at most one problem and pathconf is asked about a real
  // directory.
  int error = DirectoryError(DirectoryOf(name), false);
  if (error == 0) error = NameError(name);
  if (error != 0) problems.push_back(base::FileProblem("Create", name, error).message);
}

base::Status Problems(const std::vector<std::string>& problems) {
  if (problems.empty()) return {};
  std::string message;
  for (const std::string& problem : problems) message += (message.empty() ? "" : "\n") + problem;
  return base::Problem{message};
}

void CheckTable(const std::string& table, std::vector<std::string>& problems) {
  if (const int error = DirectoryError(DirectoryOf(table), false); error != 0) {
    problems.push_back(base::FileProblem("Create", table, error).message);
    return;
  }
  struct stat status {};
  if (::stat(table.c_str(), &status) != 0) return;  // made by the first experiment
  if (S_ISDIR(status.st_mode)) {
    problems.push_back(base::FileProblem("Read", table, EISDIR).message);
  } else if (!S_ISREG(status.st_mode)) {
    problems.push_back("results table " + table + " is not a regular file");
  } else if ((status.st_mode & 0222) == 0 || ::access(table.c_str(), W_OK) != 0) {
    // The mode bits are tested besides access, which grants root the write whatever they say: a
    // table of mode 0444 is refused to root too.
    problems.push_back("results table " + table + " is read-only, so it would not be replaced");
  }
}

// The first bytes of `name`, as many as a first line needs; empty when it cannot be read.
std::string FileStart(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  std::string start(256, '\0');
  file.read(start.data(), static_cast<std::streamsize>(start.size()));
  // A file shorter than the buffer, or one that did not open, makes the read fail, but gcount
  // still tells how much arrived.
  start.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  return start;
}

base::Status CheckTable(const std::string& table, std::string_view role,
                        const std::string& scenario) {
  std::error_code error;
  // equivalent compares the files, not their spelling, so a link or "./name" is caught too. The
  // error_code forms return false on failure instead of throwing.
  if (!scenario.empty() && fs::exists(table, error) && fs::equivalent(table, scenario, error))
    return WrongCommandLine(std::string(role) + " '" + table +
                            "' is the scenario file itself: the results table needs a name "
                            "of its own (dorov SCENARIO RESULTS)");
  // A missing name or a directory passes here unread; only the content of a regular file is
  // judged.
  if (!fs::is_regular_file(table, error)) return {};
  if (BeginsLikeScenario(FileStart(table)))
    return WrongCommandLine(std::string(role) + " '" + table +
                            "' is a scenario file, not a results table");
  return {};
}

}  // namespace

base::Status CheckTablesAreTables(const Options& options) {
  if (options.mergeOutput) {
    for (const std::string& table : options.mergeInputs)
      if (base::Status checked = CheckTable(table, "table", ""); !checked) return checked;
    return CheckTable(*options.mergeOutput, "--merge", "");
  }
  if (options.summary) {
    for (const std::string& table : options.tables)
      if (base::Status checked = CheckTable(table, "table", options.ScenarioName); !checked)
        return checked;
    return {};
  }
  return CheckTable(options.ResultsName, "RESULTS", options.ScenarioName);
}

base::Status CheckOutputPaths(const Options& options) {
  std::vector<std::string> problems;
  CheckTable(options.ResultsName, problems);
  if (options.exportDir) {
    // The first experiment's own directory is asked about, not just the tree's root, so a file
    // standing in its place is found as well.
    const fs::path first = fs::path(*options.exportDir) / ExperimentDirectoryName(options.first);
    if (const int error = DirectoryError(first, true); error != 0)
      problems.push_back(base::FileProblem("Create directory", first.string(), error).message);
    const ExportFormat format = options.exportFormat;
    if (const std::optional<std::string> other =
            ExperimentOfOtherFormat(*options.exportDir, format))
      problems.push_back(
          *other + " holds its fields as " +
          ExportFormatText(format == ExportFormat::Npy ? ExportFormat::Csv : ExportFormat::Npy) +
          ": an export tree holds one format, so export there with --export-format " +
          (format == ExportFormat::Npy ? "csv" : "npy") + " or into another directory");
  }
  if (options.snapshotPattern) {
    CheckSnapshot(*options.snapshotPattern, options.first, problems);
    // The last one's number may be longer.
    const int last = options.experiments ? options.first + *options.experiments - 1 : 0;
    // With first 5 and 10 experiments, last is 14. An unknown count gives 0 and skips this, and so
    // does any earlier problem, which keeps one bad directory from being told twice.
    if (problems.empty() && last > options.first)
      CheckSnapshot(*options.snapshotPattern, last, problems);
  }
  if (options.atlasDir) CheckDirectory(*options.atlasDir, problems);
  return Problems(problems);
}

base::Status CheckMergeOutputs(const Options& options) {
  std::vector<std::string> problems;
  // Dereferenced untested: the caller must have made sure that mergeOutput is set.
  CheckTable(*options.mergeOutput, problems);
  if (options.exportDir) CheckDirectory(*options.exportDir, problems);
  if (options.atlasDir) CheckDirectory(*options.atlasDir, problems);
  return Problems(problems);
}

}  // namespace dorov
