// atlas pictures: the outcome maps of a batch drawn over the map picture. Per ethnos, each
// cell is shaded by the share of experiments in which that ethnos dominated it; in the map of
// the most likely ethnos each cell takes that ethnos's screen colour, shaded by its share.
// Both show the cities and a legend with the colour scale and the number of experiments.
#pragma once

#include <cstdint>

#include "dorov/study/atlas.h"
#include "dorov/model/world.h"
#include "fonts/fonts.h"
#include "graphon/graphon.h"
#include "sgraph/sgraph.h"

namespace dorov {

// `map` holds the map picture at (40, 25) and its palette, as the screen shows it before the
// fields are drawn. The picture covers the map and, to its right, the legend.
graphon::RgbImage DrawEthnosAtlas(const sgraph::Screen& map, const fonts::BitmapFont& font,
                                  const Scenario& scenario, const AtlasCounts& atlas,
                                  std::uint16_t ethnos);
graphon::RgbImage DrawMostLikelyAtlas(const sgraph::Screen& map, const fonts::BitmapFont& font,
                                      const Scenario& scenario, const AtlasCounts& atlas);

// The colour of a cell whose share is `share` (0..1) over a backdrop pixel `paper`: the
// paper at 0, the ethnos's colour at 1, linear in between.
struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
Rgb ShareColour(Rgb paper, Rgb ethnosColour, double share);

}  // namespace dorov
