// outcome palette: the colours of the outcome maps and report charts, chosen so that readers
// with the common colour-vision deficiencies still tell every ethnos apart, and the colour
// science that checks it (CIELAB, CIEDE2000, simulated deuteranopia).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dorov/display/atlas_pictures.h"
#include "dorov/model/world.h"

namespace dorov {

// Ethnos e (1..10) has colour e - 1; every pair stays apart under deuteranopia, for normal
// vision, and from the light greys of the paled map.
const std::array<Rgb, MaxEthnoses>& EthnosPalette();
Rgb EthnosColour(std::uint16_t ethnos);
// The paper of cells no ethnos held, as the legend's "none" swatch shows it.
inline constexpr Rgb NoneColour{236, 236, 236};

// A sequential, perceptually even ramp (viridis) for one outcome's share, 0..1.
Rgb ShareRampColour(double share);
// A light-to-dark ramp for uncertainty, 0 (certain) .. 1 (every outcome alike).
Rgb UncertaintyRampColour(double uncertainty);

// "#rrggbb".
std::string HexColour(Rgb colour);

struct Lab {
  double L = 0, a = 0, b = 0;
};
Lab RgbToLab(Rgb colour);  // sRGB, D65 white
double DeltaE2000(const Lab& first, const Lab& second);
// How a reader without working green cones sees the colour (Machado et al. 2009, severity 1).
Rgb SimulateDeuteranopia(Rgb colour);

}  // namespace dorov
