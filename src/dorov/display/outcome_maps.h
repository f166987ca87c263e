// outcome maps: the publication maps of a batch or study as vector pictures: the most likely
// holder of every cell, one ethnos's share, the uncertainty of the outcome, or each city's
// most likely holder, over the paled map, with a title, a legend that names "none", cities
// whose labels never overlap, and a graticule and scale bar when the map's frame is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dorov/display/atlas_pictures.h"
#include "dorov/model/world.h"
#include "dorov/study/atlas.h"
#include "dorov/study/georeference.h"
#include "fonts/fonts.h"
#include "graphon/graphon.h"
#include "sgraph/sgraph.h"

namespace dorov {

// Where the grid lies on the Earth, when the scenario maker said so.
struct MapFrame {
  std::vector<GraticuleLine> graticule;  // in cell units
  std::optional<double> kmPerCellX;
};
MapFrame FrameOf(const Georeference& georeference);
// "10°E", "50°N", "0°".
std::string GraticuleLabel(const GraticuleLine& line);

struct MapCity {
  std::string name;     // UTF-8
  double x = 0, y = 0;  // centre of its cell, in map units (picture pixels)
  Rgb fill{255, 255, 255};
};

struct LegendSwatch {
  Rgb colour;
  std::string text;
};

struct LegendRamp {
  std::vector<Rgb> stops;  // left to right, evenly spaced
  std::string caption, low, high;
};

// Everything a map shows, in map units: one unit is a pixel of the map picture.
struct MapDrawing {
  std::string id;  // names the picture's gradients and clips, unique within a page
  std::string title, subtitle;
  std::uint16_t columns = 0, rows = 0;
  double cellWidth = 1, cellHeight = 1;
  std::vector<Rgb> cells;  // the colour each cell is painted, row-major
  std::vector<MapCity> cities;
  std::string legendTitle;
  std::vector<LegendSwatch> swatches;
  std::optional<LegendRamp> ramp;
  std::string note;
  MapFrame frame;
};

// What every map of one scenario shares.
struct MapSetting {
  const Scenario* scenario = nullptr;
  std::vector<Rgb> backdrop;  // per cell: the paled map picture
  std::string subtitle;       // provenance: scenario, experiments, seed, values set
  MapFrame frame;
};

// Per cell the paled colour the map picture shows most in it.
std::vector<Rgb> BackdropFromPicture(const sgraph::Screen& map, const Scenario& scenario);
// Light grey everywhere, for a map without its picture.
std::vector<Rgb> PlainBackdrop(const Scenario& scenario);

// The outcome distribution's entropy over its own maximum, 0 (always the same outcome) to 1
// (every outcome as often as the others).
double OutcomeUncertainty(const AtlasCounts& atlas, std::size_t cell);

MapDrawing MostLikelyMap(const MapSetting& setting, const AtlasCounts& atlas);
MapDrawing EthnosShareMap(const MapSetting& setting, const AtlasCounts& atlas,
                          std::uint16_t ethnos);
MapDrawing UncertaintyMap(const MapSetting& setting, const AtlasCounts& atlas);
// Cities coloured by their most likely holder (0 for none) and its share.
struct CityHolder {
  std::uint16_t ethnos = 0;
  double share = 0;
};
MapDrawing CityHoldersMap(const MapSetting& setting, const std::vector<CityHolder>& holders);

// Label boxes of the cities, in map units, and where a leader line starts when the label
// had to move away from its marker.
struct PlacedLabel {
  double left = 0, top = 0, width = 0, height = 0;
  bool leader = false;
};
inline constexpr double LabelFontSize = 7.0;
// The width a label takes in the report's sans-serif faces, rounded up.
double LabelWidth(const std::string& utf8, double fontSize);
std::vector<PlacedLabel> PlaceCityLabels(const MapDrawing& drawing);

std::string MapSvg(const MapDrawing& drawing);
// The same picture in pixels, `scale` pixels a map unit (2 for slides), texts in the raster
// font.
graphon::RgbImage MapPng(const MapDrawing& drawing, const fonts::BitmapFont& font, int scale);

// Text for XML and HTML content and attribute values.
std::string XmlEscape(const std::string& text);

}  // namespace dorov
