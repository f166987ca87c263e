// The program end to end: it runs headless on small scenarios written here, seeded and
// driven by key scripts, and the files it leaves are checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "dorov/study/export.h"
#include "support/files.h"
#include "support/pcx_writer.h"
#include "support/virtual_server.h"

namespace {

namespace fs = std::filesystem;

const std::string kCities = "\xA3\xAE\xE0\xAE\xA4\xAE\xA2";  // the table's header words
const std::string kExperiments = "\xED\xAA\xE1\xAF\xA5\xE0\xA8\xAC\xA5\xAD\xE2\xAE\xA2";

// The fixture map: 40 x 30 pixels in cells of 4 x 3, so a grid of 9 x 9. Columns 0-4 are
// landscape 1 ("Plain"), columns 5-8 landscape 2 ("Hills").
constexpr int kMapWidth = 40, kMapHeight = 30, kCellWidth = 4, kCellHeight = 3;
constexpr int kGrid = 9;
constexpr int kPlainColumns = 5;
constexpr std::uint8_t kPlainColour = 30, kHillsColour = 100;

struct ScenarioText {
  std::string years = "0 60 10";
  std::string method = "Quick Method";
  std::vector<std::pair<int, int>> cities = {{1, 1}, {7, 7}};
  int mapHeight = kMapHeight;  // pictures of another height: WritePictures(..., mapHeight)
};

std::string Build(const ScenarioText& text) {
  std::string s = "English\r\ncomm.pcx\r\n16 40 0.0 1.0\r\nland.pcx\r\n";
  s += std::to_string(kMapWidth) + " " + std::to_string(text.mapHeight) + "\r\nsquare\r\n";
  s += std::to_string(kCellWidth) + " " + std::to_string(kCellHeight) + "\r\n";
  s += text.method + "\r\n" + text.years + "\r\n";
  s += "Landscapes:\r\nPlain\r\n2 2 1.0\r\nHills\r\n30 20 1.0\r\n";
  // First: anywhere on the map, only on the plain. Second: the lower right, only hills.
  // Third: the top rows, either landscape, born late or at once.
  s += "Ethnoses:\r\nFirst\r\n0 0 39 29 1 100 1.0 0.5\r\n";
  s += "Second\r\n20 15 39 29 2 30 0.8 1.2\r\n";
  s += "Third\r\n0 0 39 8 3 40 0.9 0.9\r\n";
  s += "Cities:\r\n";
  for (std::size_t c = 0; c < text.cities.size(); ++c)
    s += "City" + std::to_string(c + 1) + "\r\n" + std::to_string(text.cities[c].first) + " " +
         std::to_string(text.cities[c].second) + "\r\n";
  return s;
}

struct StartRectangle {
  int column, row, width, height, mask;
};
// The start rectangles above in cells, as the scenario reader derives them.
const StartRectangle kStarts[] = {
    {0, 0, 39 / 4, 29 / 3, 1}, {5, 5, 19 / 4, 14 / 3, 2}, {0, 0, 39 / 4, 8 / 3, 3}};

int LandscapeOfCell(int column) {
  return column < kPlainColumns ? 1 : 2;
}

using testsupport::Entries;
using testsupport::ReadAll;
using testsupport::WriteAll;

struct Outcome {
  int status = -1;
  std::string errors;
};

class Experiments : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::MakeTemporaryDirectory("dorov-experiments");
    ASSERT_FALSE(root_.empty());
    work_ = root_ / "work";
    fs::create_directories(work_);
    WritePictures(work_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void WritePictures(const fs::path& directory, int height = kMapHeight) {
    std::vector<std::uint8_t> communication(kMapWidth * height);
    std::vector<std::uint8_t> landscape(kMapWidth * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < kMapWidth; ++x) {
        communication[y * kMapWidth + x] = static_cast<std::uint8_t>(x < 12 ? 28 : 40);
        landscape[y * kMapWidth + x] = x < kPlainColumns * kCellWidth ? kPlainColour : kHillsColour;
      }
    const auto palette = testsupport::CubePalette();
    testsupport::WritePcx((directory / "comm.pcx").string(), communication, kMapWidth, height,
                          palette);
    testsupport::WritePcx((directory / "land.pcx").string(), landscape, kMapWidth, height, palette);
    fs::copy_file(fs::path(DOROV_SOURCE_DIR) / "data" / "sserif10.fnt", directory / "sserif10.fnt",
                  fs::copy_options::overwrite_existing);
  }

  void WriteScenario(const ScenarioText& text, const std::string& name = "test.ter") {
    WriteAll(work_ / name, Build(text));
  }

  // Runs the program in `directory` (the work directory by default) headless.
  pid_t Start(const std::vector<std::string>& arguments, const fs::path& directory,
              bool headless = true) {
    const std::string errors = (root_ / "stderr.txt").string();
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(directory.c_str()) != 0) _exit(120);
      const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(121);
      dup2(fd, 2);
      dup2(fd, 1);
      std::vector<std::string> all = {DOROV_BINARY};
      if (headless) all.push_back("--headless");
      // The desktop libraries behind a window keep allocations to the end of the process;
      // leaks of our own code are checked by the headless runs.
      if (!headless) setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
      all.insert(all.end(), arguments.begin(), arguments.end());
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(DOROV_BINARY, argv.data());
      _exit(122);
    }
    return pid;
  }

  Outcome Finish(pid_t pid) {
    Outcome outcome;
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.errors = ReadAll(root_ / "stderr.txt");
    return outcome;
  }

  Outcome Run(const std::vector<std::string>& arguments) { return RunIn(arguments, work_); }
  Outcome RunIn(const std::vector<std::string>& arguments, const fs::path& directory) {
    return Finish(Start(arguments, directory));
  }

  // Runs a long batch in `directory`, lets some experiments finish, then sends `signal`.
  Outcome Interrupted(const std::vector<std::string>& arguments, const fs::path& directory,
                      int signal) {
    const pid_t pid = Start(arguments, directory);
    for (int wait = 0; wait < 200 && !fs::exists(directory / "test.out"); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, signal);
    return Finish(pid);
  }

  std::string Table(const std::string& name = "test.out") const { return ReadAll(work_ / name); }
  void CheckSeededRuns(const std::string& method);

  fs::path root_, work_;
};

// ---- Reading the export back -------------------------------------------------------------

struct EthnosExport {
  int number = 0, birthColumn = 0, birthRow = 0;
  float birthOffset = 0;
  bool bornAtOnce = false, born = false;
};

struct RunExport {
  std::string ended, method;
  long yearsRun = -1;
  int panelFirstCity = 0;
  std::vector<EthnosExport> ethnoses;
  std::vector<int> dominant;  // per city
};

// The whole number after "key": in one line of run.json, -1 when it is not there.
long Number(const std::string& line, const std::string& key) {
  const std::string label = "\"" + key + "\": ";
  const std::size_t at = line.find(label);
  if (at == std::string::npos) return -1;
  char* end = nullptr;
  const long value = std::strtol(line.c_str() + at + label.size(), &end, 10);
  return end == line.c_str() + at + label.size() ? -1 : value;
}

