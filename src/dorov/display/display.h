// display: the colour scale of the ethnoses, the field map over the map picture, the city
// panel, the tension plot and the fixed furniture of the experiment screen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dorov/model/quantities.h"
#include "dorov/model/world.h"
#include "fonts/fonts.h"
#include "sgraph/sgraph.h"

namespace dorov {

inline constexpr Real TensionScale = 600.0f;

// Palette index of a shade (0..17, white from 18) of the ethnos's colour family.
std::uint16_t ShadeColour(std::uint16_t shade, std::uint16_t ethnos);
// Paints every cell's leading field over the map, then the city markers and the panel's
// colour boxes. NaN never leads a cell; a pixel whose smoothed value is NaN (an infinite
// field) shows the cell's landscape colour.
void DrawFieldMap(sgraph::Screen& screen, const World& world);
// The instructions the field map is drawn with; every path draws the same pixels.
// DrawFieldMap takes the fastest one the machine has; tests and benchmarks may pick one.
enum class DrawingPath : std::uint8_t { Plain, Avx2 };
bool DrawingPathAvailable(DrawingPath path);
void DrawFieldMap(sgraph::Screen& screen, const World& world, DrawingPath path);
void DrawCityBoxes(sgraph::Screen& screen, const World& world);
void DrawCityPanel(sgraph::Screen& screen, const fonts::BitmapFont& font, const World& world);
// One dot per ethnos at `year`; an ethnos whose tension is NaN gets no dot.
void PlotTension(sgraph::Screen& screen, const World& world, Real year);
// The furniture around the map; sets CityListTop to 1 and draws the city panel.
void DrawExperimentScreen(sgraph::Screen& screen, const fonts::BitmapFont& font, World& world);

}  // namespace dorov
