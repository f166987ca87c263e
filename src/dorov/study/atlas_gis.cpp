// atlas for GIS tools: GeoJSON cells, the table with places, the raster's side files.
#include "dorov/study/atlas_gis.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "base/cp866.h"

namespace dorov {
namespace {

using Json = nlohmann::ordered_json;

// Seven decimals of a degree are about a centimetre.
double Degrees(double value) {
  return std::round(value * 1e7) / 1e7;
}

// Rounds for the GeoJSON properties to the six decimals that the CSV tables also use, so 1/3 is
// written as 0.333333.
double Share(double value) {
  return std::round(value * 1e6) / 1e6;
}

// `lon` moved by a turn when that brings it nearer `from`: a cell's corners on both sides of
// the 180th meridian stay next to each other.
double ContinuousLon(double lon, double from) {
  // With `from` at 179.9, a longitude of -179.9 lies 359.8 away and becomes 180.1. At a difference
  // of exactly 180 the value stays as it is.
  if (lon - from > 180) return lon - 360;
  if (from - lon > 180) return lon + 360;
  return lon;
}

// The cell's corners, counter-clockwise from the top-left, longitudes made continuous from
// the first corner across the 180th meridian, and the ring closed.
Json CellRing(const Georeference& geo, std::uint16_t column, std::uint16_t row) {
  const LonLat corners[] = {geo.Node(column, row), geo.Node(column, row + 1),
                            geo.Node(column + 1, row + 1), geo.Node(column + 1, row)};
  Json ring = Json::array();
  // Five steps over four corners: k % 4 returns to the first corner, because a GeoJSON ring must
  // end with the position it began with.
  for (int k = 0; k <= 4; ++k) {
    const LonLat& at = corners[k % 4];
    ring.push_back(Json::array({Degrees(ContinuousLon(at.lon, corners[0].lon)), Degrees(at.lat)}));
  }
  return ring;
}

// Works byte by byte in one pass, so the ampersands it adds are not escaped again. The bytes of a
// multi-byte UTF-8 character match none of the cases and pass through.
std::string Xml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Ten significant digits without trailing zeros: 1234567.891 stays whole, and 0.5 is written as
// "0.5".
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

}  // namespace

std::vector<std::string> OutcomeNames(const Scenario& scenario) {
  std::vector<std::string> names{"none"};
  // The names become property keys beside these fixed ones in AtlasGeoJson, where an equal key
  // would overwrite a value. An ethnos 3 called "row" is therefore named "row (3)".
  std::set<std::string> taken{"none", "column", "row", "experiments", "most_likely", "city"};
  for (std::uint16_t e = 1; e <= scenario.EthnosCount(); ++e) {
    std::string name = base::Cp866ToUtf8(scenario.Ethnoses[e - 1].Name);
    if (taken.count(name) != 0) name += " (" + std::to_string(e) + ")";
    taken.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

std::string AtlasGeoJson(const AtlasCounts& atlas, const Scenario& scenario,
                         const Georeference& geo) {
  const std::vector<std::string> names = OutcomeNames(scenario);
  std::vector<const GeoCity*> cityOf(atlas.Cells(), nullptr);
  // Cities of the scenario and the georeference are paired by index, so both lists must have the
  // same order. If two share a cell, the later one stays.
  for (std::size_t k = 0; k < scenario.Cities.size() && k < geo.cities.size(); ++k) {
    const City& city = scenario.Cities[k];
    // A column beyond the width would otherwise index a cell of a following row, and a row beyond
    // the height would pass the end of the vector.
    if (city.Column < atlas.gridWidth && city.Row < atlas.gridHeight)
      cityOf[static_cast<std::size_t>(city.Row) * atlas.gridWidth + city.Column] = &geo.cities[k];
  }
  Json features = Json::array();
  for (std::uint16_t row = 0; row < atlas.gridHeight; ++row)
    for (std::uint16_t column = 0; column < atlas.gridWidth; ++column) {
      const std::size_t cell = static_cast<std::size_t>(row) * atlas.gridWidth + column;
      Json properties = Json::object();
      properties["column"] = column;
      properties["row"] = row;
      properties["experiments"] = atlas.experiments;
      // Names are looked up by outcome number, so the atlas must not have more ethnoses than the
      // scenario.
      properties["most_likely"] = names[MostLikelyEthnos(atlas, cell).ethnos];
      properties["city"] = cityOf[cell] ? Json(cityOf[cell]->name) : Json(nullptr);
      for (std::uint16_t outcome = 0; outcome <= atlas.ethnoses; ++outcome)
        properties[names[outcome]] = Share(atlas.Share(cell, outcome));
      features.push_back(Json{
          {"type", "Feature"},
          {"properties", std::move(properties)},
          {"geometry",
           {{"type", "Polygon"}, {"coordinates", Json::array({CellRing(geo, column, row)})}}}});
    }
  Json collection{
      {"type", "FeatureCollection"}, {"name", "atlas"}, {"features", std::move(features)}};
  // The `replace` handler puts U+FFFD in place of bytes that are not valid UTF-8, where the
  // default would throw.
  return collection.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string AtlasCsvWithPlaces(const AtlasCounts& atlas, const Georeference& geo) {
  std::string out = "column,row,ethnos,share,lon,lat\n";
  char line[160];
  for (std::uint16_t row = 0; row < atlas.gridHeight; ++row)
    for (std::uint16_t column = 0; column < atlas.gridWidth; ++column) {
      const std::size_t cell = static_cast<std::size_t>(row) * atlas.gridWidth + column;
      const LonLat corners[] = {geo.Node(column, row), geo.Node(column + 1, row),
                                geo.Node(column, row + 1), geo.Node(column + 1, row + 1)};
      double lon = 0, lat = 0;
      for (const LonLat& at : corners) {
        // The corners are brought to one side of the 180th meridian before averaging. Longitudes
        // 179.8 and -179.6 become 179.8 and 180.4 with mean 180.1; a plain mean would give 0.1,
        // the far side of the Earth.
        lon += ContinuousLon(at.lon, corners[0].lon) / 4;
        lat += at.lat / 4;
      }
      // Brings a mean beyond the meridian back into range: 180.1 becomes -179.9.
      lon = ContinuousLon(lon, 0);
      for (std::uint16_t outcome = 0; outcome <= atlas.ethnoses; ++outcome) {
        std::snprintf(line, sizeof line, "%u,%u,%u,%.6f,%.5f,%.5f\n", column, row, outcome,
                      atlas.Share(cell, outcome), lon, lat);
        out += line;
      }
    }
  return out;
}

std::vector<std::uint8_t> MostLikelyCells(const AtlasCounts& atlas) {
  std::vector<std::uint8_t> cells(atlas.Cells());
  // The pixel value is the outcome number, which is also the position of its name in the
  // categories of CellRasterAuxXml.
  for (std::size_t cell = 0; cell < cells.size(); ++cell)
    cells[cell] = static_cast<std::uint8_t>(MostLikelyEthnos(atlas, cell).ethnos);
  return cells;
}

// The two zeros are the rotation terms, and the height is negative because rows run down while y
// grows upwards. Half a cell leads from the grid's corner to the pixel's centre: origin (1000,
// 2000) with cells of 100 x 50 gives 100, 0, 0, -50, 1050, 1975.
std::string CellWorldFile(const ProjectedGrid& grid) {
  return Number(grid.cellWidth) + "\n0\n0\n" + Number(-grid.cellHeight) + "\n" +
         Number(grid.originX + grid.cellWidth / 2) + "\n" +
         Number(grid.originY - grid.cellHeight / 2) + "\n";
}

std::string CellRasterAuxXml(const ProjectedGrid& grid, const Scenario& scenario) {
  std::string out = "<PAMDataset>\n  <SRS>" + Xml(grid.proj) + "</SRS>\n";
  out += "  <PAMRasterBand band=\"1\">\n    <Description>most likely ethnos</Description>\n";
  out += "    <CategoryNames>\n";
  // GDAL matches categories to pixel values by position from 0, so "none" must come first and the
  // order of OutcomeNames must be kept.
  for (const std::string& name : OutcomeNames(scenario))
    out += "      <Category>" + Xml(name) + "</Category>\n";
  out += "    </CategoryNames>\n  </PAMRasterBand>\n</PAMDataset>\n";
  return out;
}

}  // namespace dorov
