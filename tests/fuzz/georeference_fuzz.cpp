// The georeference sidecar on any text: an accepted sidecar has every corner of its grid in
// degrees, an ordered extent and cities in range; the atlas made with it is JSON holding one
// closed polygon per cell, and its table one line per cell and outcome.
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "dorov/study/atlas_gis.h"
#include "dorov/study/georeference.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorov;
  const base::Result<Georeference> geo = ParseGeoreference(FuzzBytes(data, size), "f.geo.json");
  if (!geo) {
    FUZZ_CHECK(geo.problem().message.find("f.geo.json") != std::string::npos,
               "a refusal names the file");
    return 0;
  }
  FUZZ_CHECK(geo->nodes.size() == (geo->columns + 1u) * (geo->rows + 1u), "every corner");
  for (const LonLat& node : geo->nodes)
    FUZZ_CHECK(std::fabs(node.lon) <= 180 && std::fabs(node.lat) <= 90, "corners in degrees");
  FUZZ_CHECK(geo->extentMin.lon <= geo->extentMax.lon && geo->extentMin.lat <= geo->extentMax.lat,
             "an ordered extent");
  for (const GeoCity& city : geo->cities)
    FUZZ_CHECK(std::fabs(city.lon) <= 180 && std::fabs(city.lat) <= 90, "cities in degrees");
  if (geo->projected)
    FUZZ_CHECK(geo->projected->cellWidth > 0 && geo->projected->cellHeight > 0, "cells of a size");

  Scenario scenario;
  scenario.GridWidth = geo->columns;
  scenario.GridHeight = geo->rows;
  scenario.Ethnoses = {{"A"}, {"A"}};
  for (std::size_t k = 0; k < geo->cities.size() && k < 3; ++k)
    scenario.Cities.push_back({"C", 0, static_cast<std::uint16_t>(k)});
  AtlasCounts atlas = EmptyAtlas(scenario);
  const nlohmann::json json =
      nlohmann::json::parse(AtlasGeoJson(atlas, scenario, *geo), nullptr, false);
  FUZZ_CHECK(!json.is_discarded(), "the atlas is JSON");
  const auto& features = json.at("features");
  FUZZ_CHECK(features.size() == atlas.Cells(), "one feature per cell");
  for (const auto& feature : features) {
    const auto& ring = feature.at("geometry").at("coordinates").at(0);
    FUZZ_CHECK(ring.size() == 5 && ring.front() == ring.back(), "a closed ring of four corners");
  }
  const std::string csv = AtlasCsvWithPlaces(atlas, *geo);
  std::size_t lines = 0;
  for (const char c : csv) lines += c == '\n';
  FUZZ_CHECK(lines == 1 + atlas.Cells() * 3, "a line per cell and outcome");
  return 0;
}
