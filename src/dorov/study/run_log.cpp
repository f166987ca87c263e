// run log: writing, reading and selecting the lines of a batch's run log.
#include "dorov/study/run_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/files.h"

namespace dorov {
namespace {

// Turns a finished run into one comma-separated line, appends it to the log beside a table, and
// reads such lines back to total the runs of one batch. Writer and reader share a fixed order of
// ten fields: texts lose their commas and line ends here, so that a value can neither add a field
// nor split a line. Reading is lenient: ParseRunLog drops what does not parse, and RunsOfBatch
// then selects from the entries left, relying on their file order.
std::string Field(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == ',' || c == '\n' || c == '\r') c = ' ';
  return out;
}

// Non-finite and negative times are written as 0.000, since ReadSeconds would refuse them and the
// whole line would be lost on reading.
std::string Seconds(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// The parse must consume the whole text, so "12x" fails although its digits were read; a number
// too large for 64 bits fails through the error code.
bool ReadNumber(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// from_chars also accepts "inf" and "nan" for a double, hence the finite check after it.
bool ReadSeconds(std::string_view text, double& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty() &&
         std::isfinite(value) && value >= 0;
}

}  // namespace

std::string RunLogName(const std::string& table) {
  return table + ".runs";
}

std::string RunLogLine(const RunLogEntry& entry) {
  // The order here must match RunLogHeader and the field indices in ParseRunLog.
  return Field(entry.started) + "," + Field(entry.version) + "," + Field(entry.inputs) + "," +
         std::to_string(entry.seed) + "," + std::to_string(entry.first) + "," +
         std::to_string(entry.experiments) + "," + Seconds(entry.wallSeconds) + "," +
         Seconds(entry.cpuSeconds) + "," + std::to_string(entry.jobs) + "," +
         std::to_string(entry.cores) + "\n";
}

base::Status AppendRunLog(const std::string& table, const RunLogEntry& entry) {
  const std::string name = RunLogName(table);
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return base::FileProblem("Open", name, errno);
  std::string text = RunLogLine(entry);
  // Offset 0 at the end means an empty or newly created file, which gets the header in the same
  // text as its first line.
  if (::lseek(fd, 0, SEEK_END) == 0) text = std::string(RunLogHeader) + text;
  // One write: a line is whole in the file, or (killed in the middle) cut and skipped.
  std::string_view rest = text;
  int error = 0;
  // A short write goes on with the rest, and EINTR sets no error and so tries again; a write of 0
  // bytes becomes EIO, which ends the loop.
  while (!rest.empty() && error == 0) {
    const ssize_t wrote = ::write(fd, rest.data(), rest.size());
    if (wrote > 0)
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    else if (wrote < 0 && errno != EINTR)
      error = errno;
    else if (wrote == 0)
      error = EIO;
  }
  // Closing can report a delayed write failure; an earlier error takes precedence over it.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return base::FileProblem("Write", name, error);
  return {};
}

std::vector<RunLogEntry> ParseRunLog(std::string_view text) {
  std::vector<RunLogEntry> entries;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) break;  // no line end: cut short
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    std::vector<std::string_view> fields;
    for (std::size_t comma; (comma = line.find(',')) != std::string_view::npos;) {
      fields.push_back(line.substr(0, comma));
      line.remove_prefix(comma + 1);
    }
    // What follows the last comma is a field too: nine commas make ten fields, empty ones
    // included.
    fields.push_back(line);
    if (fields.size() != 10) continue;
    RunLogEntry entry;
    entry.started = fields[0];
    entry.version = fields[1];
    entry.inputs = fields[2];
    // The header also has ten fields and is dropped here, because "seed" is no number.
    if (ReadNumber(fields[3], entry.seed) && ReadNumber(fields[4], entry.first) &&
        ReadNumber(fields[5], entry.experiments) && ReadSeconds(fields[6], entry.wallSeconds) &&
        ReadSeconds(fields[7], entry.cpuSeconds) && ReadNumber(fields[8], entry.jobs) &&
        ReadNumber(fields[9], entry.cores))
      entries.push_back(std::move(entry));
  }
  return entries;
}

base::Result<std::vector<RunLogEntry>> ReadRunLog(const std::string& table) {
  base::Result<std::optional<std::string>> text =
      base::ReadFileIfPresent(RunLogName(table), MaxRunLogBytes);
  if (!text) return text.problem();
  if (!*text) return std::vector<RunLogEntry>{};
  return ParseRunLog(**text);
}

BatchRuns RunsOfBatch(const std::vector<RunLogEntry>& log, std::uint64_t seed,
                      const std::string& inputs, std::uint64_t first, std::uint64_t count) {
  BatchRuns batch;
  for (const RunLogEntry& entry : log) {
    // Runs with another seed or other inputs are passed over before the restart test, so they
    // cannot reset the batch.
    if (entry.seed != seed || entry.inputs != inputs) continue;
    // The first two tests keep the unsigned subtractions from wrapping, and comparing differences
    // avoids an overflowing sum. For a batch from 100 of 50 experiments, a run of 20 from 140 is
    // left out (40 > 30), while one of 10 is kept (40 against 40).
    if (entry.first < first || entry.experiments > count ||
        entry.first - first > count - entry.experiments)
      continue;
    // A batch begun again (its table made anew) counts from there.
    if (entry.first == first) batch = {};
    batch.runs.push_back(entry);
    batch.experiments += entry.experiments;
    batch.wallSeconds += entry.wallSeconds;
    batch.cpuSeconds += entry.cpuSeconds;
  }
  return batch;
}

}  // namespace dorov
