// study_file: the TOML file that describes a study: the scenario, the seed, the parameters
// and their ranges or levels, the design and the replications; and how a point of the
// design's unit cube becomes the scenario values an experiment runs with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dorov/model/overrides.h"
#include "dorov/study/designs.h"

namespace dorov {

struct StudyParameter {
  std::string name;          // a --set name
  ScenarioOverride setting;  // the name parsed, with an empty value
  bool isRange = true;       // range = [low, high]; else levels = [...]
  double low = 0, high = 0;
  bool logScale = false;
  std::vector<double> levels;
  bool integer = false;      // values rounded to the nearest integer
  int steps = 0;             // a range's number of values in a grid design; 0: not given
  bool hexadecimal = false;  // written in hexadecimal, as the scenario writes a mask
  int line = 0;
};

struct Replications {
  bool adaptive = false;  // until_half_width; else per_point
  int perPoint = 0;
  double halfWidth = 0;
  int atLeast = 0, atMost = 0;
};

// No point runs more replications than this.
inline constexpr int MaxReplications = 1'000'000;

struct StudyFile {
  std::string fileName;  // as given
  std::string text;      // the file's text as read
  std::string scenario;  // as written in the file
  std::uint64_t seed = 0;
  DesignKind design = DesignKind::Sobol;
  std::int64_t points = 0;
  int levels = 4;          // morris
  std::string designFile;  // csv: as written
  Replications replications;
  std::vector<StudyParameter> parameters;
  std::vector<double> recordYears;  // sorted, without repeats
};

// Reads a study file's text. Every problem names the file, the line and the key.
base::Result<StudyFile> ParseStudyFile(std::string_view text, const std::string& fileName);
base::Result<StudyFile> ReadStudyFile(const std::string& fileName);

// A name the file gives (the scenario, the design's csv file) relative to the study
// file's directory, unless it is absolute.
std::string BesideStudyFile(const StudyFile& study, const std::string& name);

// The design's inputs; a csv design's file is read here.
base::Result<DesignInputs> StudyDesignInputs(const StudyFile& study);

// The value a parameter takes at unit coordinate `unit`, as the scenario reader will hold
// it (rounded to an integer or to single precision).
double ParameterValue(const StudyParameter& parameter, double unit);
// A value as --set writes it, so that the reader reads back exactly `value`.
std::string ParameterText(const StudyParameter& parameter, double value);

// The values of every parameter at a design point, in the file's order.
std::vector<double> PointValues(const StudyFile& study, const DesignPoint& point);
std::vector<ScenarioOverride> PointOverrides(const StudyFile& study,
                                             const std::vector<double>& values);

// What differs between the study a run started with and `now`, in words ("seed 1, now 2");
// nullopt when both run the same experiments (comments and spacing may differ).
std::optional<std::string> StudyDifference(const StudyFile& started, const StudyFile& now);

}  // namespace dorov