std::string Text(const std::string& text, const std::string& key) {
  const std::string label = "\"" + key + "\": \"";
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return "";
  const std::size_t begin = at + label.size();
  return text.substr(begin, text.find('"', begin) - begin);
}

long Occurrences(const std::string& text, const std::string& part) {
  long count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

RunExport ReadRunJson(const fs::path& directory) {
  RunExport run;
  std::istringstream in(ReadAll(directory / "run.json"));
  std::string line;
  std::string all;
  while (std::getline(in, line)) {
    all += line + "\n";
    if (line.find("\"birth_column\"") != std::string::npos) {
      EthnosExport e;
      e.number = static_cast<int>(Number(line, "number"));
      e.birthColumn = static_cast<int>(Number(line, "birth_column"));
      e.birthRow = static_cast<int>(Number(line, "birth_row"));
      e.bornAtOnce = line.find("\"born_at_once\": true") != std::string::npos;
      e.born = line.find("\"born\": true") != std::string::npos;
      const std::size_t offset = line.find("\"birth_offset\": ");
      e.birthOffset = std::strtof(line.c_str() + offset + 16, nullptr);
      run.ethnoses.push_back(e);
    } else if (line.find("\"dominant\"") != std::string::npos) {
      run.dominant.push_back(static_cast<int>(Number(line, "dominant")));
    }
  }
  run.ended = Text(all, "ended");
  run.method = Text(all, "method");
  run.yearsRun = Number(all, "years_run");
  run.panelFirstCity = static_cast<int>(Number(all, "panel_first_city"));
  return run;
}

// GridHeight lines of GridWidth values; every value must read back whole as a float.
std::vector<float> ReadField(const fs::path& file) {
  std::vector<float> values;
  std::istringstream in(ReadAll(file));
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    ++rows;
    std::istringstream cells(line);
    std::string cell;
    int columns = 0;
    while (std::getline(cells, cell, ',')) {
      char* end = nullptr;
      const float value = std::strtof(cell.c_str(), &end);
      EXPECT_EQ(*end, '\0') << cell;
      char again[32];
      std::snprintf(again, sizeof again, "%.9g", static_cast<double>(value));
      EXPECT_EQ(std::strtof(again, nullptr), value) << cell;
      values.push_back(value);
      ++columns;
    }
    EXPECT_EQ(columns, kGrid) << file;
  }
  EXPECT_EQ(rows, kGrid) << file;
  return values;
}

// What the results table must hold after the given columns, as created and then rewritten.
std::string ExpectedTable(const std::vector<std::vector<int>>& columns, std::size_t cityCount) {
  std::string t = kCities + "\r\n";
  char count[16];
  std::snprintf(count, sizeof count, columns.size() == 1 ? "%3zu" : "%2zu", cityCount);
  t += std::string(count) + "\r\n" + kExperiments + "\r\n";
  std::snprintf(count, sizeof count, "%4zu", columns.size());
  t += std::string(count) + "\r\n";
  for (std::size_t c = 0; c < cityCount; ++c) {
    t += "City" + std::to_string(c + 1) + "\r\n";
    for (const std::vector<int>& column : columns) {
      std::snprintf(count, sizeof count, "%2d", column.at(c));
      t += count;
    }
    t += "\r\n";
  }
  return t;
}

int Dominant(const std::vector<std::vector<float>>& fields, int cell) {
  int best = 0;
  float largest = 0.01f;
  for (std::size_t e = 0; e < fields.size(); ++e)
    if (fields[e].at(cell) > largest) {
      largest = fields[e][cell];
      best = static_cast<int>(e + 1);
    }
  return best;
}

// The number of experiments a results table counts (its fourth line), -1 without one.
long TableCount(const std::string& table) {
  std::istringstream lines(table);
  std::string line;
  for (int k = 0; k < 4; ++k)
    if (!std::getline(lines, line)) return -1;
  return std::atol(line.c_str());
}

// ---- Tests ------------------------------------------------------------------------------

TEST_F(Experiments, SeededRunsWriteTheTableTheExportsDescribe) {
  for (const char* method : {"Quick Method", "Precise Method"}) {
    SCOPED_TRACE(method);
    fs::remove_all(work_ / "exp");
    fs::remove(work_ / "test.out");
    ScenarioText text;
    text.method = method;
    WriteScenario(text);
    CheckSeededRuns(method[0] == 'Q' ? "quick" : "precise");
  }
}

void Experiments::CheckSeededRuns(const std::string& method) {
  const Outcome outcome = Run({"--seed", "11", "--experiments", "3", "--export", "exp",
                               "--snapshot", "shot-%d.bmp", "test.ter"});
  ASSERT_EQ(outcome.status, 0) << outcome.errors;

  std::vector<std::vector<int>> columns;
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const fs::path directory = work_ / "exp" / dorov::ExperimentDirectoryName(k);
    const RunExport run = ReadRunJson(directory);
    EXPECT_EQ(run.ended, "years done");
    EXPECT_EQ(run.method, method);
    EXPECT_EQ(run.yearsRun, 61);
    ASSERT_EQ(run.ethnoses.size(), 3u);
    int bornAtOnce = 0;
    for (const EthnosExport& e : run.ethnoses) {
      const StartRectangle& start = kStarts[e.number - 1];
      EXPECT_GE(e.birthColumn, start.column);
      EXPECT_LT(e.birthColumn, start.column + start.width);
      EXPECT_GE(e.birthRow, start.row);
      EXPECT_LT(e.birthRow, start.row + start.height);
      EXPECT_TRUE(start.mask >> (LandscapeOfCell(e.birthColumn) - 1) & 1) << e.number;
      bornAtOnce += e.bornAtOnce;
    }
    EXPECT_GE(bornAtOnce, 1);

    std::vector<std::vector<float>> fields;
    for (int e = 1; e <= 3; ++e) {
      char name[32];
      std::snprintf(name, sizeof name, "field-%02d.csv", e);
      fields.push_back(ReadField(directory / name));
    }
    const std::vector<std::pair<int, int>> cities = ScenarioText{}.cities;
    ASSERT_EQ(run.dominant.size(), cities.size());
    for (std::size_t c = 0; c < cities.size(); ++c)
      EXPECT_EQ(Dominant(fields, cities[c].second * kGrid + cities[c].first), run.dominant[c]);
    columns.push_back(run.dominant);

    // A tension row at every redraw: years 10, 20, ... 60, one value per ethnos.
    std::istringstream tension(ReadAll(directory / "tension.csv"));
    std::string line;
    std::getline(tension, line);
    EXPECT_EQ(line, "year,T1,T2,T3");
    std::vector<std::string> years;
    while (std::getline(tension, line)) years.push_back(line.substr(0, line.find(',')));
    EXPECT_EQ(years, (std::vector<std::string>{"10", "20", "30", "40", "50", "60"}));

    EXPECT_TRUE(fs::exists(work_ / ("shot-" + std::to_string(k) + ".bmp")));
  }
  EXPECT_EQ(Table(), ExpectedTable(columns, 2));
  EXPECT_NE(outcome.errors.find("experiment 3 of 3"), std::string::npos) << outcome.errors;

  // The first experiment alone gives the table as created.
  fs::remove(work_ / "test.out");
  ASSERT_EQ(Run({"--seed", "11", "--experiments", "1", "test.ter"}).status, 0);
  EXPECT_EQ(Table(), ExpectedTable({columns[0]}, 2));
}

