// maps: the cell grid's per-cell arrays, the communication map and the landscape map with
// its legend, both read back from the pictures on the surface, and the map frame.
#pragma once

#include <cstdint>

#include "dorov/model/world.h"
#include "fonts/fonts.h"
#include "sgraph/sgraph.h"

namespace dorov {

void AllocateGrids(World& world);
void ReleaseGrids(World& world);
std::uint16_t CommunicationClassOfCell(const sgraph::Screen& screen, const Scenario& scenario,
                                       std::uint16_t i, std::uint16_t j);
void BuildCommunicationMap(sgraph::Screen& screen, const fonts::BitmapFont& font, World& world);
void DrawLandscapeLegend(sgraph::Screen& screen, const fonts::BitmapFont& font, World& world);
std::uint16_t LandscapeOfCell(const sgraph::Screen& screen, const Scenario& scenario,
                              std::uint16_t i, std::uint16_t j);
void BuildLandscapeMap(sgraph::Screen& screen, const fonts::BitmapFont& font, World& world);
void DrawMapFrame(sgraph::Screen& screen, const Scenario& scenario, std::uint16_t colour);

}  // namespace dorov
