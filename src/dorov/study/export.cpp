/*
 * Turns a run into a set of texts held in memory and puts them on disk as one directory per
 * experiment. ExperimentExportFiles builds the texts; StageExportFiles may then write them under a
 * temporary name, which CommitExportFiles later renames into place. Without a usable staging,
 * CommitExportFiles falls back on WriteExportFiles, so a refused staging costs time but not the
 * export. The directory name comes from one function throughout, which lets these steps agree on
 * the target. The snapshot functions stand apart: a pattern is checked first and then expanded per
 * experiment.
 */
#include "dorov/study/export.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "base/cp866.h"
#include "base/files.h"

namespace dorov {
namespace {

namespace fs = std::filesystem;

// The longest text RealTextAt writes: a sign, nine digits, a point and an exponent.
constexpr std::size_t LongestRealText = 16;

// Nine significant digits read back as the same REAL: the digits of printf's "%.9g", which
// to_chars gives without the locale and format parsing of printf; written at `out`, giving
// the end.
char* RealTextAt(char* out, Real value) {
  // JSON has no NaN or infinity, so both become null; the CSV files carry the same word.
  if (!std::isfinite(value)) return std::copy_n("null", 4, out);
  if (value == 0.0f) {  // most cells of a field
    // Negative zero compares equal to zero, so the sign has to be taken from its bit; it is
    // written "-0".
    if (std::signbit(value)) *out++ = '-';
    *out++ = '0';
    return out;
  }
  // The error code goes unread because the text always fits: one of the longest,
  // "-1.23456789e-38", takes 15 characters. No terminating zero is written, so callers must use
  // the returned end.
  return std::to_chars(out, out + LongestRealText, static_cast<double>(value),
                       std::chars_format::general, 9)
      .ptr;
}

void AppendRealText(std::string& out, Real value) {
  char buffer[LongestRealText];
  out.append(buffer, RealTextAt(buffer, value));
}

}  // namespace

std::string JsonUtf8String(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string RealText(Real value) {
  std::string out;
  AppendRealText(out, value);
  return out;
}

// Converted before escaping, because the escaper passes high bytes through and they must already
// be UTF-8.
std::string JsonString(std::string_view cp866) {
  return JsonUtf8String(base::Cp866ToUtf8(cp866));
}

namespace {

// True when nothing, not even a link, has the name `path`.
bool NothingAt(const std::string& path) {
  // A status that cannot be read has another type than not_found, so in doubt the name counts as
  // taken.
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::not_found;
}

// The values set on the command line; absent when there are none, so that the file of a
// run without them stays as it always was.
std::string OverridesJson(const Scenario& scenario) {
  // The text carries its own indent and closing comma, so RunJson can insert it between two
  // members, and an empty result leaves no gap.
  if (scenario.Overrides.empty()) return {};
  std::string out = "  \"overrides\": [";
  for (std::size_t k = 0; k < scenario.Overrides.size(); ++k) {
    const AppliedOverride& override = scenario.Overrides[k];
    // The separator goes before every element but the first, since JSON allows no comma after the
    // last.
    out += k == 0 ? "\n" : ",\n";
    out += "    {\"name\": " + JsonUtf8String(override.name) +
           ", \"value\": " + JsonUtf8String(override.value) + ", \"file_value\": " +
           (override.fileValue.empty() ? std::string("null") : JsonUtf8String(override.fileValue)) +
           "}";
  }
  return out + "\n  ],\n";
}

std::string RunJson(const World& world, const ExperimentRecord& record, const RunLog& log,
                    ExportFormat format) {
  const Scenario& scenario = world.scenario;
  std::string out = "{\n";
  out += "  \"experiment\": " + std::to_string(record.experiment) + ",\n";
  out +=
      "  \"seed\": " + (record.seed ? std::to_string(*record.seed) : std::string("null")) + ",\n";
  // The version decides for both members: without it, the inputs are left out too.
  if (!record.dorovVersion.empty()) {
    out += "  \"dorov\": " + JsonUtf8String(record.dorovVersion) + ",\n";
    out += "  \"inputs\": " + JsonUtf8String(record.inputs) + ",\n";
  }
  out += std::string("  \"method\": \"") +
         (scenario.Method == Method::Precise ? "precise" : "quick") + "\",\n";
  out += "  \"start_year\": " + RealText(scenario.StartYear) + ",\n";
  out += "  \"end_year\": " + RealText(scenario.EndYear) + ",\n";
  out += "  \"years_run\": " + std::to_string(log.yearsRun) + ",\n";
  out += "  \"final_year\": " + RealText(log.finalYear) + ",\n";
  out += "  \"ended\": \"" + std::string(RunEndWord(record.ended)) + "\",\n";
  out += "  \"panel_first_city\": " + std::to_string(world.CityListTop) + ",\n";
  out += "  \"grid_width\": " + std::to_string(scenario.GridWidth) + ",\n";
  out += "  \"grid_height\": " + std::to_string(scenario.GridHeight) + ",\n";
  if (format == ExportFormat::Npy) out += "  \"export_format\": \"npy\",\n";
  out += OverridesJson(scenario);
  out += "  \"ethnoses\": [";
  // Ethnos numbers start at 1. The run state and bornAtOnce are indexed by the number itself, the
  // scenario's list by the number less one.
  for (std::uint16_t e = 1; e <= scenario.EthnosCount(); ++e) {
    const EthnosRunState& run = world.run[e];
    out += e == 1 ? "\n" : ",\n";
    out += "    {\"number\": " + std::to_string(e) +
           ", \"name\": " + JsonString(scenario.Ethnoses[e - 1].Name) +
           ", \"birth_column\": " + std::to_string(run.BirthColumn) +
           ", \"birth_row\": " + std::to_string(run.BirthRow) +
           ", \"birth_offset\": " + RealText(run.BirthOffset) +
           ", \"drift_x\": " + RealText(run.DriftX) + ", \"drift_y\": " + RealText(run.DriftY) +
           ", \"born_at_once\": " + (record.bornAtOnce[e] ? "true" : "false") +
           ", \"born\": " + (run.Unborn ? "false" : "true") + "}";
  }
  out += "\n  ],\n  \"cities\": [";
  for (std::size_t c = 0; c < scenario.Cities.size(); ++c) {
    const City& city = scenario.Cities[c];
    out += c == 0 ? "\n" : ",\n";
    // Cities are stored from 0 and numbered from 1 in the file. The checked at() throws if the
    // record has fewer dominants than the scenario has cities.
    out += "    {\"number\": " + std::to_string(c + 1) + ", \"name\": " + JsonString(city.Name) +
           ", \"column\": " + std::to_string(city.Column) +
           ", \"row\": " + std::to_string(city.Row) +
           ", \"dominant\": " + std::to_string(record.dominant.at(c)) + "}";
  }
  out += "\n  ]\n}\n";
  return out;
}

std::string FieldCsv(const World& world, std::uint16_t e) {
  const Scenario& scenario = world.scenario;
  const std::vector<Real>& field = world.grids.EthnosField[e];
  const std::size_t width = scenario.GridWidth, height = scenario.GridHeight;
  std::string out;
  // A guess at the usual size that saves reallocations; longer texts still fit, as the string
  // grows.
  out.reserve(width * height * 4);
  // A line at a time, written straight into room for its longest texts.
  std::vector<char> line(width * (LongestRealText + 1) + 1);
  for (std::size_t j = 0; j < height; ++j) {
    char* at = line.data();
    for (std::size_t i = 0; i < width; ++i) {
      if (i > 0) *at++ = ',';
      // Cells lie row by row: at width 10, column 3 of row 2 is element 23.
      at = RealTextAt(at, field.at(j * width + i));
    }
    *at++ = '\n';
    out.append(line.data(), at);
  }
  return out;
}

// Every ethnos's field, ethnos 1 first, each row 0 first: the array NpyFloatHeader heads.
std::string FieldsNpy(const World& world) {
  const Scenario& scenario = world.scenario;
  const std::size_t count = scenario.EthnosCount();
  // Widened before multiplying, so that the product is not formed in a narrower type.
  const std::size_t cells = static_cast<std::size_t>(scenario.GridWidth) * scenario.GridHeight;
  std::string out = NpyFloatHeader(count, scenario.GridHeight, scenario.GridWidth);
  out.reserve(out.size() + 4 * count * cells);
  for (std::uint16_t e = 1; e <= count; ++e) {
    const std::vector<Real>& field = world.grids.EthnosField[e];
    // The append below reads raw memory with no check of its own, so a short field must be stopped
    // here.
    if (field.size() < cells) throw std::out_of_range("an ethnos's field is smaller than the grid");
    // The header declares little-endian floats. Where memory already has that order the field is
    // copied as it lies; elsewhere the bytes go out lowest first, so 1.0 (0x3F800000) is written
    // 00 00 80 3F.
    if constexpr (std::endian::native == std::endian::little) {
      out.append(reinterpret_cast<const char*>(field.data()), 4 * cells);
    } else {
      for (std::size_t k = 0; k < cells; ++k) {
        const auto bits = std::bit_cast<std::uint32_t>(field[k]);
        for (int b = 0; b < 4; ++b) out += static_cast<char>(bits >> (8 * b) & 0xFF);
      }
    }
  }
  return out;
}

std::string TensionCsv(const World& world, const RunLog& log) {
  const std::uint16_t count = world.scenario.EthnosCount();
  // The heading must name the columns in the order the rows fill them: for two ethnoses,
  // "year,T1,T2".
  std::string out = "year";
  for (std::uint16_t e = 1; e <= count; ++e) {
    out += ",T";
    out += std::to_string(e);
  }
  out += '\n';
  for (const TensionSample& sample : log.tension) {
    AppendRealText(out, sample.year);
    for (std::uint16_t e = 1; e <= count; ++e) {
      out += ',';
      AppendRealText(out, sample.tension[e]);
    }
    out += '\n';
  }
  return out;
}

}  // namespace

std::string ExperimentDirectoryName(int experiment) {
  char name[32];
  // Four digits is a minimum: 7 gives "experiment-0007" and 12345 gives "experiment-12345".
  std::snprintf(name, sizeof name, "experiment-%04d", experiment);
  return name;
}

bool ExperimentDirectoryTaken(const std::string& directory, int experiment) {
  return !NothingAt(directory + "/" + ExperimentDirectoryName(experiment));
}

std::string NpyFloatHeader(std::size_t count, std::size_t height, std::size_t width) {
  std::string dictionary = "{'descr': '<f4', 'fortran_order': False, 'shape': (" +
                           std::to_string(count) + ", " + std::to_string(height) + ", " +
                           std::to_string(width) + "), }";
  constexpr std::size_t Preamble = 10;  // magic, version and the length
  // Rounds preamble, dictionary and final newline up to a multiple of 64, then takes the preamble
  // off again. A 66-character dictionary gives (10 + 66 + 1 + 63) / 64 * 64 - 10 = 118, so the
  // data starts at byte 128.
  const std::size_t length = (Preamble + dictionary.size() + 1 + 63) / 64 * 64 - Preamble;
  dictionary.resize(length - 1, ' ');
  dictionary += '\n';
  std::string header = "\x93NUMPY";
  header += '\x01';
  // Added as a character, since a zero byte in a string literal would end it.
  header += '\x00';
  // The length goes low byte first, as two bytes: 118 is 0x76 0x00.
  header += static_cast<char>(length & 0xFF);
  header += static_cast<char>(length >> 8 & 0xFF);
  return header + dictionary;
}

std::vector<ExportFile> ExperimentExportFiles(const World& world, const ExperimentRecord& record,
                                              const RunLog& log, ExportFormat format) {
  std::vector<ExportFile> files;
  files.push_back({"run.json", RunJson(world, record, log, format)});
  if (format == ExportFormat::Npy) files.push_back({FieldsNpyName, FieldsNpy(world)});
  // The format is part of the loop's condition, so an npy export passes over the loop.
  for (std::uint16_t e = 1; format == ExportFormat::Csv && e <= world.scenario.EthnosCount(); ++e) {
    char name[32];
    std::snprintf(name, sizeof name, "field-%02u.csv", static_cast<unsigned>(e));
    files.push_back({name, FieldCsv(world, e)});
  }
  files.push_back({"tension.csv", TensionCsv(world, log)});
  return files;
}

namespace {

// A new experiment directory written in a staging and shown with one rename; false, with
// nothing left, where any step fails.
bool ShowNewExperiment(const std::string& directory, const std::string& target,
                       const std::vector<ExportFile>& files) {
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) return false;
  base::DirectoryStaging staging(target);
  if (!staging.Begin()) return false;
  for (const ExportFile& file : files)
    if (!staging.Add(file.name, file.text)) return false;
  // The order matters: the name is looked at again after the files are written, just before the
  // rename, and a target that has appeared meanwhile stops the commit.
  return staging.Close() && NothingAt(target) && staging.Commit();
}

}  // namespace

base::Status WriteExportFiles(const std::string& directory, int experiment,
                              const std::vector<ExportFile>& files) {
  const fs::path target = fs::path(directory) / ExperimentDirectoryName(experiment);
  // A new one shows whole or not at all, as a staged one does, however the run ends. Where
  // that fails it is written in place, which fails as it would have, naming the file.
  if (NothingAt(target.string()) && ShowNewExperiment(directory, target.string(), files)) return {};
  std::error_code error;
  // An existing directory is no error here, which is how an experiment exported before gets its
  // files replaced.
  fs::create_directories(target, error);
  if (error) return base::FileProblem("Create directory", target.string(), error.value());
  std::vector<base::FileContents> contents;
  for (const ExportFile& file : files)
    contents.push_back({(target / file.name).string(), file.text});
  // Unsynced, as a staged export: the batch syncs their file system before the journal.
  return base::ReplaceFilesUnsynced(contents);
}

std::unique_ptr<base::DirectoryStaging> StageExportFiles(const std::string& directory,
                                                         int experiment,
                                                         const std::vector<ExportFile>& files,
                                                         const ExportSpare& spare) {
  std::error_code error;
  // A null result means "not staged", not a failed export: CommitExportFiles then writes the files
  // itself and reports any problem. Unlike ShowNewExperiment, this does not create the parent
  // directory.
  if (!fs::is_directory(directory, error)) return nullptr;
  const std::string target = directory + "/" + ExperimentDirectoryName(experiment);
  if (!NothingAt(target)) return nullptr;
  const std::optional<base::DiskRoom> room = base::RoomOn(directory);
  // Room equal to the spare already counts as too little, and so does room that cannot be
  // measured.
  if (!room || room->bytes <= spare.bytes || room->files <= spare.files) return nullptr;
  auto staging = std::make_unique<base::DirectoryStaging>(target);
  if (!staging->Begin()) return nullptr;
  for (const ExportFile& file : files)
    if (!staging->Add(file.name, file.text)) return nullptr;
  // Unsynced: the batch syncs the export's file system once for many experiments, before
  // the table's journal that records them is synced.
  if (!staging->Close()) return nullptr;
  return staging;
}

// A leftover is known by its name and type alone, with no test of whether it is in use, so this
// must run before any staging in the directory is begun.
void RemoveStaleStagings(const std::string& directory) {
  std::error_code error;
  for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    // The shortest match is 12 + 1 + 1 + 8 + 4 = 26 characters: prefix, one digit, point, hex
    // digits and suffix.
    const std::string name = entry->path().filename().string();
    // "." + "experiment-" + digits + "." + 8 hex digits + ".tmp", and a directory, not a link.
    if (name.rfind(".experiment-", 0) != 0 || name.size() < 26 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0 ||
        !fs::is_directory(fs::symlink_status(entry->path(), error)))
      continue;
    // A removal that fails is passed over, and the walk goes on to the next entry.
    std::error_code ignored;
    fs::remove_all(entry->path(), ignored);
  }
}

