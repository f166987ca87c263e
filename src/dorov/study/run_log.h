// run log: a line per run of a seeded batch beside its table (when it ran, for how long, on
// how many jobs and cores), kept apart so that the table and its manifest keep their bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dorov {

struct RunLogEntry {
  std::string started;  // UTC, as 2026-12-25T22:40:04Z
  std::string version;  // the dorov that ran
  std::string inputs;   // the fingerprint the manifest records
  std::uint64_t seed = 0;
  std::uint64_t first = 0, experiments = 0;  // it recorded experiments first .. first + n - 1
  double wallSeconds = 0, cpuSeconds = 0;
  std::uint64_t jobs = 1, cores = 1;
  bool operator==(const RunLogEntry&) const = default;
};

// A run log beyond this is not read: a line per run is a few hundred bytes.
inline constexpr std::uint64_t MaxRunLogBytes = 16u << 20;

std::string RunLogName(const std::string& table);
inline constexpr std::string_view RunLogHeader =
    "started,dorov,inputs,seed,first,experiments,wall_seconds,cpu_seconds,jobs,cores\n";
// The entry's line, ending with '\n'; commas and line ends in its texts become blanks.
std::string RunLogLine(const RunLogEntry& entry);

// Appends the entry's line to the run log of `table`, with the header when it starts the file.
base::Status AppendRunLog(const std::string& table, const RunLogEntry& entry);

// The entries of a run log's text, oldest first. A line that does not read as an entry (the
// header, or half a line a run killed while appending left) is skipped.
std::vector<RunLogEntry> ParseRunLog(std::string_view text);
// The run log of `table`; none there is no entry.
base::Result<std::vector<RunLogEntry>> ReadRunLog(const std::string& table);

// What the run log says of the batch a manifest describes (seed, inputs, experiments first ..
// first + count - 1): the entries of its runs since the batch last began at its first
// experiment, each within the batch.
struct BatchRuns {
  std::vector<RunLogEntry> runs;
  std::uint64_t experiments = 0;  // recorded by those runs
  double wallSeconds = 0, cpuSeconds = 0;
};
BatchRuns RunsOfBatch(const std::vector<RunLogEntry>& log, std::uint64_t seed,
                      const std::string& inputs, std::uint64_t first, std::uint64_t count);

}  // namespace dorov
