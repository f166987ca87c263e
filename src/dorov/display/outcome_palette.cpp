// The colour science is done in doubles in linear light; palettes are fixed tables.
#include "dorov/display/outcome_palette.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace dorov {
namespace {

// Okabe & Ito's and Tol's colour-blind-safe colours, ordered so that the first ones (the
// few ethnoses of most scenarios) lie furthest apart.
constexpr std::array<Rgb, MaxEthnoses> Palette{{
    {0x56, 0xB4, 0xE9},  // sky blue
    {0xF0, 0xE4, 0x42},  // yellow
    {0x00, 0x72, 0xB2},  // blue
    {0x88, 0x22, 0x55},  // wine
    {0x99, 0x99, 0x33},  // olive
    {0x7F, 0x3B, 0x08},  // brown
    {0x00, 0x9E, 0x73},  // bluish green
    {0x33, 0x22, 0x88},  // indigo
    {0xB6, 0xDB, 0xFF},  // pale blue
    {0xCC, 0x79, 0xA7},  // reddish purple
}};

// Viridis at nine even stops.
constexpr std::array<Rgb, 9> Viridis{{{68, 1, 84},
                                      {71, 44, 122},
                                      {59, 81, 139},
                                      {44, 113, 142},
                                      {33, 144, 141},
                                      {39, 173, 129},
                                      {92, 200, 99},
                                      {170, 220, 50},
                                      {253, 231, 37}}};

// Near white to deep purple.
constexpr std::array<Rgb, 5> Uncertainty{
    {{252, 251, 253}, {218, 218, 235}, {158, 154, 200}, {106, 81, 163}, {63, 0, 125}}};

// Blends the two stops either side of a position in 0..1, on the stored component values and not
// in linear light. With the nine Viridis stops, 0.3 gives t = 2.4, so low = 2 and f = 0.4, and the
// result is {53, 94, 140}.
template <std::size_t N>
Rgb Interpolate(const std::array<Rgb, N>& stops, double at) {
  // NaN is caught first because clamp would pass it through and the cast to an index below would
  // then be undefined; it takes the first stop's colour.
  const double t = std::isnan(at) ? 0.0 : std::clamp(at, 0.0, 1.0) * (N - 1);
  // Capping at N - 2 keeps low + 1 inside the table: at 1.0 the last pair is used with f = 1,
  // which yields the last stop exactly.
  const std::size_t low = std::min<std::size_t>(static_cast<std::size_t>(t), N - 2);
  const double f = t - static_cast<double>(low);
  const auto mix = [f](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * f));
  };
  return {mix(stops[low].r, stops[low + 1].r), mix(stops[low].g, stops[low + 1].g),
          mix(stops[low].b, stops[low + 1].b)};
}

double ToLinear(std::uint8_t component) {
  const double c = component / 255.0;
  // The linear branch serves components 0 to 10, since 10 / 255 is about 0.039 and 11 / 255 about
  // 0.043.
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

std::uint8_t FromLinear(double value) {
  // Matrix results can leave 0..1, and without the clamp the cast to eight bits could not hold
  // them.
  const double v = std::clamp(value, 0.0, 1.0);
  const double c = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(255.0 * c));
}

double Radians(double degrees) {
  return degrees * std::numbers::pi / 180.0;
}

// Takes b before a, as atan2 does. Negative angles are raised by 360, so b = -1, a = 0 gives 270;
// a grey has no hue and gets 0, which DeltaE2000 relies on.
double HueDegrees(double b, double a) {
  if (a == 0 && b == 0) return 0;
  const double h = std::atan2(b, a) * 180.0 / std::numbers::pi;
  return h < 0 ? h + 360.0 : h;
}

}  // namespace

const std::array<Rgb, MaxEthnoses>& EthnosPalette() {
  return Palette;
}

Rgb EthnosColour(std::uint16_t ethnos) {
  // Must precede the lookup: for ethnos 0 the unsigned subtraction below would wrap to a huge
  // index.
  if (ethnos == 0 || ethnos > MaxEthnoses) return NoneColour;
  return Palette[ethnos - 1u];
}

Rgb ShareRampColour(double share) {
  return Interpolate(Viridis, share);
}

Rgb UncertaintyRampColour(double uncertainty) {
  return Interpolate(Uncertainty, uncertainty);
}

std::string HexColour(Rgb colour) {
  // Seven characters and the terminating null; a component never needs more than two hex digits.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
  return text;
}

