// display: the colour scale of the ethnoses, the field map over the map picture, the city
// panel, the tension plot and the fixed furniture of the experiment screen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dorov/world.h"
#include "fonts/fonts.h"
#include "sgraph/sgraph.h"

namespace dorov {

inline constexpr Real DominanceThreshold = 0.01f;
inline constexpr Real TensionScale = 600.0f;

std::uint16_t ShadeColour(std::uint16_t shade, std::uint16_t ethnos);
std::uint16_t DominantEthnos(const World& world, std::size_t cell);
void DrawFieldMap(sgraph::Screen& screen, const World& world);
void DrawCityBoxes(sgraph::Screen& screen, const World& world);
void DrawCityPanel(sgraph::Screen& screen, const fonts::BitmapFont& font, const World& world);
void PlotTension(sgraph::Screen& screen, const World& world, Real year);
Real Tension(const World& world, std::uint16_t ethnos);  // T of one ethnos now
void DrawExperimentScreen(sgraph::Screen& screen, const fonts::BitmapFont& font, World& world);

}  // namespace dorov
