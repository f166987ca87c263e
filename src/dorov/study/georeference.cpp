// georeference: reading and checking the sidecar the scenario maker writes beside a scenario.
#include "dorov/study/georeference.h"

#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/files.h"

namespace dorov {
namespace {

using Json = nlohmann::json;

// A problem found at one member; the whole message is made by the caller.
struct Fault {
  // `where` is the path of the member at fault and `what` reads on from it; ParseGeoreference
  // joins them with a blank, as in "nodes[12] must be [lon, lat] in degrees".
  std::string where, what;
};

// A missing key and a value that is no object both give null, so lookups can be chained before the
// types are checked. A member that is there with the value null gives a non-null pointer. The
// pointer leads into `object` and lasts no longer than it.
const Json* Member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Takes null so that the result of Member can be passed straight in. `out` may already be
// overwritten when the answer is false, so use it only after true.
bool FiniteNumber(const Json* value, double& out) {
  if (value == nullptr || !value->is_number()) return false;
  out = value->get<double>();
  return std::isfinite(out);
}

// [lon, lat] with lon in -180..180 and lat in -90..90.
bool ReadLonLat(const Json& pair, LonLat& out) {
  // The shape must be tested before indexing: a const JSON array does not check the index it is
  // given.
  if (!pair.is_array() || pair.size() != 2) return false;
  return FiniteNumber(&pair[0], out.lon) && FiniteNumber(&pair[1], out.lat) &&
         std::fabs(out.lon) <= 180 && std::fabs(out.lat) <= 90;
}

// The same pair without the limits of degrees, for coordinates in a projected plane or in cells.
bool ReadPoint(const Json& pair, std::array<double, 2>& out) {
  return pair.is_array() && pair.size() == 2 && FiniteNumber(&pair[0], out[0]) &&
         FiniteNumber(&pair[1], out[1]);
}

// Equal ends pass: [10, 10] is a range, [10, 5] is not.
bool ReadRange(const Json* range, double& low, double& high) {
  return range != nullptr && range->is_array() && range->size() == 2 &&
         FiniteNumber(&(*range)[0], low) && FiniteNumber(&(*range)[1], high) && low <= high;
}

// Fills `geo` as it goes, so after a fault `geo` is half filled; ParseGeoreference then drops it.
std::optional<Fault> ReadProjection(const Json& json, Georeference& geo) {
  const Json* projection = Member(json, "projection");
  if (projection == nullptr || !projection->is_object())
    return Fault{"projection", "must be an object"};
  const Json* d3 = Member(*projection, "d3");
  if (d3 == nullptr || !d3->is_string()) return Fault{"projection.d3", "must be a text"};
  geo.d3Projection = d3->get<std::string>();
  // Kept as JSON text whatever its type; without the member the text stays empty.
  if (const Json* parameters = Member(*projection, "parameters"); parameters != nullptr)
    geo.parameters = parameters->dump();
  const Json* proj = Member(*projection, "proj");
  // Without a PROJ string "origin" and "cellSize" are not looked at, and `geo.projected` stays
  // empty.
  if (proj == nullptr || proj->is_null()) return std::nullopt;
  if (!proj->is_string()) return Fault{"projection.proj", "must be a text or null"};
  // Filled aside and moved into `geo` last, so that `geo.projected` is set only when all its parts
  // passed.
  ProjectedGrid grid;
  grid.proj = proj->get<std::string>();
  const Json* origin = Member(*projection, "origin");
  const Json* size = Member(*projection, "cellSize");
  std::array<double, 2> at{}, cell{};
  if (origin == nullptr || !ReadPoint(*origin, at))
    return Fault{"projection.origin", "must be [x, y] with a PROJ string"};
  // Both sizes are positive although rows run downward, because the node formula subtracts the
  // height: with origin [1000, 5000] and cells [10, 20], node (2, 3) lies at (1020, 4940).
  if (size == nullptr || !ReadPoint(*size, cell) || !(cell[0] > 0) || !(cell[1] > 0))
    return Fault{"projection.cellSize", "must be [width, height] above 0 with a PROJ string"};
  grid.originX = at[0];
  grid.originY = at[1];
  grid.cellWidth = cell[0];
  grid.cellHeight = cell[1];
  geo.projected = std::move(grid);
  return std::nullopt;
}

std::optional<Fault> ReadGrid(const Json& json, Georeference& geo) {
  const Json* grid = Member(json, "grid");
  const Json* columns = grid ? Member(*grid, "columns") : nullptr;
  const Json* rows = grid ? Member(*grid, "rows") : nullptr;
  // The limits are tested in 64 bits before the value is narrowed to 16; otherwise 65537 would
  // pass as 1. Negative numbers and fractions are no unsigned JSON numbers and fail too.
  const auto count = [](const Json* value) {
    return value != nullptr && value->is_number_unsigned() && value->get<std::uint64_t>() >= 1 &&
           value->get<std::uint64_t>() < 65535;
  };
  if (!count(columns) || !count(rows))
    return Fault{"grid", "must give \"columns\" and \"rows\", whole numbers from 1 to 65534"};
  geo.columns = columns->get<std::uint16_t>();
  geo.rows = rows->get<std::uint16_t>();
  const Json* nodes = Member(json, "nodes");
  // The 1 is a size_t so that the product is not computed in int, which 65535 x 65535 would
  // overflow. A grid of 100 x 50 cells needs 101 x 51 = 5151 corners.
  const std::size_t expected = (geo.columns + std::size_t{1}) * (geo.rows + std::size_t{1});
  // The exact count matters beyond this function: Georeference::Node indexes `nodes` without a
  // check of its own.
  if (nodes == nullptr || !nodes->is_array() || nodes->size() != expected)
    return Fault{"nodes",
                 "must list " + std::to_string(expected) + " corners, (columns + 1) x (rows + 1)"};
  geo.nodes.resize(expected);
  // The file's order is kept, row by row: with 100 columns, entry 205 = 2 * 101 + 3 is the corner
  // at column 3, row 2.
  for (std::size_t k = 0; k < expected; ++k)
    if (!ReadLonLat((*nodes)[k], geo.nodes[k]))
      return Fault{"nodes[" + std::to_string(k) + "]", "must be [lon, lat] in degrees"};
  return std::nullopt;
}

std::optional<Fault> ReadScale(const Json& json, Georeference& geo) {
  const Json* extent = Member(json, "extent");
  if (extent == nullptr ||
      !ReadRange(Member(*extent, "lon"), geo.extentMin.lon, geo.extentMax.lon) ||
      !ReadRange(Member(*extent, "lat"), geo.extentMin.lat, geo.extentMax.lat))
    return Fault{"extent", "must give \"lon\" and \"lat\" as [min, max]"};
  const Json* km = Member(json, "kmPerCell");
  // A "kmPerCell" that is no object fails here as well, since Member gives null for it and
  // FiniteNumber refuses null.
  if (km == nullptr || !FiniteNumber(Member(*km, "x"), geo.kmPerCellX) ||
      !FiniteNumber(Member(*km, "y"), geo.kmPerCellY) || !(geo.kmPerCellX > 0) ||
      !(geo.kmPerCellY > 0))
    return Fault{"kmPerCell", "must give \"x\" and \"y\", kilometres above 0"};
  return std::nullopt;
}

std::optional<Fault> ReadGraticule(const Json& json, Georeference& geo) {
  const Json* lines = Member(json, "graticule");
  // The graticule may be left out, which leaves the list empty; a member that is there must be a
  // list, so null is refused.
  if (lines == nullptr) return std::nullopt;
  if (!lines->is_array()) return Fault{"graticule", "must be a list"};
  for (std::size_t k = 0; k < lines->size(); ++k) {
    const Json& line = (*lines)[k];
    const std::string where = "graticule[" + std::to_string(k) + "]";
    GraticuleLine out;
    const Json* lon = Member(line, "lon");
    const Json* lat = Member(line, "lat");
    out.isMeridian = lon != nullptr;
    // The two null tests are equal when both keys or neither are given. Past them exactly one key
    // is there, and `isMeridian` tells which one to read.
    if ((lon == nullptr) == (lat == nullptr) ||
        !FiniteNumber(out.isMeridian ? lon : lat, out.value))
      return Fault{where, "must give one of \"lon\" and \"lat\""};
    const Json* points = Member(line, "points");
    if (points == nullptr || !points->is_array()) return Fault{where + ".points", "must be a list"};
    out.points.resize(points->size());
    // Points need only be finite: they may lie outside the grid, and an empty list passes.
    for (std::size_t p = 0; p < points->size(); ++p)
      if (!ReadPoint((*points)[p], out.points[p]))
        return Fault{where + ".points[" + std::to_string(p) + "]", "must be [x, y]"};
    geo.graticule.push_back(std::move(out));
  }
  return std::nullopt;
}

// Cities are appended in file order, which has to be the scenario's order, since nothing here
// sorts or matches them by name.
std::optional<Fault> ReadCities(const Json& json, Georeference& geo) {
  const Json* cities = Member(json, "cities");
  if (cities == nullptr || !cities->is_array()) return Fault{"cities", "must be a list"};
  for (std::size_t k = 0; k < cities->size(); ++k) {
    const Json& city = (*cities)[k];
    GeoCity out;
    const Json* name = Member(city, "name");
    // The limits come last in the chain, so they see only coordinates that were really read.
    if (name == nullptr || !name->is_string() || !FiniteNumber(Member(city, "lon"), out.lon) ||
        !FiniteNumber(Member(city, "lat"), out.lat) || std::fabs(out.lon) > 180 ||
        std::fabs(out.lat) > 90)
      return Fault{"cities[" + std::to_string(k) + "]",
                   "must give \"name\", \"lon\" and \"lat\" in degrees"};
    out.name = name->get<std::string>();
    if (const Json* moved = Member(city, "movedFrom"); moved != nullptr) {
      // Unlike the grid's counts, 0 is allowed, being the first column or row. The limit again
      // comes before the narrowing to 16 bits.
      const auto cell = [](const Json& v) {
        return v.is_number_unsigned() && v.get<std::uint64_t>() < 65535;
      };
      if (!moved->is_array() || moved->size() != 2 || !cell((*moved)[0]) || !cell((*moved)[1]))
        return Fault{"cities[" + std::to_string(k) + "].movedFrom", "must be [column, row]"};
      out.movedFrom = {(*moved)[0].get<std::uint16_t>(), (*moved)[1].get<std::uint16_t>()};
    }
    geo.cities.push_back(std::move(out));
  }
  return std::nullopt;
}

}  // namespace

// The ending is compared without regard to case and the rest keeps its own: "Map.TER" gives
// "Map.geo.json", "map.txt" gives "map.txt.geo.json".
std::string GeoreferenceNameFor(const std::string& scenarioFile) {
  constexpr std::string_view Extension = ".ter";
  std::string stem = scenarioFile;
  // Strictly longer, so a name that is nothing but ".ter" keeps it instead of losing its whole
  // stem.
  if (stem.size() > Extension.size()) {
    std::string tail = stem.substr(stem.size() - Extension.size());
    // The detour through unsigned char is needed because tolower is undefined for negative values,
    // which bytes of UTF-8 names can be where char is signed.
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == Extension) stem.resize(stem.size() - Extension.size());
  }
  return stem + ".geo.json";
}

