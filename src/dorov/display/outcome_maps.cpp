// Maps are composed as plain drawings first and written as SVG second, so that the labels
// are placed once for every form of the picture.
#include "dorov/display/outcome_maps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "base/cp866.h"
#include "dorov/display/outcome_palette.h"

namespace dorov {
namespace {

// Layout of the picture, in map units.
constexpr double Margin = 20, TitleHeight = 34, LegendGap = 14, LegendWidth = 150;
constexpr double BottomBand = 26;  // scale bar and note below the map
constexpr double MarkerRadius = 2.2;
constexpr double LabelGap = 1.6;  // between a marker and a label beside it
// Added on every side of a label by LabelBox, so two names that pass the overlap test are at least
// 1.6 units apart.
constexpr double LabelPadding = 0.8;
constexpr Rgb PaperGrey{214, 214, 214};

Rgb Blend(Rgb under, Rgb over, double alpha) {
  return ShareColour(under, over, alpha);
}

// Light grey that keeps the map's shapes: brighter pixels stay brighter.
Rgb Paled(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // The weights add up to 1000, so luma stays within 0..255 and the grey within 200..252. Black
  // gives 200, a luma of 128 gives 226 and white gives 252. Multiplying by 52 before dividing
  // keeps the integer division from losing the fraction.
  const int luma = (299 * r + 587 * g + 114 * b) / 1000;
  const auto grey = static_cast<std::uint8_t>(200 + luma * 52 / 255);
  return {grey, grey, grey};
}

std::string Utf8(const std::string& cp866) {
  return base::Cp866ToUtf8(cp866);
}

std::string EthnosName(const Scenario& scenario, std::uint16_t ethnos) {
  // 0 stands for no holder, and real ethnoses are numbered from 1, hence the index shifted by one.
  // A number beyond the scenario's list still gets a readable name instead of reading past its
  // end.
  if (ethnos == 0) return "none";
  if (ethnos <= scenario.EthnosCount()) return Utf8(scenario.Ethnoses[ethnos - 1u].Name);
  return "ethnos " + std::to_string(ethnos);
}

MapDrawing StartDrawing(const MapSetting& setting, std::string id, std::string title) {
  // The scenario pointer is followed without a test, so every map function that starts here needs
  // a setting with a scenario.
  const Scenario& scenario = *setting.scenario;
  MapDrawing drawing;
  drawing.id = std::move(id);
  drawing.title = std::move(title);
  drawing.subtitle = setting.subtitle;
  drawing.columns = scenario.GridWidth;
  drawing.rows = scenario.GridHeight;
  // A cell is at least one unit in size, because later code divides by cellWidth to get the scale
  // of the map.
  drawing.cellWidth = std::max<double>(scenario.CellWidth, 1);
  drawing.cellHeight = std::max<double>(scenario.CellHeight, 1);
  drawing.cells = setting.backdrop;
  // The backdrop may be empty or of another size: missing cells become paper grey and surplus ones
  // are cut, so the drawing holds exactly columns * rows cells, as the cell loops of MapPng and
  // MapSvg require.
  drawing.cells.resize(static_cast<std::size_t>(drawing.columns) * drawing.rows, PaperGrey);
  // Cities keep the scenario's order, which CityHoldersMap relies on to match holders by position.
  // Half a cell is added to reach the centre: column 3 with cells 4 units wide gives x = 14.
  for (const City& city : scenario.Cities)
    drawing.cities.push_back({Utf8(city.Name),
                              (city.Column + 0.5) * drawing.cellWidth,
                              (city.Row + 0.5) * drawing.cellHeight,
                              {255, 255, 255}});
  drawing.frame = setting.frame;
  return drawing;
}

void AddEthnosSwatches(MapDrawing& drawing, const Scenario& scenario) {
  for (std::uint16_t e = 1; e <= scenario.EthnosCount(); ++e)
    drawing.swatches.push_back({EthnosColour(e), EthnosName(scenario, e)});
  drawing.swatches.push_back({NoneColour, "none"});
}

// How strongly a most likely holder shows: a cell it held in few experiments stays visible.
double LeaderAlpha(double share) {
  // A share of 0 gives 0.25, a half gives 0.625 and 1 gives full strength.
  return 0.25 + 0.75 * std::clamp(share, 0.0, 1.0);
}

std::string Number(double value) {
  char text[32];
  // Two decimals are always printed first, so the zeros removed below are only ones after the
  // point: 12.50 becomes "12.5", and 100.00 loses its zeros and its point but stays "100". A tiny
  // negative such as -0.001 ends up as "-0" and is returned as "0".
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out == "-0" ? "0" : out;
}

struct Box {
  double left, top, right, bottom;
  bool Overlaps(const Box& other) const {
    // Strict comparisons, so boxes that merely touch do not overlap, while Inside accepts a shared
    // edge.
    return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
  }
  bool Inside(const Box& outer) const {
    return left >= outer.left && right <= outer.right && top >= outer.top && bottom <= outer.bottom;
  }
};

Box LabelBox(const PlacedLabel& label) {
  return {label.left - LabelPadding, label.top - LabelPadding,
          label.left + label.width + LabelPadding, label.top + label.height + LabelPadding};
}

Box MarkerBox(const MapCity& city) {
  // The square around the disc, not the disc itself, so a label also keeps out of its corners.
  return {city.x - MarkerRadius, city.y - MarkerRadius, city.x + MarkerRadius,
          city.y + MarkerRadius};
}

// Liang-Barsky: whether the segment crosses the box.
bool SegmentCrosses(double x1, double y1, double x2, double y2, const Box& box) {
  // t0..t1 is the part of the segment not yet cut off, as fractions of its length. Each box side
  // either raises the start or lowers the end, and the segment misses the box once the start
  // passes the end. From (0, 0) to (10, 0) against a box from x = 4 to 6 around that line,
  // 0.4..0.6 is left, so it crosses. Merely touching counts as crossing.
  double t0 = 0, t1 = 1;
  const double dx = x2 - x1, dy = y2 - y1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x1 - box.left, box.right - x1, y1 - box.top, box.bottom - y1};
  for (int k = 0; k < 4; ++k) {
    // The segment runs parallel to this side, so dividing by p is impossible; it misses the box if
    // it lies on the outer side. A segment of no length is handled here for all four sides and
    // becomes a test of whether the point is in the box.
    if (p[k] == 0) {
      if (q[k] < 0) return false;
      continue;
    }
    const double t = q[k] / p[k];
    if (p[k] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  return true;
}

// The point of the box nearest to (x, y): where a leader line ends.
std::pair<double, double> NearestPoint(const PlacedLabel& label, double x, double y) {
  // Uses the label's own extent without the padding, so the line reaches the text. A point already
  // within the label is returned unchanged.
  return {std::clamp(x, label.left, label.left + label.width),
          std::clamp(y, label.top, label.top + label.height)};
}

// A leader line from a city to its name, kept so that names placed later can stay off it.
struct Segment {
  double x1, y1, x2, y2;
};

// Crowded cities are placed first, while most room is left around them.
std::vector<std::size_t> PlacementOrder(const std::vector<MapCity>& cities) {
  // A neighbour is a city less than 40 units away. Every pair is compared, so the work grows with
  // the square of the number of cities.
  std::vector<int> neighbours(cities.size(), 0);
  for (std::size_t a = 0; a < cities.size(); ++a)
    for (std::size_t b = 0; b < cities.size(); ++b)
      if (a != b && std::hypot(cities[a].x - cities[b].x, cities[a].y - cities[b].y) < 40)
        ++neighbours[a];
  std::vector<std::size_t> order(cities.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  // The stable sort keeps the given order among equals, so the same cities always produce the same
  // labels. With neighbour counts 0, 1, 1 the order is 1, 2, 0.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return neighbours[a] > neighbours[b]; });
  return order;
}

double MapWidth(const MapDrawing& d) {
  return d.columns * d.cellWidth;
}
double MapHeight(const MapDrawing& d) {
  return d.rows * d.cellHeight;
}

// The nice length of a scale bar of about `km` kilometres.
double NiceLength(double km) {
  // The largest of 1, 2 or 5 times a power of ten that does not exceed `km`: for 37 the power is
  // 10, 50 is too long and 20 is taken. The length must be above zero for the logarithm; the last
  // return covers a power that rounding has put just above `km`.
  const double power = std::pow(10.0, std::floor(std::log10(km)));
  for (const double step : {5.0, 2.0, 1.0})
    if (step * power <= km) return step * power;
  return power;
}

void AppendRamp(std::string& svg, const LegendRamp& ramp, double x, double y,
                const std::string& name) {
  // The gradient is referred to by id from the rectangle below, so `name` has to be unique among
  // the pictures placed in one page; MapSvg builds it from the drawing's id.
  svg += "<defs><linearGradient id=\"" + name + "\">";
  // Stops are spread evenly: five of them lie at 0, 0.25, 0.5, 0.75 and 1. A single stop is put at
  // 0, since dividing by the number of gaps would divide by zero.
  for (std::size_t k = 0; k < ramp.stops.size(); ++k)
    svg += "<stop offset=\"" +
           Number(ramp.stops.size() > 1 ? static_cast<double>(k) / (ramp.stops.size() - 1) : 0) +
           "\" stop-color=\"" + HexColour(ramp.stops[k]) + "\"/>";
  svg += "</linearGradient></defs>";
  svg += "<text x=\"" + Number(x) + "\" y=\"" + Number(y + 6) + "\" font-size=\"7\">" +
         XmlEscape(ramp.caption) + "</text>";
  svg += "<rect x=\"" + Number(x) + "\" y=\"" + Number(y + 10) +
         "\" width=\"110\" height=\"8\" fill=\"url(#" + name +
         ")\" stroke=\"#333\" stroke-width=\"0.4\"/>";
  svg += "<text x=\"" + Number(x) + "\" y=\"" + Number(y + 25) + "\" font-size=\"6\">" +
         XmlEscape(ramp.low) + "</text>";
  svg += "<text x=\"" + Number(x + 110) + "\" y=\"" + Number(y + 25) +
         "\" font-size=\"6\" text-anchor=\"end\">" + XmlEscape(ramp.high) + "</text>";
}

// Words of `text` in lines of at most `width` map units.
std::vector<std::string> Wrapped(const std::string& text, double width, double fontSize) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    const std::string longer = line.empty() ? word : line + " " + word;
    // Lines are filled greedily. The test for an empty line lets a word wider than the whole line
    // stand alone, uncut, without pushing an empty line before it.
    if (!line.empty() && LabelWidth(longer, fontSize) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = longer;
    }
    // Skips the space just found. After the last word this goes past the end of the text and stops
    // the loop.
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Where the line meets the map's edge at y = `at` (alongX false) or x = `at` (alongX true):
// the other coordinate of its end nearest that edge, when the end lies within a cell of it
// (lines are cut a little inside the grid).
std::optional<double> EdgeEnd(const GraticuleLine& line, bool alongX, double at) {
  if (line.points.empty()) return std::nullopt;
  // Points are {x, y} in cells, so the axis compared with the edge is 0 for x and 1 for y, and 1 -
  // axis is the coordinate returned. For a bottom edge at 60 and ends (12.3, 0.4) and (11.8,
  // 59.6), the second end is 0.4 away and 11.8 is returned. The result may still lie beside the
  // map, so MapSvg checks its range.
  const std::size_t axis = alongX ? 0 : 1;
  const auto& first = line.points.front();
  const auto& last = line.points.back();
  const auto& nearest = std::abs(first[axis] - at) <= std::abs(last[axis] - at) ? first : last;
  if (std::abs(nearest[axis] - at) > 1.0) return std::nullopt;
  return nearest[1 - axis];
}

}  // namespace

std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // A single pass over the input, so the ampersands of the entities written here are not escaped
  // again. Bytes of multibyte UTF-8 characters are all above the ASCII range and pass through
  // unchanged. Both kinds of quotes are replaced, so the result fits attributes as well as text.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

MapFrame FrameOf(const Georeference& georeference) {
  MapFrame frame;
  frame.graticule = georeference.graticule;
  // A scale of zero or less is not taken over, since both writers draw the scale bar only for a
  // positive one.
  if (georeference.kmPerCellX > 0) frame.kmPerCellX = georeference.kmPerCellX;
  return frame;
}

std::string GraticuleLabel(const GraticuleLine& line) {
  const double value = line.value;
  // The sign goes into the letter, so the number is formatted without it: -30 on a parallel gives
  // 30°S. The two bytes are the degree sign in UTF-8. Zero belongs to neither side and gets no
  // letter.
  const std::string degrees = Number(std::abs(value)) + "\xC2\xB0";
  if (value == 0) return degrees;
  if (line.isMeridian) return degrees + (value > 0 ? "E" : "W");
  return degrees + (value > 0 ? "N" : "S");
}

std::vector<Rgb> BackdropFromPicture(const sgraph::Screen& map, const Scenario& scenario) {
  const int cellWidth = std::max<int>(scenario.CellWidth, 1);
  const int cellHeight = std::max<int>(scenario.CellHeight, 1);
  std::vector<Rgb> cells;
  cells.reserve(static_cast<std::size_t>(scenario.GridWidth) * scenario.GridHeight);
  // One counter for each palette index, reused for every cell and therefore cleared at the start
  // of each.
  std::array<int, 256> votes{};
  for (int row = 0; row < scenario.GridHeight; ++row) {
    for (int column = 0; column < scenario.GridWidth; ++column) {
      votes.fill(0);
      for (int dy = 0; dy < cellHeight; ++dy)
        for (int dx = 0; dx < cellWidth; ++dx)
          ++votes[sgraph::GetPixel(map, MapOriginX + column * cellWidth + dx,
                                   MapOriginY + row * cellHeight + dy) &
                  0xFF];
      // max_element returns the first of equal maxima, so a tie between two colours goes to the
      // lower palette index. Averaging the pixels instead would blur borders into colours that the
      // picture does not contain.
      const std::size_t index =
          static_cast<std::size_t>(std::max_element(votes.begin(), votes.end()) - votes.begin());
      // The palette holds three components for each index. Cells are appended row by row, the
      // order in which a drawing stores them.
      cells.push_back(Paled(graphon::EightBitComponent(map.palette[3 * index]),
                            graphon::EightBitComponent(map.palette[3 * index + 1]),
                            graphon::EightBitComponent(map.palette[3 * index + 2])));
    }
  }
  return cells;
}

std::vector<Rgb> PlainBackdrop(const Scenario& scenario) {
  return std::vector<Rgb>(static_cast<std::size_t>(scenario.GridWidth) * scenario.GridHeight,
                          PaperGrey);
}

double OutcomeUncertainty(const AtlasCounts& atlas, std::size_t cell) {
  // Without experiments there is nothing to measure, and with no ethnoses the maximum below would
  // be log(1) = 0, a division by zero.
  if (atlas.experiments == 0 || atlas.ethnoses == 0) return 0;
  double entropy = 0;
  // Outcome 0, no holder, counts as an outcome of its own, so there are ethnoses + 1 of them, and
  // the logarithm of that number is the highest possible entropy. With 3 ethnoses and two outcomes
  // at one half each, the result is log 2 / log 4 = 0.5.
  for (std::uint16_t outcome = 0; outcome <= atlas.ethnoses; ++outcome) {
    const double p = atlas.Share(cell, outcome);
    // An outcome that did not occur adds nothing to the entropy, and its logarithm must not be
    // taken: 0 times minus infinity is not a number.
    if (p > 0) entropy -= p * std::log(p);
  }
  return std::clamp(entropy / std::log(atlas.ethnoses + 1.0), 0.0, 1.0);
}

MapDrawing MostLikelyMap(const MapSetting& setting, const AtlasCounts& atlas) {
  MapDrawing drawing = StartDrawing(setting, "most-likely", "Most likely holder of each cell");
  // Both sizes are tested because the drawing's grid comes from the scenario and the counts come
  // from the atlas; cells without counts keep their backdrop. So do cells whose leader is 0.
  for (std::size_t cell = 0; cell < drawing.cells.size() && cell < atlas.Cells(); ++cell) {
    const CellLeader leader = MostLikelyEthnos(atlas, cell);
    if (leader.ethnos != 0)
      drawing.cells[cell] =
          Blend(drawing.cells[cell], EthnosColour(leader.ethnos), LeaderAlpha(leader.share));
  }
  drawing.legendTitle = "most likely holder";
  AddEthnosSwatches(drawing, *setting.scenario);
  LegendRamp ramp;
  // The ramp uses the same LeaderAlpha as the cells, in a neutral dark grey because it has to
  // explain every ethnos colour at once. Its lowest stop is therefore already at strength 0.25 and
  // not plain paper.
  for (int k = 0; k <= 4; ++k)
    ramp.stops.push_back(Blend(PaperGrey, {60, 60, 60}, LeaderAlpha(k / 4.0)));
  ramp.caption = "share of experiments it held the cell";
  ramp.low = "0 %";
  ramp.high = "100 %";
  drawing.ramp = ramp;
  drawing.note = "Paler cells: the holder won there in fewer experiments.";
  return drawing;
}

MapDrawing EthnosShareMap(const MapSetting& setting, const AtlasCounts& atlas,
                          std::uint16_t ethnos) {
  const Scenario& scenario = *setting.scenario;
  // The number in the id keeps the clip and gradient names of several ethnos maps apart when they
  // share a page.
  MapDrawing drawing = StartDrawing(
      setting, "ethnos-" + std::to_string(ethnos),
      "Share of experiments in which " + EthnosName(scenario, ethnos) + " held the cell");
  for (std::size_t cell = 0; cell < drawing.cells.size() && cell < atlas.Cells(); ++cell) {
    const double share = atlas.Share(cell, ethnos);
    // Darker is more; a cell held even once leaves the grey of the paper.
    if (share > 0) drawing.cells[cell] = ShareRampColour(1.0 - share);
  }
  drawing.legendTitle = EthnosName(scenario, ethnos);
  drawing.swatches.push_back({drawing.cells.empty() ? PaperGrey : PaperGrey, "never held (0 %)"});
  LegendRamp ramp;
  for (int k = 0; k <= 8; ++k) ramp.stops.push_back(ShareRampColour(1.0 - k / 8.0));
  ramp.caption = "share of experiments";
  ramp.low = "> 0 %";
  ramp.high = "100 %";
  drawing.ramp = ramp;
  return drawing;
}

MapDrawing UncertaintyMap(const MapSetting& setting, const AtlasCounts& atlas) {
  MapDrawing drawing =
      StartDrawing(setting, "uncertainty", "Uncertainty of the outcome of each cell");
  // Every counted cell is tinted at the same strength, including those whose outcome never varies,
  // so a low value is shown as a colour and not as bare backdrop.
  for (std::size_t cell = 0; cell < drawing.cells.size() && cell < atlas.Cells(); ++cell)
    drawing.cells[cell] =
        Blend(drawing.cells[cell], UncertaintyRampColour(OutcomeUncertainty(atlas, cell)), 0.85);
  drawing.legendTitle = "outcome entropy";
  LegendRamp ramp;
  for (int k = 0; k <= 4; ++k) ramp.stops.push_back(UncertaintyRampColour(k / 4.0));
  ramp.caption = "entropy / its maximum";
  ramp.low = "0: always the same";
  ramp.high = "1: all alike";
  drawing.ramp = ramp;
  drawing.note = "Entropy of the holders (none included) over the experiments.";
  return drawing;
}

MapDrawing CityHoldersMap(const MapSetting& setting, const std::vector<CityHolder>& holders) {
  MapDrawing drawing = StartDrawing(setting, "city-holders", "Most likely holder of each city");
  // Holders are matched to cities by position, so the list must follow the order of the scenario's
  // cities. Cities beyond the end of the list keep the white fill from StartDrawing.
  for (std::size_t c = 0; c < drawing.cities.size() && c < holders.size(); ++c)
    drawing.cities[c].fill = holders[c].ethnos == 0
                                 ? NoneColour
                                 : Blend({255, 255, 255}, EthnosColour(holders[c].ethnos),
                                         LeaderAlpha(holders[c].share));
  drawing.legendTitle = "most likely holder";
  AddEthnosSwatches(drawing, *setting.scenario);
  drawing.note = "Paler markers: the holder won the city in fewer experiments.";
  return drawing;
}

double LabelWidth(const std::string& utf8, double fontSize) {
  double width = 0;
  // Estimates the width from classes of letters, in parts of the font size, because no font is at
  // hand here. "Oslo" at size 7 adds up to 2.32 and 16.24 units, rounded up to 16.3.
  // PlaceCityLabels reserves this width, and MapSvg passes it on as textLength, so the drawn name
  // fills what was reserved whatever font the viewer has.
  for (std::size_t k = 0; k < utf8.size(); ++k) {
    const auto c = static_cast<unsigned char>(utf8[k]);
    if ((c & 0xC0) == 0x80) continue;  // continuation bytes belong to the character before
    if (c == ' ')
      width += 0.34;
    else if (c >= 'A' && c <= 'Z')
      width += 0.76;
    else if (c == 'm' || c == 'w')
      width += 0.92;
    else if (c == 'i' || c == 'l' || c == 'j' || c == '.' || c == ',' || c == '\'')
      width += 0.32;
    else if (c >= 0xC0)
      width += 0.72;  // Cyrillic and accented letters, taken wide
    else
      width += 0.62;
  }
  return std::ceil(width * fontSize * 10) / 10;
}

std::vector<PlacedLabel> PlaceCityLabels(const MapDrawing& drawing) {
  // Names must stay one unit inside the map's edge, padding included.
  const Box bounds{1, 1, MapWidth(drawing) - 1, MapHeight(drawing) - 1};
  std::vector<Box> markers;
  // All markers are collected before any name is placed, so a name also keeps off cities whose
  // turn comes later.
  for (const MapCity& city : drawing.cities) markers.push_back(MarkerBox(city));
  std::vector<PlacedLabel> labels(drawing.cities.size());
  std::vector<Box> taken;
  std::vector<Segment> leaders;
  const double h = LabelFontSize * 1.1;
  // Greedy placement: once a name has its place it is not moved again. Results are stored under
  // the city's own index, so the returned labels follow drawing.cities and not the placement
  // order.
  for (const std::size_t c : PlacementOrder(drawing.cities)) {
    const MapCity& city = drawing.cities[c];
    const double w = LabelWidth(city.name, LabelFontSize);
    // A distance of 3.8 from the centre: a label straight to the right has its padded box 3.0
    // away, clear of the marker box, which reaches 2.2.
    const double d = MarkerRadius + LabelGap;
    // A leader may, when nothing else is left, cross markers and other leaders: a name
    // over a name never.
    const auto fits = [&](const PlacedLabel& label, bool leader, bool strict) {
      // `strict` matters only for labels with a leader. The tests of the name itself against the
      // edge, other names, markers and earlier leaders hold in both modes.
      const Box box = LabelBox(label);
      if (!box.Inside(bounds)) return false;
      for (const Box& other : taken)
        if (box.Overlaps(other)) return false;
      for (const Box& marker : markers)
        if (box.Overlaps(marker)) return false;
      for (const Segment& s : leaders)
        if (SegmentCrosses(s.x1, s.y1, s.x2, s.y2, box)) return false;
      if (leader && strict) {
        const auto [ex, ey] = NearestPoint(label, city.x, city.y);
        for (const Box& other : taken)
          if (SegmentCrosses(city.x, city.y, ex, ey, other)) return false;
        // The city's own marker is left out, because the leader starts inside it and would always
        // fail.
        for (std::size_t m = 0; m < markers.size(); ++m)
          if (m != c && SegmentCrosses(city.x, city.y, ex, ey, markers[m])) return false;
      }
      return true;
    };
    // The first position that fits is taken, so the order is the preference, beginning right of
    // the marker, then left, above and below.
    const std::array<std::pair<double, double>, 8> beside{
        {{city.x + d, city.y - h / 2},
         {city.x - d - w, city.y - h / 2},
         {city.x - w / 2, city.y - d - h},
         {city.x - w / 2, city.y + d},
         {city.x + d * 0.7, city.y - d * 0.7 - h},
         {city.x + d * 0.7, city.y + d * 0.7},
         {city.x - d * 0.7 - w, city.y - d * 0.7 - h},
         {city.x - d * 0.7 - w, city.y + d * 0.7}}};
    std::optional<PlacedLabel> chosen;
    for (const auto& [left, top] : beside) {
      const PlacedLabel label{left, top, w, h, false};
      if (fits(label, false, true)) {
        chosen = label;
        break;
      }
    }
    // Moved away along a leader line, nearest rings first.
    for (const bool strict : {true, false}) {
      // Rings grow by 1.3 from 10 units, so 10, 13, 16.9 and so on. All rings are tried with the
      // strict rule before the looser pass begins, so a distant place with a clear leader is
      // preferred to a near one without. Once something is chosen the condition ends both loops,
      // and the second pass does nothing.
      for (double radius = 10; !chosen && radius < 4 * (MapWidth(drawing) + MapHeight(drawing));
           radius *= 1.3) {
        for (int step = 0; step < 24 && !chosen; ++step) {
          // Steps of 15 degrees, starting to the right of the city. The label is centred on the
          // ring point, so wide names may still reach back towards the marker and are then refused
          // by `fits`.
          const double angle = step * std::numbers::pi / 12;
          const double cx = city.x + radius * std::cos(angle),
                       cy = city.y + radius * std::sin(angle);
          const PlacedLabel label{cx - w / 2, cy - h / 2, w, h, true};
          if (fits(label, true, strict)) chosen = label;
        }
      }
    }
    // A map too crowded for every name keeps the name beside its marker.
    labels[c] = chosen.value_or(PlacedLabel{beside[0].first, beside[0].second, w, h, false});
    // Recorded even when nothing fitted, so that later names at least keep clear of this one.
    taken.push_back(LabelBox(labels[c]));
    if (labels[c].leader) {
      // The same end point that the tests and both writers compute with NearestPoint, so the line
      // remembered here is the line that gets drawn.
      const auto [ex, ey] = NearestPoint(labels[c], city.x, city.y);
      leaders.push_back({city.x, city.y, ex, ey});
    }
  }
  return labels;
}

namespace {

// Where the parts of a map picture lie, in map units.
struct MapLayout {
  // Shared by MapPng and MapSvg, so both forms have the same proportions and the same breaks in
  // the note.
  double mapWidth, mapHeight, mapLeft, mapTop, legendLeft, width, height;
  std::vector<std::string> noteLines;
};

MapLayout LayOut(const MapDrawing& drawing) {
  MapLayout l;
  l.mapWidth = MapWidth(drawing);
  l.mapHeight = MapHeight(drawing);
  l.mapLeft = Margin;
  l.mapTop = TitleHeight;
  l.legendLeft = l.mapLeft + l.mapWidth + LegendGap;
  l.width = l.legendLeft + LegendWidth;
  // The width and font size must match how MapSvg writes the note, at size 5.5 within the legend
  // column.
  l.noteLines = Wrapped(drawing.note, LegendWidth - 4, 5.5);
  // Has to keep up with the steps the writers take down the legend: 11 for a swatch, 34 for a ramp
  // and 7 for a line of the note. Five swatches, a ramp and two note lines need 26 + 55 + 34 + 30
  // + 14 = 159 units. On a low map the legend decides the height of the picture.
  const double legendHeight = 26 + 11.0 * static_cast<double>(drawing.swatches.size()) +
                              (drawing.ramp ? 34 : 0) + 30 +
                              7.0 * static_cast<double>(l.noteLines.size());
  l.height = std::max(l.mapTop + l.mapHeight + BottomBand, l.mapTop + legendHeight);
  return l;
}

// A true-colour canvas drawn in map units at `scale` pixels each.
struct Raster {
  graphon::RgbImage image;
  double scale;
  // Borrowed, not owned: the font must outlive the canvas.
  const fonts::BitmapFont* font;

  void Put(int x, int y, Rgb c) {
    // Clipping happens here, for every shape, so the other methods may run over the edge of the
    // picture.
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    std::uint8_t* at = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
    at[0] = c.r;
    at[1] = c.g;
    at[2] = c.b;
  }
  int Px(double units) const { return static_cast<int>(std::lround(units * scale)); }
  void Fill(double x, double y, double w, double h, Rgb c) {
    // The end is rounded as a coordinate of its own and left out, so boxes that share an edge
    // neither overlap nor leave a gap. At scale 1, a box from 0 to 2.5 fills pixels 0 to 2, and
    // the next one starts at 3.
    for (int py = Px(y); py < Px(y + h); ++py)
      for (int px = Px(x); px < Px(x + w); ++px) Put(px, py, c);
  }
  void Frame(double x, double y, double w, double h, Rgb c) {
    // 1 / scale is one pixel in map units, so the outline stays one pixel thick at any scale and
    // lies within the rectangle.
    Fill(x, y, w, 1 / scale, c);
    Fill(x, y + h - 1 / scale, w, 1 / scale, c);
    Fill(x, y, 1 / scale, h, c);
    Fill(x + w - 1 / scale, y, 1 / scale, h, c);
  }
  void Line(double x1, double y1, double x2, double y2, Rgb c) {
    // One step for each pixel of length, rounded up, so there are no holes between the dots: (0,
    // 0) to (3, 4) at scale 2 takes 10 steps. The minimum of 1 avoids dividing by zero when both
    // ends coincide.
    const int steps =
        std::max(1, static_cast<int>(std::ceil(std::hypot(x2 - x1, y2 - y1) * scale)));
    for (int k = 0; k <= steps; ++k)
      Put(Px(x1 + (x2 - x1) * k / steps), Px(y1 + (y2 - y1) * k / steps), c);
  }
  void Disc(double cx, double cy, double r, Rgb fill, Rgb rim) {
    // The range is a pixel wider on each side to make up for rounding; the distance from the
    // pixel's centre decides. The outermost 0.6 units take the rim colour.
    for (int py = Px(cy - r) - 1; py <= Px(cy + r) + 1; ++py)
      for (int px = Px(cx - r) - 1; px <= Px(cx + r) + 1; ++px) {
        const double d = std::hypot((px + 0.5) / scale - cx, (py + 0.5) / scale - cy);
        if (d <= r) Put(px, py, d >= r - 0.6 ? rim : fill);
      }
  }
  // Text in the raster font with its top-left at (x, y), each font pixel `size` pixels, with
  // a white rim when asked; names that code page 866 cannot hold keep their ASCII letters.
  void Text(double x, double y, const std::string& utf8, Rgb colour, int size, bool rim) {
    // The conversion yields nothing if a character has no place in the code page. The ASCII
    // letters are then picked out of the UTF-8 bytes, where every byte below 0x80 is a whole
    // character.
    std::string text = base::Utf8ToCp866(utf8).value_or(std::string());
    if (text.empty())
      for (const char c : utf8)
        if (static_cast<unsigned char>(c) < 0x80) text += c;
    const int width = fonts::TextWidth(*font, text), height = font->PixelHeight;
    // The font routine draws only on a screen, so the text goes onto a private one in colour 1 and
    // is copied from there pixel by pixel. Text wider than that surface is cut off at its edge.
    sgraph::Screen scratch;
    sgraph::SetVideoMode(scratch, sgraph::GraphicsMode);
    std::fill(scratch.memory.begin(), scratch.memory.end(), std::uint8_t{0});
    // Starting at (1, 1) leaves a free row and column for the rim; the copy below subtracts that
    // offset again, so the glyphs begin exactly at (x, y).
    fonts::DrawText(scratch, *font, 1, 1, text, 1);
    const int left = Px(x), top = Px(y);
    const auto lit = [&](int gx, int gy) {
      return gx >= 0 && gy >= 0 && gx < sgraph::SurfaceWidth && gy < sgraph::SurfaceHeight &&
             sgraph::GetPixel(scratch, gx, gy) == 1;
    };
    // Pass 0 paints the white rim of the whole text and pass 1 the letters over it. Done letter by
    // letter, the rim of one would eat into the strokes of the one before.
    for (int pass = rim ? 0 : 1; pass < 2; ++pass)
      for (int gy = 0; gy < height + 2 && gy < sgraph::SurfaceHeight; ++gy)
        for (int gx = 0; gx < width + 2 && gx < sgraph::SurfaceWidth; ++gx) {
          bool on = lit(gx, gy);
          // In the rim pass a pixel counts as lit if it or one of its eight neighbours is, which
          // thickens the letters by one font pixel all round.
          if (pass == 0)
            for (int dy = -1; dy <= 1 && !on; ++dy)
              for (int dx = -1; dx <= 1 && !on; ++dx) on = lit(gx + dx, gy + dy);
          if (!on) continue;
          for (int sy = 0; sy < size; ++sy)
            for (int sx = 0; sx < size; ++sx)
              Put(left + (gx - 1) * size + sx, top + (gy - 1) * size + sy,
                  pass == 0 ? Rgb{255, 255, 255} : colour);
        }
  }
};

}  // namespace

graphon::RgbImage MapPng(const MapDrawing& drawing, const fonts::BitmapFont& font, int scale) {
  const MapLayout l = LayOut(drawing);
  // A scale below 1 is treated as 1, so the picture cannot shrink to nothing.
  Raster r{{}, static_cast<double>(std::max(scale, 1)), &font};
  r.image.width = r.Px(l.width);
  r.image.height = r.Px(l.height);
  // Three bytes of 255 for each pixel make the paper white; anything drawn later covers what lies
  // beneath it, so the order of the steps below matters.
  r.image.pixels.assign(static_cast<std::size_t>(r.image.width) * r.image.height * 3, 255);
  const Rgb ink{17, 17, 17}, grey{85, 85, 85};
  // Text size counts pixels and does not follow the scale; only the title is doubled, from scale 2
  // upwards.
  r.Text(Margin, 4, drawing.title, ink, 2 * scale > 2 ? 2 : 1, false);
  r.Text(Margin, 21, drawing.subtitle, {68, 68, 68}, 1, false);
  for (std::uint16_t row = 0; row < drawing.rows; ++row)
    for (std::uint16_t column = 0; column < drawing.columns; ++column)
      r.Fill(l.mapLeft + column * drawing.cellWidth, l.mapTop + row * drawing.cellHeight,
             drawing.cellWidth, drawing.cellHeight,
             drawing.cells[static_cast<std::size_t>(row) * drawing.columns + column]);
  for (const GraticuleLine& line : drawing.frame.graticule)
    for (std::size_t k = 1; k < line.points.size(); ++k)
      r.Line(l.mapLeft + line.points[k - 1][0] * drawing.cellWidth,
             l.mapTop + line.points[k - 1][1] * drawing.cellHeight,
             l.mapLeft + line.points[k][0] * drawing.cellWidth,
             l.mapTop + line.points[k][1] * drawing.cellHeight, {120, 120, 120});
  r.Frame(l.mapLeft, l.mapTop, l.mapWidth, l.mapHeight, {34, 34, 34});
  const std::vector<PlacedLabel> labels = PlaceCityLabels(drawing);
  for (std::size_t c = 0; c < drawing.cities.size(); ++c)
    if (labels[c].leader) {
      const auto [ex, ey] = NearestPoint(labels[c], drawing.cities[c].x, drawing.cities[c].y);
      r.Line(l.mapLeft + drawing.cities[c].x, l.mapTop + drawing.cities[c].y, l.mapLeft + ex,
             l.mapTop + ey, {34, 34, 34});
    }
  // Markers come after the leaders, so a disc covers the start of its own line.
  for (const MapCity& city : drawing.cities)
    r.Disc(l.mapLeft + city.x, l.mapTop + city.y, MarkerRadius, city.fill, ink);
  // The raster font is smaller than the vector labels' box: each name stays inside its own.
  for (std::size_t c = 0; c < drawing.cities.size(); ++c)
    r.Text(l.mapLeft + labels[c].left, l.mapTop + labels[c].top, drawing.cities[c].name, ink, 1,
           true);
  if (drawing.frame.kmPerCellX && *drawing.frame.kmPerCellX > 0) {
    // With 10 km to a cell 4 units wide, a unit is 2.5 km and a map of 400 units spans 1000 km. A
    // quarter of that is 250, NiceLength makes it 200, and the bar is 80 units long, half filled
    // and half outlined.
    const double kmPerUnit = *drawing.frame.kmPerCellX / drawing.cellWidth;
    const double km = NiceLength(l.mapWidth * kmPerUnit / 4);
    const double length = km / kmPerUnit, y = l.mapTop + l.mapHeight + 14;
    r.Fill(l.mapLeft, y, length / 2, 2.5, {34, 34, 34});
    r.Frame(l.mapLeft + length / 2, y, length / 2, 2.5, {34, 34, 34});
    r.Text(l.mapLeft + length + 3, y - 2, Number(km) + " km (at the centre)", ink, 1, false);
  }
  double y = l.mapTop;
  r.Text(l.legendLeft, y, drawing.legendTitle, ink, 1, false);
  y += 14;
  for (const LegendSwatch& swatch : drawing.swatches) {
    r.Fill(l.legendLeft, y, 12, 8, swatch.colour);
    r.Frame(l.legendLeft, y, 12, 8, {51, 51, 51});
    r.Text(l.legendLeft + 16, y, swatch.text, ink, 1, false);
    y += 11;
  }
  // An empty ramp must be skipped, because its size minus one would wrap to a huge unsigned
  // number.
  if (drawing.ramp && !drawing.ramp->stops.empty()) {
    const LegendRamp& ramp = *drawing.ramp;
    r.Text(l.legendLeft, y + 1, ramp.caption, ink, 1, false);
    for (int px = 0; px < r.Px(110); ++px) {
      // Turns the pixel into a position among the stops: with five stops the last pixel gives 4,
      // and a position of 1.5 mixes stops 1 and 2 equally. Both indices are held at the last stop,
      // so the right end does not read beyond it.
      const double at =
          static_cast<double>(px) / std::max(r.Px(110) - 1, 1) * (ramp.stops.size() - 1);
      const std::size_t low = std::min(static_cast<std::size_t>(at), ramp.stops.size() - 1);
      const std::size_t high = std::min(low + 1, ramp.stops.size() - 1);
      const Rgb colour = Blend(ramp.stops[low], ramp.stops[high], at - static_cast<double>(low));
      for (int py = r.Px(y + 12); py < r.Px(y + 20); ++py)
        r.Put(r.Px(l.legendLeft) + px, py, colour);
    }
    r.Frame(l.legendLeft, y + 12, 110, 8, {51, 51, 51});
    r.Text(l.legendLeft, y + 21, ramp.low, grey, 1, false);
    // Aligned to the right end of the ramp: the text width is in pixels and has to be divided by
    // the scale to become map units.
    r.Text(l.legendLeft + 110 -
               fonts::TextWidth(font, base::Utf8ToCp866(ramp.high).value_or(ramp.high)) / r.scale,
           y + 21, ramp.high, grey, 1, false);
    y += 34;
  }
  r.Disc(l.legendLeft + 6, y + 6, MarkerRadius, {255, 255, 255}, ink);
  r.Text(l.legendLeft + 16, y + 2, "city", ink, 1, false);
  y += 18;
  for (const std::string& line : l.noteLines) {
    r.Text(l.legendLeft, y, line, grey, 1, false);
    y += 7;
  }
  return r.image;
}

std::string MapSvg(const MapDrawing& drawing) {
  const MapLayout layout = LayOut(drawing);
  const double mapWidth = layout.mapWidth, mapHeight = layout.mapHeight;
  const double mapLeft = layout.mapLeft, mapTop = layout.mapTop;
  const double legendLeft = layout.legendLeft;
  const double width = layout.width, height = layout.height;
  const std::vector<std::string>& noteLines = layout.noteLines;
  std::string svg;
  // Only a starting capacity to save reallocations; the string grows beyond it when needed.
  svg.reserve(64 * drawing.cells.size() / 4 + 4096);
  // The viewBox is in map units while width and height are twice as large, so the picture shows at
  // double size and can still be scaled freely.
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"dorov-map\" viewBox=\"0 0 " +
         Number(width) + " " + Number(height) + "\" width=\"" + Number(2 * width) + "\" height=\"" +
         Number(2 * height) +
         "\" font-family=\"'DejaVu Sans', Verdana, 'Helvetica Neue', Arial, sans-serif\" "
         "role=\"img\" aria-label=\"" +
         XmlEscape(drawing.title) + "\">";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>";
  svg += "<text x=\"" + Number(Margin) + "\" y=\"14\" font-size=\"11\" font-weight=\"bold\">" +
         XmlEscape(drawing.title) + "</text>";
  svg += "<text x=\"" + Number(Margin) + "\" y=\"26\" font-size=\"6.5\" fill=\"#444\">" +
         XmlEscape(drawing.subtitle) + "</text>";

  // Cells: runs of one colour in a row are one rectangle.
  svg += "<g transform=\"translate(" + Number(mapLeft) + " " + Number(mapTop) +
         ")\"><g class=\"cells\" shape-rendering=\"crispEdges\">";
  for (std::uint16_t row = 0; row < drawing.rows; ++row) {
    std::uint16_t column = 0;
    while (column < drawing.columns) {
      const std::size_t at = static_cast<std::size_t>(row) * drawing.columns;
      const Rgb colour = drawing.cells[at + column];
      // The run grows while the colour stays the same: a row with colours A, A, B becomes two
      // rectangles, 2 cells and 1 cell wide. Runs end with the row.
      std::uint16_t end = column + 1;
      while (end < drawing.columns && drawing.cells[at + end] == colour) ++end;
      svg += "<rect x=\"" + Number(column * drawing.cellWidth) + "\" y=\"" +
             Number(row * drawing.cellHeight) + "\" width=\"" +
             Number((end - column) * drawing.cellWidth) + "\" height=\"" +
             Number(drawing.cellHeight) + "\" fill=\"" + HexColour(colour) + "\"/>";
      column = end;
    }
  }
  svg += "</g>";
  // Ids are shared by the whole page that holds the picture, so drawings shown together need
  // different ids, or one would use the clip of another.
  const std::string clip = "clip-" + drawing.id;
  svg += "<defs><clipPath id=\"" + clip + "\"><rect width=\"" + Number(mapWidth) + "\" height=\"" +
         Number(mapHeight) + "\"/></clipPath></defs>";
  if (!drawing.frame.graticule.empty()) {
    svg += "<g class=\"graticule\" clip-path=\"url(#" + clip +
           ")\" fill=\"none\" stroke=\"#555\" "
           "stroke-width=\"0.35\" stroke-dasharray=\"2 1.5\">";
    for (const GraticuleLine& line : drawing.frame.graticule) {
      // This test also guarantees that points are written, and the replacement of the last
      // character below depends on that.
      if (line.points.size() < 2) continue;
      svg += "<polyline points=\"";
      for (const auto& [x, y] : line.points)
        svg += Number(x * drawing.cellWidth) + "," + Number(y * drawing.cellHeight) + " ";
      // The space after the last point is overwritten by the closing quote of the attribute.
      svg.back() = '"';
      svg += "/>";
    }
    // The labels form a group of their own outside the clipped one, since they lie beyond the
    // map's edge and would be cut away with the lines.
    svg += "</g><g class=\"graticule-labels\" font-size=\"5.5\" fill=\"#333\">";
    for (const GraticuleLine& line : drawing.frame.graticule) {
      // Meridians are named below the map, parallels to its left, where each crosses it.
      if (line.isMeridian) {
        const std::optional<double> x = EdgeEnd(line, false, drawing.rows);
        // The end of a line can be near the level of the edge and still lie beside the map; such a
        // line gets no label.
        if (x && *x >= 0 && *x <= drawing.columns)
          svg += "<text x=\"" + Number(*x * drawing.cellWidth) + "\" y=\"" + Number(mapHeight + 7) +
                 "\" text-anchor=\"middle\">" + XmlEscape(GraticuleLabel(line)) + "</text>";
      } else {
        const std::optional<double> y = EdgeEnd(line, true, 0);
        if (y && *y >= 0 && *y <= drawing.rows)
          svg += "<text x=\"-1.5\" y=\"" + Number(*y * drawing.cellHeight + 2) +
                 "\" text-anchor=\"end\">" + XmlEscape(GraticuleLabel(line)) + "</text>";
      }
    }
    svg += "</g>";
  }
  svg += "<rect width=\"" + Number(mapWidth) + "\" height=\"" + Number(mapHeight) +
         "\" fill=\"none\" stroke=\"#222\" stroke-width=\"0.6\"/>";

  // The same placement as in MapPng, worked out from the drawing alone, so names sit in the same
  // places in both forms.
  const std::vector<PlacedLabel> labels = PlaceCityLabels(drawing);
  svg += "<g class=\"cities\">";
  for (std::size_t c = 0; c < drawing.cities.size(); ++c) {
    const MapCity& city = drawing.cities[c];
    if (labels[c].leader) {
      const auto [ex, ey] = NearestPoint(labels[c], city.x, city.y);
      svg += "<line x1=\"" + Number(city.x) + "\" y1=\"" + Number(city.y) + "\" x2=\"" +
             Number(ex) + "\" y2=\"" + Number(ey) + "\" stroke=\"#222\" stroke-width=\"0.4\"/>";
    }
  }
  for (const MapCity& city : drawing.cities)
    svg += "<circle class=\"city\" cx=\"" + Number(city.x) + "\" cy=\"" + Number(city.y) +
           "\" r=\"" + Number(MarkerRadius) + "\" fill=\"" + HexColour(city.fill) +
           "\" stroke=\"#111\" stroke-width=\"0.6\"/>";
  // paint-order draws the white stroke before the fill, so it becomes a halo around the letters
  // and does not cover them.
  svg += "<g class=\"labels\" font-size=\"" + Number(LabelFontSize) +
         "\" fill=\"#111\" stroke=\"#fff\" stroke-width=\"1.6\" stroke-linejoin=\"round\" "
         "paint-order=\"stroke\">";
  // SVG places text by its baseline, so 0.82 of the font size is added to the label's top.
  // textLength squeezes or stretches the name to the width that was reserved for it.
  for (std::size_t c = 0; c < drawing.cities.size(); ++c)
    svg += "<text x=\"" + Number(labels[c].left) + "\" y=\"" +
           Number(labels[c].top + LabelFontSize * 0.82) + "\" textLength=\"" +
           Number(labels[c].width) + "\" lengthAdjust=\"spacingAndGlyphs\">" +
           XmlEscape(drawing.cities[c].name) + "</text>";
  svg += "</g></g>";

  // This is still within the group shifted to the map's corner, so x = 0 is the left edge of the
  // map and the bar lies in the band below it.
  if (drawing.frame.kmPerCellX && *drawing.frame.kmPerCellX > 0) {
    const double kmPerUnit = *drawing.frame.kmPerCellX / drawing.cellWidth;
    const double km = NiceLength(mapWidth * kmPerUnit / 4);
    const double length = km / kmPerUnit, y = mapHeight + 14;
    svg += "<g class=\"scale-bar\" font-size=\"6\"><rect x=\"0\" y=\"" + Number(y) + "\" width=\"" +
           Number(length / 2) + "\" height=\"2.5\" fill=\"#222\"/><rect x=\"" + Number(length / 2) +
           "\" y=\"" + Number(y) + "\" width=\"" + Number(length / 2) +
           "\" height=\"2.5\" fill=\"#fff\" stroke=\"#222\" stroke-width=\"0.4\"/><text x=\"" +
           Number(length + 3) + "\" y=\"" + Number(y + 2.8) + "\">" + Number(km) +
           " km (at the centre)</text></g>";
  }
  svg += "</g>";

  // Legend.
  svg += "<g class=\"legend\" transform=\"translate(" + Number(legendLeft) + " " + Number(mapTop) +
         ")\" font-size=\"7\">";
  svg += "<text y=\"6\" font-weight=\"bold\">" + XmlEscape(drawing.legendTitle) + "</text>";
  // Counted from the top of the legend group, 14 units below the title's line; each part moves y
  // down by the space it used.
  double y = 14;
  for (const LegendSwatch& swatch : drawing.swatches) {
    svg += "<rect class=\"swatch\" x=\"0\" y=\"" + Number(y) +
           "\" width=\"12\" height=\"8\" fill=\"" + HexColour(swatch.colour) +
           "\" stroke=\"#333\" stroke-width=\"0.4\"/><text x=\"16\" y=\"" + Number(y + 6.5) +
           "\">" + XmlEscape(swatch.text) + "</text>";
    y += 11;
  }
  if (drawing.ramp) {
    // The gradient's id comes from the drawing's id, like that of the clip path.
    AppendRamp(svg, *drawing.ramp, 0, y + 2, "ramp-" + drawing.id);
    y += 34;
  }
  svg += "<circle cx=\"6\" cy=\"" + Number(y + 6) + "\" r=\"" + Number(MarkerRadius) +
         "\" fill=\"#fff\" stroke=\"#111\" stroke-width=\"0.6\"/><text x=\"16\" y=\"" +
         Number(y + 8.5) + "\">city</text>";
  y += 22;
  for (const std::string& line : noteLines) {
    svg += "<text x=\"0\" y=\"" + Number(y) + "\" font-size=\"5.5\" fill=\"#444\">" +
           XmlEscape(line) + "</text>";
    y += 7;
  }
  svg += "</g></svg>\n";
  return svg;
}

}  // namespace dorov