// Takes over the staging and uses it up. The files are needed even with one, because they are
// written afresh when the rename cannot be done, so they must be the contents that were staged.
base::Status CommitExportFiles(const std::string& directory, int experiment,
                               const std::vector<ExportFile>& files,
                               std::unique_ptr<base::DirectoryStaging> staged) {
  if (staged) {
    // Whatever took the name meanwhile is dealt with as an export written in place deals
    // with it.
    const std::string target = directory + "/" + ExperimentDirectoryName(experiment);
    if (NothingAt(target) && staged->Commit()) return {};
    staged->Discard();
  }
  return WriteExportFiles(directory, experiment, files);
}

base::Status CheckSnapshotPattern(const std::string& pattern) {
  int numbers = 0;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    if (pattern[k] != '%') continue;
    // A percent sign at the very end gets '\0' as its successor and so is refused below.
    const char next = k + 1 < pattern.size() ? pattern[k + 1] : '\0';
    if (next == 'd') {
      if (++numbers > 1)
        return base::Problem{"--snapshot takes at most one %d", base::CommandFailure};
    } else if (next != '%') {
      return base::Problem{"--snapshot allows only %d and %% after a percent sign",
                           base::CommandFailure};
    }
    // Steps over the second character of the pair, so "%%d" reads as an escaped percent sign and a
    // plain d, and counts no number.
    ++k;
  }
  return {};
}

// Expects a pattern that CheckSnapshotPattern accepted and reads pairs the same way: for
// experiment 7, "shot-%d" gives "shot-7" and "%%d" gives "%d". The number is not padded, unlike
// that of the export directories.
std::string SnapshotName(const std::string& pattern, int experiment) {
  std::string name;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    if (pattern[k] == '%' && k + 1 < pattern.size()) {
      name += pattern[k + 1] == 'd' ? std::to_string(experiment) : std::string(1, pattern[k + 1]);
      ++k;
    } else {
      name += pattern[k];
    }
  }
  return name;
}

}  // namespace dorov