base::Result<Georeference> ParseGeoreference(std::string_view text, const std::string& name) {
  const auto refuse = [&name](const std::string& why) {
    return base::Problem{"dorov: the georeference " + name + " cannot be read: " + why};
  };
  // The last argument turns exceptions off: malformed text comes back as a discarded value, tested
  // next.
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return refuse("it is no JSON object");
  const Json* format = Member(json, "format");
  // A value of another type compares unequal to the text, so no separate type check is needed; the
  // same goes for "version".
  if (format == nullptr || *format != "dorov-georeference")
    return refuse("\"format\" is not \"dorov-georeference\"");
  const Json* version = Member(json, "version");
  if (version == nullptr || *version != 1) return refuse("only version 1 is known");
  Georeference geo;
  // Informative only: a missing name or one that is no text is passed over, not refused.
  if (const Json* scenario = Member(json, "scenario"); scenario != nullptr && scenario->is_string())
    geo.scenario = scenario->get<std::string>();
  // The readers share one signature and do not rely on each other's results; their order only
  // decides which fault is reported, as the first one ends the reading.
  for (auto* read : {ReadProjection, ReadGrid, ReadScale, ReadGraticule, ReadCities})
    if (const std::optional<Fault> fault = read(json, geo))
      return refuse(fault->where + " " + fault->what);
  return geo;
}