TEST_F(Experiments, SameSeedSameFilesAndBatchesResumeWithFirst) {
  WriteScenario({});
  const std::vector<std::string> command = {"--seed",   "5",        "--experiments", "2",
                                            "--export", "exp",      "--snapshot",    "s%d.bmp",
                                            "test.ter", "again.out"};
  ASSERT_EQ(Run(command).status, 0);
  const std::string table = Table("again.out");
  const std::string json = ReadAll(work_ / "exp/experiment-0002/run.json");
  const std::string field = ReadAll(work_ / "exp/experiment-0002/field-01.csv");
  const std::string snapshot = ReadAll(work_ / "s2.bmp");
  fs::remove_all(work_ / "exp");
  fs::remove(work_ / "again.out");
  ASSERT_EQ(Run(command).status, 0);
  EXPECT_EQ(Table("again.out"), table);
  EXPECT_EQ(ReadAll(work_ / "exp/experiment-0002/run.json"), json);
  EXPECT_EQ(ReadAll(work_ / "exp/experiment-0002/field-01.csv"), field);
  EXPECT_EQ(ReadAll(work_ / "s2.bmp"), snapshot);
  EXPECT_EQ(snapshot.size(), 1078u + 640u * 480u);

  ASSERT_EQ(Run({"--seed", "5", "--experiments", "3", "test.ter", "whole.out"}).status, 0);
  ASSERT_EQ(Run({"--seed", "5", "--experiments", "1", "test.ter", "parts.out"}).status, 0);
  ASSERT_EQ(
      Run({"--seed", "5", "--first", "2", "--experiments", "2", "test.ter", "parts.out"}).status,
      0);
  EXPECT_EQ(Table("parts.out"), Table("whole.out"));
  EXPECT_NE(Table("whole.out"), "");
}

TEST_F(Experiments, ValuesSetOnTheCommandLineRunAsTheEditedFileAndAreRecorded) {
  ScenarioText edited;
  edited.years = "0 30 5";
  edited.method = "Precise Method";
  WriteScenario(edited, "edited.ter");
  WriteScenario({});
  ASSERT_EQ(Run({"--seed", "4", "--experiments", "2", "--export", "file", "edited.ter", "file.out"})
                .status,
            0);
  const Outcome set =
      Run({"--seed", "4", "--experiments", "2", "--export", "set", "--set", "years.end=30", "--set",
           "redraw=5", "--set", "method=precise", "test.ter", "set.out"});
  ASSERT_EQ(set.status, 0) << set.errors;
  EXPECT_EQ(Table("set.out"), Table("file.out"));
  for (const char* file : {"field-01.csv", "field-02.csv", "field-03.csv", "tension.csv"}) {
    EXPECT_EQ(ReadAll(work_ / "set/experiment-0002" / file),
              ReadAll(work_ / "file/experiment-0002" / file))
        << file;
  }
  const std::string json = ReadAll(work_ / "set/experiment-0002/run.json");
  EXPECT_NE(json.find("  \"overrides\": [\n"
                      "    {\"name\": \"method\", \"value\": \"precise\", \"file_value\": "
                      "\"Quick Method\"},\n"
                      "    {\"name\": \"years.end\", \"value\": \"30\", \"file_value\": \"60\"},\n"
                      "    {\"name\": \"redraw\", \"value\": \"5\", \"file_value\": \"10\"}\n"
                      "  ],\n"),
            std::string::npos)
      << json;
  // Without overrides the file says nothing of them.
  EXPECT_EQ(ReadAll(work_ / "file/experiment-0002/run.json").find("overrides"), std::string::npos);
}

// Every file below `directory`, by path relative to it, with its bytes; but the run log,
// which says how long each run took on how many jobs, and so differs from run to run.
std::map<std::string, std::string> Tree(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory))
    if (entry.is_regular_file() && entry.path().extension() != ".runs")
      files[fs::relative(entry.path(), directory).string()] = ReadAll(entry.path());
  return files;
}

void ExpectSameFiles(const std::map<std::string, std::string>& files,
                     const std::map<std::string, std::string>& expected) {
  for (const auto& [name, bytes] : expected) {
    const auto found = files.find(name);
    if (found == files.end()) {
      ADD_FAILURE() << name << " is missing";
      continue;
    }
    EXPECT_TRUE(found->second == bytes) << name << " differs";
  }
  for (const auto& entry : files)
    EXPECT_TRUE(expected.count(entry.first) > 0) << entry.first << " is extra";
}

TEST_F(Experiments, ParallelBatchesLeaveTheFilesOfOneAtATime) {
  for (const auto& [method, format] :
       {std::pair{"Quick Method", "csv"}, std::pair{"Precise Method", "csv"},
        std::pair{"Quick Method", "npy"}}) {
    ScenarioText text;
    text.method = method;
    WriteScenario(text);
    // A batch of 7 on 4 threads, and on 3 threads, which leaves one thread a lap behind.
    std::map<std::string, std::string> alone;
    for (const char* jobs : {"1", "4", "3"}) {
      SCOPED_TRACE(std::string(method) + ", --export-format " + format + ", --jobs " + jobs);
      // One directory for all, so that the manifests name the same scenario file.
      const fs::path directory = work_ / "batch";
      fs::remove_all(directory);
      fs::create_directories(directory);
      WritePictures(directory);
      WriteAll(directory / "test.ter", Build(text));
      const Outcome outcome =
          RunIn({"--seed", "21", "--experiments", "7", "--jobs", jobs, "--export", "exp",
                 "--export-format", format, "--snapshot", "shot-%d.bmp", "test.ter"},
                directory);
      ASSERT_EQ(outcome.status, 0) << outcome.errors;
      // On a file, one line per experiment in order, as one at a time writes them.
      for (int k = 1; k <= 7; ++k)
        EXPECT_NE(outcome.errors.find("experiment " + std::to_string(k) + " of 7  year 61  ["),
                  std::string::npos)
            << outcome.errors;
      EXPECT_EQ(Occurrences(outcome.errors, "  done\n"), 7);
      const std::map<std::string, std::string> files = Tree(directory);
      // The inputs, the table and its manifest, 7 exports (3 fields, or one NPY array),
      // 7 snapshots.
      EXPECT_EQ(files.size(), 6u + 7u * (std::string(format) == "csv" ? 5u : 3u) + 7u);
      if (alone.empty())
        alone = files;
      else
        ExpectSameFiles(files, alone);
    }
  }
}