Lab RgbToLab(Rgb colour) {
  const double r = ToLinear(colour.r), g = ToLinear(colour.g), b = ToLinear(colour.b);
  // Dividing by the white point, here and for z, brings white to 1 on all three axes, hence L near
  // 100 with a and b near 0.
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
  const auto f = [](double t) {
    // The two branches meet at the threshold, where both give 6/29; black takes the linear one,
    // 16/116, which makes L = 0.
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
  };
  const double fx = f(x), fy = f(y), fz = f(z);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Sharma, Wu and Dalal's formulation, parametric factors 1.
double DeltaE2000(const Lab& first, const Lab& second) {
  const double c1 = std::hypot(first.a, first.b), c2 = std::hypot(second.a, second.b);
  const double cMean7 = std::pow((c1 + c2) / 2.0, 7.0);
  // Stretches the a axis for weak colours: g is 0.5 for two greys and falls towards 0 as the mean
  // chroma grows.
  const double g = 0.5 * (1.0 - std::sqrt(cMean7 / (cMean7 + std::pow(25.0, 7.0))));
  const double a1 = (1.0 + g) * first.a, a2 = (1.0 + g) * second.a;
  const double c1p = std::hypot(a1, first.b), c2p = std::hypot(a2, second.b);
  const double h1p = HueDegrees(first.b, a1), h2p = HueDegrees(second.b, a2);
  const double dL = second.L - first.L, dC = c2p - c1p;
  double dh = 0;
  // With a grey in the pair the hue difference means nothing, so dh stays 0. Otherwise it takes
  // the short way round: from 350 to 10 the raw -340 becomes 20.
  if (c1p * c2p != 0) {
    dh = h2p - h1p;
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
  }
  const double dH = 2.0 * std::sqrt(c1p * c2p) * std::sin(Radians(dh / 2.0));
  const double lMean = (first.L + second.L) / 2.0, cMean = (c1p + c2p) / 2.0;
  // If one colour is grey its hue is 0, so the plain sum is already the other colour's hue and
  // must not be halved.
  double hMean = h1p + h2p;
  if (c1p * c2p != 0) {
    // Hues more than 180 apart are averaged across the 0/360 seam: 350 and 20 give 5, not 185.
    if (std::abs(h1p - h2p) <= 180)
      hMean = (h1p + h2p) / 2.0;
    else
      hMean = h1p + h2p < 360 ? (h1p + h2p + 360) / 2.0 : (h1p + h2p - 360) / 2.0;
  }
  const double t = 1 - 0.17 * std::cos(Radians(hMean - 30)) + 0.24 * std::cos(Radians(2 * hMean)) +
                   0.32 * std::cos(Radians(3 * hMean + 6)) -
                   0.20 * std::cos(Radians(4 * hMean - 63));
  const double dTheta = 30 * std::exp(-std::pow((hMean - 275) / 25, 2));
  const double cMeanP7 = std::pow(cMean, 7.0);
  const double rc = 2 * std::sqrt(cMeanP7 / (cMeanP7 + std::pow(25.0, 7.0)));
  // The lightness divisor is smallest, 1, at a mean L of 50 and about 1.75 at 100, so equal steps
  // count for less near white or black.
  const double sl =
      1 + 0.015 * (lMean - 50) * (lMean - 50) / std::sqrt(20 + (lMean - 50) * (lMean - 50));
  const double sc = 1 + 0.045 * cMean, sh = 1 + 0.015 * cMean * t;
  // Couples the chroma and hue differences, chiefly for saturated blues: dTheta peaks at a mean
  // hue of 275 and rc vanishes for greys.
  const double rt = -std::sin(Radians(2 * dTheta)) * rc;
  const double l = dL / sl, c = dC / sc, h = dH / sh;
  return std::sqrt(l * l + c * c + h * h + rt * c * h);
}

// The matrix applies to linear components, and each row sums to 1 within rounding, so greys stay
// as they are. Full yellow gives a red of about 1.23, which FromLinear cuts to 1.
Rgb SimulateDeuteranopia(Rgb colour) {
  const double r = ToLinear(colour.r), g = ToLinear(colour.g), b = ToLinear(colour.b);
  return {FromLinear(0.367322 * r + 0.860646 * g - 0.227968 * b),
          FromLinear(0.280085 * r + 0.672501 * g + 0.047413 * b),
          FromLinear(-0.011820 * r + 0.042940 * g + 0.968881 * b)};
}

}  // namespace dorov
