// display: the colour scale of the ethnoses, the field map over the map picture, the city
// panel, the tension plot and the fixed furniture of the experiment screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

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
// The panel's colour boxes of the cities shown, in the colours of their holders now.
void DrawCityBoxes(sgraph::Screen& screen, const World& world);

// What painting one cell's block of the field map takes.
struct FieldBlock {
  Real best = 0;                     // the leader's field in the cell
  std::array<Real, 4> neighbours{};  // its field left, above, below and right of the cell
  std::uint8_t family = 0;           // colour family 1..6, less one
  std::uint8_t landscape = 0;        // flat colour of the cell's landscape
  int x0 = 0, y0 = 0;                // top-left pixel of the block
};
// Where only the screen at an experiment's end is seen, the cells of its field maps can be
// painted once: per cell, what the last redraw that painted it saw, and which redraw that
// was. Blocks that overlap (cells under 5 pixels) are painted in the order the redraws
// would have painted them, so the last paint of every pixel is the same.
struct HeldFieldMap {
  // Per cell: the leader's field in the cell and left, above, below and right of it.
  std::vector<Real> best, left, above, below, right;
  std::vector<std::int32_t> ethnos;   // per cell: whose colour family (leader, + 3 contested)
  std::vector<std::uint32_t> redraw;  // per cell: the redraw that last painted it, 0: none
  std::uint32_t redraws = 0;          // held so far
};
// A redraw's cells kept in `held` instead of painted; with DrawCityBoxes (or DrawCityMarks)
// on the screen it stands for DrawFieldMap as long as nothing else is drawn over the cells before
// PaintHeldFieldMap (the screen's other parts lie above the map or right of MapRight, which
// the cells never reach).
void HoldFieldMapCells(const World& world, HeldFieldMap& held);
void HoldFieldMapCells(const World& world, HeldFieldMap& held, DrawingPath path);
// The city markers and the panel's colour boxes, as DrawFieldMap draws them after the cells.
void DrawCityMarks(sgraph::Screen& screen, const World& world);
// The held blocks painted and the city markers over them again: the screen as if every
// redraw since `held` was empty had been drawn with DrawFieldMap.
void PaintHeldFieldMap(sgraph::Screen& screen, const World& world, const HeldFieldMap& held);
void PaintHeldFieldMap(sgraph::Screen& screen, const World& world, const HeldFieldMap& held,
                       DrawingPath path);
void DrawCityPanel(sgraph::Screen& screen, const fonts::BitmapFont& font, const World& world);
// One dot per ethnos at `year`; an ethnos whose tension is NaN gets no dot.
void PlotTension(sgraph::Screen& screen, const World& world, Real year);
// The same with the tensions Tensions gave for the fields now, made once for every screen,
// or those PlottedTensions gave.
void PlotTension(sgraph::Screen& screen, const World& world, Real year,
                 const std::array<Real, MaxEthnoses + 1>& tensions);
// Tensions that put every dot where Tensions' put it, for a plot that shows nothing else of
// them: mostly found from TensionBounds, and exactly where those leave the dot's row open.
void PlottedTensions(const World& world, std::array<Real, MaxEthnoses + 1>& tensions);
// The furniture around the map; sets CityListTop to 1 and draws the city panel.
void DrawExperimentScreen(sgraph::Screen& screen, const fonts::BitmapFont& font, World& world);

}  // namespace dorov