// Exports written ahead on the threads: a batch whose fourth export cannot be written (a file
// holds its name) ends there on any number of threads with the same message, table, exports
// and snapshots, and leaves nothing of the exports of the experiments run ahead of it.
TEST_F(Experiments, AParallelBatchEndsAtABlockedExportAsOneAtATimeDoes) {
  WriteScenario({});
  std::map<std::string, std::string> alone;
  std::string aloneMessage;
  for (const char* jobs : {"1", "3", "8"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const fs::path directory = work_ / "batch";
    fs::remove_all(directory);
    fs::create_directories(directory / "exp");
    WritePictures(directory);
    fs::copy_file(work_ / "test.ter", directory / "test.ter");
    WriteAll(directory / "exp" / "experiment-0004", "in the way");
    const Outcome outcome = RunIn({"--seed", "6", "--experiments", "12", "--jobs", jobs, "--export",
                                   "exp", "--snapshot", "s-%d.bmp", "test.ter"},
                                  directory);
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    const std::size_t message = outcome.errors.find("experiment-0004");
    ASSERT_NE(message, std::string::npos) << outcome.errors;
    EXPECT_EQ(TableCount(ReadAll(directory / "test.out")), 4);
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(directory))
      names.push_back(fs::relative(entry.path(), directory).string());
    for (const std::string& name : names)
      EXPECT_EQ(name.find("/."), std::string::npos) << name << " is left of a staging";
    const std::map<std::string, std::string> files = Tree(directory);
    EXPECT_EQ(files.count("exp/experiment-0003/run.json"), 1u);
    EXPECT_EQ(files.count("s-4.bmp"), 1u);
    EXPECT_EQ(files.count("s-5.bmp"), 0u);
    const std::string line = outcome.errors.substr(outcome.errors.rfind('\n', message) + 1);
    if (alone.empty()) {
      alone = files;
      aloneMessage = line;
    } else {
      ExpectSameFiles(files, alone);
      EXPECT_EQ(line, aloneMessage);
    }
  }
}

// A staging directory a killed run left is removed by the next batch into that tree; a file of
// a similar name is not the batch's to remove.
TEST_F(Experiments, ABatchRemovesTheExportStagingsOfADeadRun) {
  WriteScenario({});
  const fs::path exp = work_ / "exp";
  fs::create_directories(exp / ".experiment-0009.0badcafe.tmp");
  WriteAll(exp / ".experiment-0009.0badcafe.tmp" / "run.json", "cut");
  WriteAll(exp / ".experiment-0010.0badcafe.tmp", "a file of the user's");
  ASSERT_EQ(Run({"--seed", "2", "--experiments", "2", "--export", "exp", "test.ter"}).status, 0);
  EXPECT_EQ(Entries(exp), (std::vector<std::string>{".experiment-0010.0badcafe.tmp",
                                                    "experiment-0001", "experiment-0002"}));
}

// NPY exports: --atlas-from reads them as it reads the CSV export of the same experiments;
// a fields.npy that is not the array such a batch writes is refused with its name; and a
// tree never mixes the formats: a batch refuses to export into a tree of the other one, and a
// merge refuses shards of both, each leaving every file as it was.
TEST_F(Experiments, NpyExportsAreReadAsCsvOnesAndNeverMixedWithThem) {
  WriteScenario({});
  const auto batch = [&](const std::string& tree, const char* format, const std::string& table,
                         int first = 1) {
    return Run({"--seed", "5", "--first", std::to_string(first), "--experiments", "2", "--export",
                tree, "--export-format", format, "test.ter", table});
  };
  ASSERT_EQ(batch("c", "csv", "c.out").status, 0);
  ASSERT_EQ(batch("n", "npy", "n.out").status, 0);
  EXPECT_EQ(Entries(work_ / "n" / "experiment-0001"),
            (std::vector<std::string>{"fields.npy", "run.json", "tension.csv"}));
  ASSERT_EQ(Run({"--atlas", "ac", "--atlas-from", "c", "test.ter"}).status, 0);
  const Outcome fromNpy = Run({"--atlas", "an", "--atlas-from", "n", "test.ter"});
  ASSERT_EQ(fromNpy.status, 0) << fromNpy.errors;
  ExpectSameFiles(Tree(work_ / "an"), Tree(work_ / "ac"));

  const fs::path fields = work_ / "n" / "experiment-0002" / "fields.npy";
  const std::string sound = ReadAll(fields);
  std::string otherShape = sound;
  otherShape.replace(otherShape.find("(3, "), 4, "(2, ");
  const struct {
    const char* what;
    std::string bytes, message;
  } damaged[] = {
      {"cut short", sound.substr(0, sound.size() - 4), "not the NPY array of (3, "},
      {"one byte more", sound + "x", "more than the " + std::to_string(sound.size())},
      {"another shape", otherShape, "not the NPY array of (3, "},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.what);
    WriteAll(fields, c.bytes);
    const Outcome refused = Run({"--atlas", "ad", "--atlas-from", "n", "test.ter"});
    EXPECT_EQ(refused.status, 1) << refused.errors;
    EXPECT_NE(refused.errors.find("n/experiment-0002/fields.npy"), std::string::npos)
        << refused.errors;
    EXPECT_NE(refused.errors.find(c.message), std::string::npos) << refused.errors;
  }
  WriteAll(fields, sound);

  const std::map<std::string, std::string> before = Tree(work_);
  for (const auto& [tree, format, held] :
       {std::tuple{"c", "npy", "CSV (field-EE.csv)"}, std::tuple{"n", "csv", "NPY (fields.npy)"}}) {
    SCOPED_TRACE(std::string(format) + " into " + tree);
    const Outcome refused = batch(tree, format, "x.out", 3);
    EXPECT_EQ(refused.status, 1) << refused.errors;
    EXPECT_NE(refused.errors.find(std::string("holds its fields as ") + held +
                                  ": an export tree holds one format"),
              std::string::npos)
        << refused.errors;
  }
  ASSERT_EQ(batch("c2", "csv", "c2.out", 3).status, 0);
  const Outcome mixed = Run({"--merge", "m.out", "--export", "EX", "n.out", "c2.out"});
  EXPECT_EQ(mixed.status, 1) << mixed.errors;
  EXPECT_NE(mixed.errors.find("a merged export holds one format"), std::string::npos)
      << mixed.errors;
  EXPECT_FALSE(fs::exists(work_ / "EX"));
  EXPECT_FALSE(fs::exists(work_ / "m.out"));
  EXPECT_FALSE(fs::exists(work_ / "x.out"));
  // Nor into a tree that holds another batch's experiments of the other format.
  fs::create_directories(work_ / "EX");
  fs::copy(work_ / "c2" / "experiment-0003", work_ / "EX" / "experiment-0009");
  const Outcome intoMixed = Run({"--merge", "m.out", "--export", "EX", "n.out"});
  EXPECT_EQ(intoMixed.status, 1) << intoMixed.errors;
  EXPECT_NE(intoMixed.errors.find("EX/experiment-0009 holds its fields as CSV (field-EE.csv)"),
            std::string::npos)
      << intoMixed.errors;
  EXPECT_EQ(Entries(work_ / "EX"), std::vector<std::string>{"experiment-0009"});
  EXPECT_FALSE(fs::exists(work_ / "m.out"));
  fs::remove_all(work_ / "EX");
  fs::remove_all(work_ / "c2");
  fs::remove(work_ / "c2.out");
  fs::remove(work_ / "c2.out.json");
  ExpectSameFiles(Tree(work_), before);
}

