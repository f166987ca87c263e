// designs: where a study samples its parameter space: the points of a full factorial grid,
// a Latin hypercube, a Saltelli scheme on a Sobol sequence, Morris trajectories, or a file
// of points, each as coordinates in the unit cube that the study file maps to values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace dorov {

enum class DesignKind { Grid, Lhs, Sobol, Morris, Csv };

// The design's name as a study file writes it ("grid", "lhs", "sobol", "morris", "csv").
const char* DesignKindName(DesignKind kind);

// What a design needs; the study file fills it.
struct DesignInputs {
  DesignKind kind = DesignKind::Sobol;
  std::vector<std::string> parameters;  // names in the study file's order; their count is k
  std::int64_t points = 0;              // lhs: points; sobol: base rows N; morris: trajectories
  int levels = 4;                       // morris: the number p of grid levels per coordinate (even)
  std::uint64_t seed = 0;               // the study seed (lhs, morris)
  std::vector<int> gridLevels;          // grid: the number of levels of each parameter
  std::string csvText;                  // csv: the file's text
  std::string csvName;                  // csv: the file's name, for messages
};

// One point of a design.
//   unit: coordinates in [0, 1], one per parameter. Grid level i of n is i / (n - 1) (0 for
//     n = 1), which a levels parameter reads back as level i and a range parameter as the
//     i-th of n evenly spaced values from low to high. Empty for csv points.
//   values: csv only, the values as the file gives them, per parameter.
//   role: "A", "B", "AB1".."ABk" (sobol; base = the base row, 0-based), "M0".."Mk" (morris;
//     base = the trajectory, 0-based, Mj its j-th point), "point" (grid, lhs, csv; base =
//     the point's index, 0-based).
struct DesignPoint {
  std::vector<double> unit;
  std::vector<double> values;
  std::string role;
  std::int64_t base = 0;
};

// No design grows past this many points: a study that large is a mistake in its file.
inline constexpr std::int64_t MaxDesignPoints = 10'000'000;

// The points of the design, in a fixed order: grid with the last parameter varying fastest;
// lhs by point; sobol by base row, each row as A, B, AB1..ABk; morris by trajectory. The same
// inputs gives the same points on every machine.
base::Result<std::vector<DesignPoint>> MakeDesign(const DesignInputs& inputs);

// The unit step of a Morris design of p levels: p / (2 (p - 1)).
double MorrisDelta(int levels);

}  // namespace dorov