// Compares grid size and number of cities only; names and positions do not enter into it.
base::Status MatchGeoreference(const Georeference& geo, const Scenario& scenario,
                               const std::string& name) {
  const auto refuse = [&name](const std::string& why) {
    return base::Problem{"dorov: the georeference " + name +
                         " does not belong to the scenario: " + why};
  };
  if (geo.columns != scenario.GridWidth || geo.rows != scenario.GridHeight)
    return refuse("its grid is " + std::to_string(geo.columns) + " x " + std::to_string(geo.rows) +
                  " cells, the scenario's " + std::to_string(scenario.GridWidth) + " x " +
                  std::to_string(scenario.GridHeight));
  if (geo.cities.size() != scenario.Cities.size())
    return refuse("it lists " + std::to_string(geo.cities.size()) + " cities, the scenario " +
                  std::to_string(scenario.Cities.size()));
  return {};
}

base::Result<std::optional<Georeference>> ReadGeoreferenceFor(const std::string& scenarioFile,
                                                              const Scenario& scenario) {
  const std::string name = GeoreferenceNameFor(scenarioFile);
  const base::Result<std::optional<std::string>> text =
      base::ReadFileIfPresent(name, GeoreferenceSizeLimit);
  if (!text) return text.problem();
  // No file is a success with an empty optional, kept apart from a file that could not be read,
  // which returned a problem above.
  if (!*text) return std::optional<Georeference>{};
  base::Result<Georeference> geo = ParseGeoreference(**text, name);
  if (!geo) return geo.problem();
  if (base::Status matched = MatchGeoreference(*geo, scenario, name); !matched)
    return matched.problem();
  return std::optional<Georeference>{std::move(*geo)};
}

}  // namespace dorov