// Pixels that differ between two snapshots in the rows below the experiment's label.
long DifferencesBelowLabel(const std::string& first, const std::string& second) {
  constexpr std::size_t kPixels = 1078, kWidth = 640, kRows = 480, kLabelRows = 20;
  long count = 0;
  if (first.size() != second.size() || first.size() < kPixels + kWidth * kRows) return -1;
  // The file holds the rows bottom up.
  for (std::size_t at = kPixels; at < kPixels + kWidth * (kRows - kLabelRows); ++at)
    count += first[at] != second[at];
  return count;
}

// Tension dots above a tall plot land where the next experiment's screen does not clear
// them; a batch on several threads must show them in later snapshots all the same.
TEST_F(Experiments, DotsLeftByEarlierExperimentsShowWhateverTheThreads) {
  ScenarioText text;
  text.mapHeight = 400;
  text.years = "0 400 5";
  WritePictures(work_, text.mapHeight);
  WriteScenario(text);
  const std::vector<std::string> batch = {"--seed",     "2",          "--experiments", "5",
                                          "--snapshot", "one-%d.bmp", "--jobs",        "1",
                                          "test.ter",   "one.out"};
  ASSERT_EQ(Run(batch).status, 0);
  ASSERT_EQ(Run({"--seed", "2", "--first", "5", "--experiments", "1", "--snapshot", "alone-%d.bmp",
                 "test.ter", "alone.out"})
                .status,
            0);
  // The residue is there: experiment 5 alone does not look as it does after four others.
  EXPECT_GT(DifferencesBelowLabel(ReadAll(work_ / "one-5.bmp"), ReadAll(work_ / "alone-5.bmp")), 0);
  for (const char* jobs : {"2", "5"}) {
    std::vector<std::string> parallel = batch;
    parallel[5] = std::string("jobs") + jobs + "-%d.bmp";
    parallel[7] = jobs;
    parallel[9] = std::string("jobs") + jobs + ".out";
    const Outcome outcome = Run(parallel);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    for (int k = 1; k <= 5; ++k) {
      const std::string name = std::string("jobs") + jobs + "-" + std::to_string(k) + ".bmp";
      EXPECT_TRUE(ReadAll(work_ / name) == ReadAll(work_ / ("one-" + std::to_string(k) + ".bmp")))
          << name;
    }
    EXPECT_EQ(Table(std::string("jobs") + jobs + ".out"), Table("one.out"));
  }
}

// Snapshots are written ahead under temporary names; those a killed batch left beside the
// names of this batch's experiments go, whatever else looks like them stays.
TEST_F(Experiments, ABatchRemovesTheSnapshotTemporariesAKilledOneLeft) {
  WriteScenario({});
  const std::pair<const char*, bool> files[] = {
      // name, removed
      {"s1.bmp.0123abcd.tmp", true},  {"s4.bmp.ffffffff.tmp", true},
      {"s5.bmp.0123abcd.tmp", false},  // no experiment of this batch has that name
      {"s2.bmp.0123abcX.tmp", false},  // not hexadecimal
      {"s2.bmp.tmp", false},          {"s2.bmp.0123abcd.tmp.old", false},
      {"t2.bmp.0123abcd.tmp", false},
  };
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    for (const auto& [name, removed] : files) WriteAll(work_ / name, "left");
    fs::create_directory(work_ / "s3.bmp.00000000.tmp");
    const Outcome outcome = Run({"--seed", "6", "--experiments", "4", "--jobs", jobs, "--snapshot",
                                 "s%d.bmp", "test.ter", std::string(jobs) + ".out"});
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    for (const auto& [name, removed] : files) EXPECT_EQ(fs::exists(work_ / name), !removed) << name;
    EXPECT_TRUE(fs::is_directory(work_ / "s3.bmp.00000000.tmp"));
    EXPECT_EQ(ReadAll(work_ / "s4.bmp").size(), 1078u + 640u * 480u);
  }
}

TEST_F(Experiments, RunsThatNothingShowsSkipDrawingAndWriteTheSameFiles) {
  ScenarioText text;
  text.cities.assign(40, {4, 4});
  WriteScenario(text);
  // A batch, and a script that pages the panel in the first experiment only: the second
  // must record the panel back at its first row, drawn or not.
  const std::vector<std::vector<std::string>> runs = {
      {"--seed", "11", "--experiments", "3"},
      {"--seed", "4", "--keys", "x x @3 pgdn @6 space @7 space"}};
  for (const std::vector<std::string>& run : runs) {
    SCOPED_TRACE(run[1]);
    fs::remove_all(work_ / "unseen");
    fs::remove_all(work_ / "seen");
    std::vector<std::string> unseen = run, seen = run;
    unseen.insert(unseen.end(), {"--export", "unseen", "test.ter", "unseen.out"});
    seen.insert(seen.end(), {"--export", "seen", "--snapshot", "s%d.bmp", "test.ter", "seen.out"});
    ASSERT_EQ(Run(unseen).status, 0);
    ASSERT_EQ(Run(seen).status, 0);
    EXPECT_TRUE(fs::exists(work_ / "s2.bmp"));
    EXPECT_EQ(Table("unseen.out"), Table("seen.out"));
    ExpectSameFiles(Tree(work_ / "unseen"), Tree(work_ / "seen"));
    fs::remove(work_ / "unseen.out");
    fs::remove(work_ / "seen.out");
  }
  EXPECT_EQ(ReadRunJson(work_ / "unseen" / "experiment-0001").panelFirstCity, 16);
  EXPECT_EQ(ReadRunJson(work_ / "unseen" / "experiment-0002").panelFirstCity, 1);
}

TEST_F(Experiments, ASnapshotOfTheLastExperimentAloneShowsWhatEarlierOnesLeft) {
  WriteScenario({});
  ASSERT_EQ(Run({"--seed", "6", "--experiments", "3", "--snapshot", "s%d.bmp", "test.ter"}).status,
            0);
  ASSERT_EQ(
      Run({"--seed", "6", "--experiments", "3", "--snapshot", "last.bmp", "test.ter", "last.out"})
          .status,
      0);
  EXPECT_EQ(ReadAll(work_ / "last.bmp"), ReadAll(work_ / "s3.bmp"));
  // The same experiment on a fresh screen differs, so the check above needs experiments 1
  // and 2 drawn even though nothing keeps their screens.
  ASSERT_EQ(Run({"--seed", "6", "--first", "3", "--experiments", "1", "--snapshot", "fresh.bmp",
                 "test.ter", "fresh.out"})
                .status,
            0);
  EXPECT_NE(ReadAll(work_ / "fresh.bmp"), ReadAll(work_ / "s3.bmp"));
}

