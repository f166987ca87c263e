// georeference: where a scenario's grid lies on the Earth, read from the NAME.geo.json file
// the scenario maker writes beside NAME.ter (UTF-8 JSON, "format": "dorov-georeference").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dorov/model/world.h"

namespace dorov {

struct LonLat {
  double lon = 0, lat = 0;
};

// A meridian (`isMeridian`, at longitude `value`) or a parallel (latitude `value`) as a
// polyline in cell units from the grid's top-left corner: x to the right, y downward.
struct GraticuleLine {
  bool isMeridian = false;
  double value = 0;
  std::vector<std::array<double, 2>> points;
};

struct GeoCity {
  std::string name;  // the original UTF-8 name
  double lon = 0, lat = 0;
  // The cell the city lies in when the scenario moved it off the sea to a land cell.
  std::optional<std::array<std::uint16_t, 2>> movedFrom;
};

// The projected plane of `proj`: node (c, r) lies at (originX + c * cellWidth,
// originY - r * cellHeight) in its units.
struct ProjectedGrid {
  std::string proj;  // a PROJ string
  double originX = 0, originY = 0;
  double cellWidth = 0, cellHeight = 0;
};

struct Georeference {
  std::string scenario;                    // the scenario file's name, as the maker wrote it
  std::string d3Projection;                // the d3-geo projection's name
  std::string parameters;                  // its parameters as JSON text
  std::optional<ProjectedGrid> projected;  // absent when PROJ has no equal projection
  std::uint16_t columns = 0, rows = 0;
  std::vector<LonLat> nodes;  // (columns + 1) * (rows + 1) cell corners, row by row
  LonLat extentMin, extentMax;
  double kmPerCellX = 0, kmPerCellY = 0;  // at the map's centre
  std::vector<GraticuleLine> graticule;
  std::vector<GeoCity> cities;  // in scenario order

  // The top-left corner of cell (column, row); (columns, rows) is the grid's last corner.
  const LonLat& Node(std::uint16_t column, std::uint16_t row) const {
    return nodes[static_cast<std::size_t>(row) * (columns + 1u) + column];
  }
};

// The largest sidecar read: far above the 16,383 cells a scenario may have.
inline constexpr std::uint64_t GeoreferenceSizeLimit = 32u << 20;

// NAME.ter -> NAME.geo.json (a name without ".ter" gets ".geo.json" added).
std::string GeoreferenceNameFor(const std::string& scenarioFile);

// Checks the text whole; a problem names `name` and the member at fault.
base::Result<Georeference> ParseGeoreference(std::string_view text, const std::string& name);

// The sidecar of the scenario file `scenarioFile`, nullopt when there is none; a sidecar that
// is there but unreadable, damaged or of another grid or city list than `scenario` is a
// problem.
base::Result<std::optional<Georeference>> ReadGeoreferenceFor(const std::string& scenarioFile,
                                                              const Scenario& scenario);

// A problem when the sidecar does not describe `scenario`'s grid and cities.
base::Status MatchGeoreference(const Georeference& geo, const Scenario& scenario,
                               const std::string& name);

}  // namespace dorov
