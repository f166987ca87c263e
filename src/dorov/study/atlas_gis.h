// atlas for GIS tools: the outcome shares of every cell placed on the Earth by the scenario's
// georeference, as GeoJSON polygons in lon/lat, as a table with each cell's centre, and as a
// raster of the most likely ethnos with the world file and projection GDAL reads beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dorov/model/world.h"
#include "dorov/study/atlas.h"
#include "dorov/study/georeference.h"

namespace dorov {

// A FeatureCollection of one Polygon per cell (its four corners, counter-clockwise) with
// the properties "column", "row", "experiments", "most_likely" (an ethnos name or "none"),
// "city" (the original name of the city in the cell, or null) and the share of each
// outcome under "none" and each ethnos's name (a name met before gets " (N)" added, N its
// number). A cell whose corners straddle the 180th meridian keeps its longitudes
// continuous, beyond 180 if need be, so that it stays one small polygon.
std::string AtlasGeoJson(const AtlasCounts& atlas, const Scenario& scenario,
                         const Georeference& geo);

// atlas.csv with the columns lon and lat of each cell's centre (the mean of its corners)
// after those of AtlasCsv.
std::string AtlasCsvWithPlaces(const AtlasCounts& atlas, const Georeference& geo);

// The most likely ethnos of every cell (0: none), row-major.
std::vector<std::uint8_t> MostLikelyCells(const AtlasCounts& atlas);

// The world file of a raster of one pixel per cell: pixel size and the centre of the
// top-left pixel in the projected plane.
std::string CellWorldFile(const ProjectedGrid& grid);
// The GDAL auxiliary file beside such a raster: its coordinate system (the PROJ string)
// and the name of each value ("none" and the ethnoses' names).
std::string CellRasterAuxXml(const ProjectedGrid& grid, const Scenario& scenario);

// The outcome names in UTF-8: "none", then each ethnos's name made unique as above.
std::vector<std::string> OutcomeNames(const Scenario& scenario);

}  // namespace dorov