TEST_F(Experiments, SnapshotsAloneShowTheFieldMapsEveryRedrawWouldHaveLeft) {
  // Cells of 5 x 5 pixels, whose painting a run seen only in snapshots keeps to the end of
  // each experiment; a script that could type Enter has every redraw drawn. No script types
  // its last key. Held one at a time with the first experiment ended by Space, and held on
  // three threads, against the same drawn every redraw. Year numbers of three digits stay in
  // their box, which the next one clears; numbers of six reach beyond it.
  ScenarioText text;
  text.cities = {{1, 1}, {6, 4}, {3, 2}};
  struct Pair {
    std::vector<std::string> held, everyRedraw;
  };
  const std::vector<Pair> pairs = {
      {{"--keys", "x x @35 space @100000 x"}, {"--keys", "x x @35 space @100000 enter"}},
      {{"--jobs", "3"}, {"--keys", "x x @100000 enter"}}};
  for (const auto& [method, years] :
       std::vector<std::pair<std::string, std::string>>{{"Quick Method", "0 150 10"},
                                                        {"Precise Method", "0 150 10"},
                                                        {"Quick Method", "-100150 -100000 10"}}) {
    text.method = method;
    text.years = years;
    WriteScenario(text);
    for (const Pair& pair : pairs) {
      SCOPED_TRACE(method + ", " + years + ", " + pair.held[1]);
      const std::vector<std::string> common = {
          "--seed",       "9",     "--experiments", "3",       "--set",
          "cell.width=5", "--set", "cell.height=5", "test.ter"};
      std::vector<std::string> held = pair.held, everyRedraw = pair.everyRedraw;
      held.insert(held.end(), {"--snapshot", "held-%d.bmp"});
      everyRedraw.insert(everyRedraw.end(), {"--snapshot", "every-%d.bmp"});
      held.insert(held.end(), common.begin(), common.end());
      everyRedraw.insert(everyRedraw.end(), common.begin(), common.end());
      held.push_back("held.out");
      everyRedraw.push_back("every.out");
      ASSERT_EQ(Run(held).status, 0);
      ASSERT_EQ(Run(everyRedraw).status, 0);
      EXPECT_EQ(Table("held.out"), Table("every.out"));
      for (int k = 1; k <= 3; ++k) {
        const std::string shot = ReadAll(work_ / ("held-" + std::to_string(k) + ".bmp"));
        EXPECT_EQ(shot.size(), 1078u + 640u * 480u) << k;
        EXPECT_TRUE(shot == ReadAll(work_ / ("every-" + std::to_string(k) + ".bmp"))) << k;
      }
      fs::remove(work_ / "held.out");
      fs::remove(work_ / "every.out");
    }
  }
}

