#include "dorov/model/results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>

#include "dorov/model/scenario.h"
#include "platform/fatal.h"

namespace dorov {
namespace {

constexpr std::string_view LineEnd = "\r\n";

// Reads the old table line by line: a line runs up to the next LF, its CRs are dropped,
// it is read whole however long, and a line missing at the end reads as empty.
struct LineReader {
  std::string_view text;
  std::size_t position = 0;

  std::string Next() {
    std::string line;
    while (position < text.size()) {
      const char c = text[position++];
      if (c == '\n') break;
      if (c != '\r') line += c;
    }
    return line;
  }
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\x1a';
}

}  // namespace

std::optional<unsigned long> ParseCountLine(std::string_view line) {
  std::size_t begin = 0;
  while (begin < line.size() && IsBlank(line[begin])) ++begin;
  std::size_t end = begin;
  unsigned long value = 0;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') {
    if (value > 99'999'999) return std::nullopt;  // far beyond any table
    value = value * 10 + static_cast<unsigned long>(line[end] - '0');
    ++end;
  }
  if (end == begin) return std::nullopt;
  for (std::size_t k = end; k < line.size(); ++k)
    if (!IsBlank(line[k])) return std::nullopt;
  return value;
}

void AppendNumber(std::string& out, unsigned long value, std::size_t width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), ' ');
  out += digits;
}

namespace {

[[noreturn]] void ForeignTable(const std::string& name, const std::string& what) {
  throw platform::Fatal(1, "results table " + name + " does not fit this scenario: " + what);
}

// Lines 1 to 4 of an existing table, checked against the scenario; returns the number of
// experiments it records.
unsigned long ReadTableHeader(const std::string& name, LineReader& reader,
                              const Scenario& scenario) {
  if (reader.Next() != CitiesWord) ForeignTable(name, "line 1 is not \"городов\"");
  const std::optional<unsigned long> cities = ParseCountLine(reader.Next());
  if (!cities) ForeignTable(name, "line 2 holds no city count");
  if (*cities != scenario.CityCount())
    ForeignTable(name, "line 2 gives " + std::to_string(*cities) + " cities, the scenario has " +
                           std::to_string(scenario.CityCount()));
  if (reader.Next() != ExperimentsWord) ForeignTable(name, "line 3 is not \"экспериментов\"");
  // A count that is no number would be rewritten as garbage: refuse the table instead.
  const std::optional<unsigned long> experiments = ParseCountLine(reader.Next());
  if (!experiments) ForeignTable(name, "line 4 holds no number of experiments");
  return *experiments;
}

std::string CreatedTable(const Scenario& scenario, const std::vector<std::uint8_t>& column) {
  std::string out;
  out.append(CitiesWord).append(LineEnd);
  AppendNumber(out, scenario.CityCount(), 3);
  out.append(LineEnd).append(ExperimentsWord).append(LineEnd);
  AppendNumber(out, 1, 4);
  out.append(LineEnd);
  for (std::size_t c = 0; c < scenario.Cities.size(); ++c) {
    out.append(scenario.Cities[c].Name).append(LineEnd);
    AppendNumber(out, column.at(c), 2);
    out.append(LineEnd);
  }
  return out;
}

std::string ExtendedTable(const std::string& name, std::string_view old, const Scenario& scenario,
                          const std::vector<std::uint8_t>& column) {
  LineReader reader{old};
  const unsigned long experiments = ReadTableHeader(name, reader, scenario);
  std::string out;
  out.append(CitiesWord).append(LineEnd);
  AppendNumber(out, scenario.CityCount(), 2);
  out.append(LineEnd).append(ExperimentsWord).append(LineEnd);
  AppendNumber(out, experiments + 1, 4);
  out.append(LineEnd);

  std::string nameLine = reader.Next();
  for (std::size_t c = 0; c < scenario.Cities.size(); ++c) {
    out.append(nameLine).append(LineEnd);
    out.append(reader.Next());
    AppendNumber(out, column.at(c), 2);
    out.append(LineEnd);
    nameLine = reader.Next();
  }
  return out;
}

// The old table's contents and permissions, or nothing when there is no table yet.
struct OldTable {
  std::string text;
  mode_t mode = 0;
};

std::optional<OldTable> ReadOldTable(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    platform::FileFailure("Open", name, errno);
  }
  OldTable table;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    platform::FileFailure("Open", name, error);
  }
  table.mode = info.st_mode & 07777;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      platform::FileFailure("Read", name, error);
    }
    if (got == 0) break;
    table.text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return table;
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A temporary file beside the table; removed again unless it took the table's place.
struct TemporaryFile {
  std::string path;
  int fd = -1;
  bool renamed = false;

  ~TemporaryFile() {
    if (fd >= 0) ::close(fd);
    if (!renamed && !path.empty()) ::unlink(path.c_str());
  }
};

void WriteAll(TemporaryFile& file, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(file.fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) platform::FileFailure("Write", file.path, errno);
    done += static_cast<std::size_t>(wrote);
  }
}

void SyncDirectory(const std::filesystem::path& directory) {
  // Makes the rename itself durable; a file system that cannot do this still has the table.
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void ReplaceTable(const std::string& name, std::string_view text, mode_t mode) {
  std::filesystem::path directory = std::filesystem::path(name).parent_path();
  if (directory.empty()) directory = ".";
  TemporaryFile file;
  std::string pattern = name + ".XXXXXX";
  file.fd = ::mkstemp(pattern.data());
  if (file.fd < 0) platform::FileFailure("Create", pattern, errno);
  file.path = pattern;
  if (::fchmod(file.fd, mode) != 0) platform::FileFailure("Create", file.path, errno);
  WriteAll(file, text);
  int synced = ::fsync(file.fd);
  while (synced != 0 && errno == EINTR) synced = ::fsync(file.fd);
  if (synced != 0) platform::FileFailure("Write", file.path, errno);
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) platform::FileFailure("Close", file.path, errno);
  if (::rename(file.path.c_str(), name.c_str()) != 0)
    platform::FileFailure("Rename", file.path, errno);
  file.renamed = true;
  SyncDirectory(directory);
}

}  // namespace

void WriteResultsColumn(const std::string& name, const Scenario& scenario,
                        const std::vector<std::uint8_t>& column) {
  const std::optional<OldTable> old = ReadOldTable(name);
  if (!old) {
    ReplaceTable(name, CreatedTable(scenario, column), NewFileMode());
    return;
  }
  ReplaceTable(name, ExtendedTable(name, old->text, scenario, column), old->mode);
}

ResultsTable ReadResultsTable(const std::string& name, const Scenario& scenario) {
  const std::optional<OldTable> old = ReadOldTable(name);
  if (!old) throw platform::Fatal(1, "results table " + name + " does not exist");
  LineReader reader{old->text};
  ResultsTable table;
  table.experiments = ReadTableHeader(name, reader, scenario);
  for (std::size_t c = 0; c < scenario.Cities.size(); ++c) {
    table.names.push_back(reader.Next());
    const std::string fields = reader.Next();
    std::vector<std::optional<unsigned>>& row = table.results.emplace_back();
    for (std::size_t k = 0; k < fields.size(); k += 2) {
      const std::optional<unsigned long> value = ParseCountLine(fields.substr(k, 2));
      row.push_back(value ? std::optional<unsigned>(static_cast<unsigned>(*value)) : std::nullopt);
    }
  }
  return table;
}

}  // namespace dorov