TEST_F(Experiments, WindowAndHeadlessRunsLeaveTheSameFiles) {
  if (!testsupport::Installed("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  testsupport::VirtualServer server;
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  WriteScenario({});
  const std::vector<std::string> command = {"--seed",     "13",      "--experiments", "2",
                                            "--snapshot", "s%d.bmp", "test.ter"};
  const Outcome window = Finish(Start(command, work_, false));
  ASSERT_EQ(window.status, 0) << window.errors;
  if (window.errors.find("headless") != std::string::npos)
    GTEST_SKIP() << "no window could be opened: " << window.errors;
  const std::string table = Table(), first = ReadAll(work_ / "s1.bmp"),
                    second = ReadAll(work_ / "s2.bmp");
  fs::remove(work_ / "test.out");
  ASSERT_EQ(Run(command).status, 0);
  EXPECT_EQ(Table(), table);
  EXPECT_EQ(ReadAll(work_ / "s1.bmp"), first);
  EXPECT_EQ(ReadAll(work_ / "s2.bmp"), second);
}

TEST_F(Experiments, KeysEndRunsAsTheyShould) {
  struct Case {
    const char* what;
    const char* years;
    std::vector<std::string> keys;
    bool recorded;
    const char* ended;
    long yearsRun;
  };
  const Case cases[] = {
      {"Escape during the first run records nothing",
       "0 60 10",
       {"--keys", "x x @5 esc"},
       false,
       "",
       0},
      {"space ends the run and records it",
       "0 60 10",
       {"--keys", "x x @5 space"},
       true,
       "space",
       5},
      {"a run without years records its initial state",
       "10 5 1",
       {"--experiments", "1"},
       true,
       "years done",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work_ / "exp");
    fs::remove(work_ / "test.out");
    ScenarioText text;
    text.years = c.years;
    WriteScenario(text);
    std::vector<std::string> arguments = {"--seed", "3", "--export", "exp", "test.ter"};
    arguments.insert(arguments.begin(), c.keys.begin(), c.keys.end());
    const Outcome outcome = Run(arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    if (!c.recorded) {
      EXPECT_FALSE(fs::exists(work_ / "test.out"));
      EXPECT_FALSE(fs::exists(work_ / "exp" / "experiment-0001"));
      continue;
    }
    const RunExport run = ReadRunJson(work_ / "exp" / "experiment-0001");
    EXPECT_EQ(run.ended, c.ended);
    EXPECT_EQ(run.yearsRun, c.yearsRun);
    EXPECT_EQ(Table(), ExpectedTable({run.dominant}, 2));
  }
}

TEST_F(Experiments, WithoutYearsEveryCityShowsTheEthnosesBornAtOnce) {
  ScenarioText text;
  text.years = "10 5 1";
  text.cities.clear();
  for (int row = 0; row < kGrid; ++row)
    for (int column = 0; column < kGrid; ++column) text.cities.push_back({column, row});
  WriteScenario(text);
  ASSERT_EQ(Run({"--seed", "8", "--export", "exp", "test.ter"}).status, 0);
  const RunExport run = ReadRunJson(work_ / "exp" / "experiment-0001");
  std::vector<int> expected(kGrid * kGrid, 0);
  for (auto e = run.ethnoses.rbegin(); e != run.ethnoses.rend(); ++e)
    if (e->bornAtOnce) expected[e->birthRow * kGrid + e->birthColumn] = e->number;
  EXPECT_EQ(run.dominant, expected);
  EXPECT_EQ(Table(), ExpectedTable({expected}, text.cities.size()));
}

TEST_F(Experiments, BirthOffsetsCountYearsFromTheStartYear) {
  ScenarioText text;
  text.years = "1000 1020 5";
  WriteScenario(text);
  ASSERT_EQ(Run({"--seed", "21", "--experiments", "4", "--export", "exp", "test.ter"}).status, 0);
  int bornDuringRun = 0, stillWaiting = 0;
  for (int k = 1; k <= 4; ++k) {
    const RunExport run = ReadRunJson(work_ / "exp" / dorov::ExperimentDirectoryName(k));
    for (const EthnosExport& e : run.ethnoses) {
      SCOPED_TRACE(testing::Message() << "experiment " << k << " ethnos " << e.number);
      if (e.bornAtOnce) {
        EXPECT_EQ(e.birthOffset, 0.0f);
        continue;
      }
      // The last birth test saw y - StartYear = 21.
      EXPECT_EQ(e.born, e.birthOffset < 21.0f) << e.birthOffset;
      (e.born ? bornDuringRun : stillWaiting) += 1;
    }
  }
  EXPECT_GT(bornDuringRun, 0);
  EXPECT_GT(stillWaiting, 0);
}

TEST_F(Experiments, EnterSavesNumberedMapPicturesFromTenInEveryExperiment) {
  WriteScenario({});
  const Outcome outcome =
      Run({"--seed", "2", "--keys", "x x @5 enter @8 enter @10 space enter", "test.ter"});
  ASSERT_EQ(outcome.status, 0) << outcome.errors;
  // The map with its gap and the frame's inner pixels: (38, 22) to (MapRight+3, MapBottom+3).
  const std::size_t width = kMapWidth + 5, height = kMapHeight + 6;
  const std::size_t row = (width + 3) / 4 * 4;
  for (const char* name : {"pic10.bmp", "pic11.bmp"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadAll(work_ / name).size(), 1078 + row * height);
  }
  // The second experiment's screenshot replaced pic10.bmp instead of making pic12.bmp.
  EXPECT_FALSE(fs::exists(work_ / "pic12.bmp"));
  EXPECT_NE(ReadAll(work_ / "pic10.bmp"), ReadAll(work_ / "pic11.bmp"));
  const std::string table = Table();
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4 + 2 * 2);
}

TEST_F(Experiments, TheScreenshotIsTheFramedMapOfTheScreen) {
  WriteScenario({});
  // Enter in the last year but one, then space: nothing redraws the map before the end.
  ASSERT_EQ(
      Run({"--seed", "2", "--keys", "x x @60 enter @61 space", "--snapshot", "end.bmp", "test.ter"})
          .status,
      0);
  const std::string picture = ReadAll(work_ / "pic10.bmp");
  const std::string screen = ReadAll(work_ / "end.bmp");
  const int x1 = 38, y1 = 22, x2 = kMapWidth + 39 + 3, y2 = kMapHeight + 24 + 3;
  const std::size_t row = (x2 - x1 + 1 + 3) / 4 * 4;
  ASSERT_EQ(picture.size(), 1078 + row * (y2 - y1 + 1));
  ASSERT_EQ(screen.size(), 1078u + 640u * 480u);
  EXPECT_EQ(picture.substr(54, 1024), screen.substr(54, 1024));  // the same palette
  for (int y = y1; y <= y2; ++y)
    EXPECT_EQ(picture.substr(1078 + (y2 - y) * row, x2 - x1 + 1),
              screen.substr(1078 + (479 - y) * 640 + x1, x2 - x1 + 1))
        << "screen row " << y;
}

TEST_F(Experiments, PagingMovesThePanelInStepsOfFifteenWithinTheCities) {
  struct Case {
    int cities;
    const char* keys;
    int top;
  };
  const Case cases[] = {{16, "x x @3 pgdn @6 space", 16},
                        {16, "x x @3 pgdn @5 pgdn @8 space", 16},
                        {16, "x x @3 pgdn @5 pgup @8 space", 1},
                        {16, "x x @3 pgup @6 space", 1},
                        // A held paging key does not walk on to the last page in later years.
                        {40, "x x @3 pgdn @9 space", 16},
                        {40, "x x @3 pgdn @5 pgdn @9 space", 31},
                        {40, "x x @3 pgdn @5 pgdn @7 pgdn @9 space", 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ScenarioText text;
    text.cities.assign(c.cities, {4, 4});
    WriteScenario(text);
    fs::remove_all(work_ / "exp");
    fs::remove(work_ / "test.out");
    ASSERT_EQ(Run({"--seed", "4", "--keys", c.keys, "--export", "exp", "test.ter"}).status, 0);
    EXPECT_EQ(ReadRunJson(work_ / "exp" / "experiment-0001").panelFirstCity, c.top);
  }
}

TEST_F(Experiments, ATableOfOtherCitiesStopsTheProgramUntouched) {
  ScenarioText twelve;
  twelve.cities.assign(12, {2, 2});
  WriteScenario(twelve, "twelve.ter");
  ASSERT_EQ(Run({"--seed", "1", "twelve.ter", "shared.out"}).status, 0);
  const std::string before = Table("shared.out");
  ScenarioText thirteen;
  thirteen.cities.assign(13, {2, 2});
  WriteScenario(thirteen, "thirteen.ter");
  const std::vector<std::string> entries = Entries(work_);
  const Outcome outcome = Run({"--seed", "1", "thirteen.ter", "shared.out"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.errors.find("shared.out"), std::string::npos) << outcome.errors;
  EXPECT_EQ(Table("shared.out"), before);
  EXPECT_EQ(Entries(work_), entries);
}

TEST_F(Experiments, ASnapshotPatternWithOtherDirectivesIsAWrongCommandLine) {
  WriteScenario({});
  const Outcome outcome = Run({"--snapshot", "shot-%s%n.bmp", "test.ter"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.errors.find("--snapshot"), std::string::npos) << outcome.errors;
  EXPECT_FALSE(fs::exists(work_ / "test.out"));
}

TEST_F(Experiments, TableInAnotherDirectory) {
  WriteScenario({});
  const fs::path elsewhere = root_ / "results" / "europe";
  fs::create_directories(elsewhere);
  const std::string table = (elsewhere / "t.out").string();
  const std::vector<std::string> entries = Entries(work_);
  ASSERT_EQ(Run({"--seed", "6", "--experiments", "2", "test.ter", table}).status, 0);
  EXPECT_EQ(Entries(elsewhere), (std::vector<std::string>{"t.out", "t.out.json", "t.out.runs"}));
  EXPECT_EQ(Entries(work_), entries);
  EXPECT_EQ(ReadAll(table).rfind(kCities + "\r\n 2\r\n" + kExperiments + "\r\n   2\r\n", 0), 0u);
}

TEST_F(Experiments, InterruptEndsTheRunAsEscapeAndKeepsFinishedExperiments) {
  WriteScenario({});
  const Outcome outcome =
      Interrupted({"--seed", "9", "--experiments", "65535", "test.ter"}, work_, SIGINT);
  EXPECT_EQ(outcome.status, 130) << outcome.errors;
  // The table counts exactly the experiments the progress lines call done.
  const long finished = Occurrences(outcome.errors, "  done\n");
  EXPECT_EQ(TableCount(Table()), finished) << outcome.errors;
  // The batch's manifest says so too.
  EXPECT_NE(ReadAll(work_ / "test.out.json").find("\"count\": " + std::to_string(finished) + "\n"),
            std::string::npos);
  // Scenario, pictures, font, the table, its manifest and its run log.
  EXPECT_EQ(Entries(work_).size(), 7u);
}

// Threads finish out of order; an interrupt must leave the table and the exports of the
// first N experiments exactly, N being what the table counts, as a batch of N leaves them.
TEST_F(Experiments, AnInterruptedParallelBatchKeepsTheExperimentsBeforeTheFirstUnfinished) {
  WriteScenario({});
  const fs::path parallel = work_ / "parallel", alone = work_ / "alone";
  for (const fs::path& directory : {parallel, alone}) {
    fs::create_directories(directory);
    WritePictures(directory);
    fs::copy_file(work_ / "test.ter", directory / "test.ter");
  }
  const Outcome outcome = Interrupted(
      {"--seed", "4", "--experiments", "65535", "--jobs", "4", "--export", "exp", "test.ter"},
      parallel, SIGTERM);
  EXPECT_EQ(outcome.status, 143) << outcome.errors;
  const long recorded = TableCount(ReadAll(parallel / "test.out"));
  ASSERT_GT(recorded, 0);
  ASSERT_LT(recorded, 65535);
  EXPECT_EQ(Occurrences(outcome.errors, "  done\n"), recorded) << outcome.errors;
  ASSERT_EQ(RunIn({"--seed", "4", "--experiments", std::to_string(recorded), "--jobs", "1",
                   "--export", "exp", "test.ter"},
                  alone)
                .status,
            0);
  // The manifest counts what the table holds, and is that of the batch of N too.
  EXPECT_EQ(Number(ReadAll(parallel / "test.out.json"), "count"), recorded);
  ExpectSameFiles(Tree(parallel), Tree(alone));
}

TEST_F(Experiments, UnseededParallelExperimentsDiffer) {
  WriteScenario({});
  ASSERT_EQ(Run({"--experiments", "6", "--jobs", "3", "--export", "exp", "test.ter"}).status, 0);
  std::vector<std::string> tensions;
  for (int k = 1; k <= 6; ++k) {
    tensions.push_back(ReadAll(work_ / "exp" / dorov::ExperimentDirectoryName(k) / "tension.csv"));
    ASSERT_FALSE(tensions.back().empty());
  }
  std::sort(tensions.begin(), tensions.end());
  EXPECT_EQ(std::adjacent_find(tensions.begin(), tensions.end()), tensions.end());
}

TEST_F(Experiments, MoreThanOneJobOnlyWithoutAWindowAndAKeyScript) {
  WriteScenario({});
  struct Case {
    std::vector<std::string> arguments;
    bool headless;
    const char* says;
  };
  const Case cases[] = {
      {{"--jobs", "2", "--experiments", "3", "test.ter"}, false, "--headless"},
      {{"--jobs", "4", "--keys", "x,space", "test.ter"}, true, "--keys"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const Outcome outcome = Finish(Start(c.arguments, work_, c.headless));
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.errors.find(c.says), std::string::npos) << outcome.errors;
    EXPECT_FALSE(fs::exists(work_ / "test.out"));
  }
  // One job in a window is the window's own way.
  ASSERT_EQ(Run({"--jobs", "1", "--keys", "x,space,esc", "test.ter"}).status, 0);
}

// On a terminal a parallel batch redraws one line for the whole batch in place.
TEST_F(Experiments, AParallelBatchOnATerminalShowsOneLineOfTheWholeBatch) {
  WriteScenario({});
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(work_.c_str()) != 0) _exit(120);
    execl(DOROV_BINARY, DOROV_BINARY, "--headless", "--seed", "3", "--experiments", "9", "--jobs",
          "3", "test.ter", static_cast<char*>(nullptr));
    _exit(122);
  }
  std::string shown;
  char buffer[4096];
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, got);
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
  // The last drawing of the line, then the end of the line.
  const std::size_t last = shown.rfind("\r9 of 9 experiments done  ");
  ASSERT_NE(last, std::string::npos) << shown;
  const std::string end = " per second\033[K\r\n";
  EXPECT_EQ(shown.find(end, last), shown.size() - end.size()) << shown;
  EXPECT_EQ(shown.find("experiment 1 of 9"), std::string::npos) << shown;
  EXPECT_EQ(Occurrences(shown, "\n"), 1) << shown;
}

// The export's numbers are printf's "%.9g" digits: the edges of the REAL range, the zero
// floor, values near powers of ten (where the exponent form starts) and a million bit
// patterns from a fixed generator.
TEST(ExportNumbers, AreTheDigitsOfPrintf) {
  const auto printf9 = [](float value) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
    return std::string(buffer);
  };
  for (const float value :
       {0.0f, -0.0f, 1e-10f, 50.0f, 0.1f, 1e-5f, 9.99999994e-5f, 1e-4f, 123456789.0f, 999999999.0f,
        1e9f, 3.4028235e38f, 1.17549435e-38f, 1.4e-45f, -2.5f, 0.01f}) {
    EXPECT_EQ(dorov::RealText(value), printf9(value)) << value;
  }
  // Halfway cases, where the rounding to even decides: 2097151.875 has ten digits.
  EXPECT_EQ(dorov::RealText(2097151.875f), "2097151.88");
  EXPECT_EQ(dorov::RealText(-2097150.625f), "-2097150.62");
  const auto fromBits = [](std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  };
  const auto expectPrintf = [&](float value) {
    if (!std::isfinite(value)) return dorov::RealText(value) == "null";
    return dorov::RealText(value) == printf9(value);
  };
  std::uint32_t state = 12345u;
  for (int k = 0; k < 1000000; ++k) {
    state = state * 1664525u + 1013904223u;
    ASSERT_TRUE(expectPrintf(fromBits(state))) << std::hexfloat << fromBits(state);
  }
  // Every mantissa of few bits (short binary fractions, where halfway cases lie) at every
  // exponent, and every REAL near each power of ten, where the digits' exponent changes.
  for (std::uint32_t bits = 0; bits < 0x80000000u; bits += 0x400)
    ASSERT_TRUE(expectPrintf(fromBits(bits))) << std::hexfloat << fromBits(bits);
  for (int ten = -12; ten <= 10; ++ten) {
    float value = std::pow(10.0f, static_cast<float>(ten));
    for (int k = 0; k < 2000; ++k) value = std::nextafter(value, 0.0f);
    for (int k = 0; k < 4000; ++k, value = std::nextafter(value, 1e30f))
      ASSERT_TRUE(expectPrintf(value) && expectPrintf(-value)) << std::hexfloat << value;
  }
}

TEST(SnapshotPattern, OnlyOneNumberAndEscapedPercentSignsAreAccepted) {
  struct Case {
    const char* pattern;
    bool accepted;
    const char* nameOfSeven;
  };
  const Case cases[] = {
      {"shot-%d.bmp", true, "shot-7.bmp"},
      {"final.bmp", true, "final.bmp"},
      {"100%%-%d.bmp", true, "100%-7.bmp"},
      {"%d-%d.bmp", false, ""},
      {"%s.bmp", false, ""},
      {"%n%d.bmp", false, ""},
      {"%5d.bmp", false, ""},
      {"end%", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(dorov::CheckSnapshotPattern(c.pattern).ok(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(dorov::SnapshotName(c.pattern, 7), c.nameOfSeven);
    }
  }
}

}  // namespace
