// The atlas pictures are composed in true colour: the map picture paled to a light grey so
// that shares read as colour, the cells blended towards their ethnos's colour, and texts and
// markers drawn with the raster font on indexed overlays that are laid over the result.
#include "dorov/display/atlas_pictures.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "dorov/display/display.h"

namespace dorov {
namespace {

constexpr int MapLeft = 40, MapTop = 25;
constexpr int Margin = 10;  // around the map and below the legend
constexpr int CropLeft = MapLeft - Margin, CropTop = MapTop - Margin;
constexpr int LegendGap = 15;  // from the map's right edge to the legend
constexpr int LegendWidth = 200;
constexpr int LineHeight = 14;
constexpr int ScaleWidth = 160, ScaleHeight = 12;  // the 0-100 % bar of one ethnos
constexpr int StripWidth = 60, StripHeight = 9;    // one ethnos's bar in the most likely map
constexpr std::uint16_t Transparent = 1;           // overlay pixels nothing was drawn on
constexpr std::uint16_t Black = 0, White = 215, MarkerColour = 200;
constexpr std::uint16_t EthnosShade = 5;   // the shade of city boxes and tension dots
constexpr Rgb LegendPaper{205, 205, 205};  // the scales' 0 %, a typical paled map pixel

Rgb PaletteRgb(const sgraph::Screen& screen, std::uint16_t index) {
  const std::size_t at = 3u * (index & 0xFF);
  return {graphon::EightBitComponent(screen.palette[at]),
          graphon::EightBitComponent(screen.palette[at + 1]),
          graphon::EightBitComponent(screen.palette[at + 2])};
}

// Light grey that keeps the map's shapes: brighter pixels stay brighter.
Rgb Paler(Rgb pixel) {
  const int luma = (299 * pixel.r + 587 * pixel.g + 114 * pixel.b) / 1000;
  const auto grey = static_cast<std::uint8_t>(195 + luma * 60 / 255);
  return {grey, grey, grey};
}

struct Canvas {
  graphon::RgbImage image;

  Canvas(int width, int height) {
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width) * height * 3, 255);
  }
  void Put(int x, int y, Rgb colour) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    std::uint8_t* at = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
    at[0] = colour.r;
    at[1] = colour.g;
    at[2] = colour.b;
  }
  void Fill(int x1, int y1, int x2, int y2, Rgb colour) {
    for (int y = y1; y <= y2; ++y)
      for (int x = x1; x <= x2; ++x) Put(x, y, colour);
  }
  void Frame(int x1, int y1, int x2, int y2, Rgb colour) {
    Fill(x1, y1, x2, y1, colour);
    Fill(x1, y2, x2, y2, colour);
    Fill(x1, y1, x1, y2, colour);
    Fill(x2, y1, x2, y2, colour);
  }
  void CropHeight(int height) {
    image.height = std::min(image.height, height);
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  }
};

// An indexed layer in the map's palette on which nothing is drawn yet.
sgraph::Screen Overlay(const sgraph::Screen& map) {
  sgraph::Screen overlay;
  sgraph::SetVideoMode(overlay, sgraph::GraphicsMode);
  overlay.palette = map.palette;
  std::fill(overlay.memory.begin(), overlay.memory.end(), static_cast<std::uint8_t>(Transparent));
  return overlay;
}

// Lays the drawn pixels of `overlay` whose x lies in [fromX, toX] over the canvas; overlay
// pixel (x, y) lands on canvas pixel (x + dx, y + dy).
void LayOver(Canvas& canvas, const sgraph::Screen& overlay, int dx, int dy, int fromX, int toX) {
  for (int y = 0; y < sgraph::SurfaceHeight; ++y)
    for (int x = std::max(fromX, 0); x <= std::min(toX, sgraph::SurfaceWidth - 1); ++x) {
      const std::uint16_t index = sgraph::GetPixel(overlay, x, y);
      if (index != Transparent) canvas.Put(x + dx, y + dy, PaletteRgb(overlay, index));
    }
}

// Black text with a white rim, legible over any colour.
void DrawRimmedText(sgraph::Screen& screen, const fonts::BitmapFont& font, int x, int y,
                    const std::string& text) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dy != 0) fonts::DrawText(screen, font, x + dx, y + dy, text, White);
  fonts::DrawText(screen, font, x, y, text, Black);
}

void DrawCityMarker(sgraph::Screen& screen, int x, int y) {
  sgraph::FillBox(screen, x - 3, y - 3, x + 3, y + 3, Black);
  sgraph::FillBox(screen, x - 2, y - 2, x + 2, y + 2, MarkerColour);
}

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
};

int Overlap(const Box& a, const Box& b) {
  const int width = std::min(a.right, b.right) - std::max(a.left, b.left) + 1;
  const int height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top) + 1;
  return width > 0 && height > 0 ? width * height : 0;
}

struct Label {
  Box box;
  std::string text;
};

// Each city's name goes beside its marker where it covers the least of the names placed
// before it, of the markers and of the space outside the map: right, left, above, below,
// then the four corners; ties keep the earlier place.
std::vector<Label> PlaceCityNames(const fonts::BitmapFont& font, const Scenario& scenario) {
  const Box mapBox{MapLeft, MapTop, scenario.MapRight, scenario.MapBottom};
  std::vector<Box> markers;
  for (const City& city : scenario.Cities) {
    const int x = 42 + scenario.CellWidth * city.Column, y = 27 + scenario.CellHeight * city.Row;
    markers.push_back({x - 3, y - 3, x + 3, y + 3});
  }
  std::vector<Label> labels;
  for (std::size_t c = 0; c < scenario.Cities.size(); ++c) {
    const City& city = scenario.Cities[c];
    const int x = markers[c].left + 3, y = markers[c].top + 3;
    const int w = fonts::TextWidth(font, city.Name), h = font.PixelHeight;
    const int places[][2] = {{x + 6, y - h / 2},     {x - 6 - w, y - h / 2}, {x - w / 2, y - 5 - h},
                             {x - w / 2, y + 5},     {x + 4, y - 3 - h},     {x + 4, y + 3},
                             {x - 4 - w, y - 3 - h}, {x - 4 - w, y + 3}};
    Box best;
    long bestCost = -1;
    for (const auto& place : places) {
      const Box box{place[0], place[1], place[0] + w - 1, place[1] + h - 1};
      long cost = 3L * (static_cast<long>(w) * h - Overlap(box, mapBox));
      for (const Label& placed : labels) cost += 2L * Overlap(box, placed.box);
      for (const Box& marker : markers) cost += 4L * Overlap(box, marker);
      if (bestCost < 0 || cost < bestCost) {
        bestCost = cost;
        best = box;
      }
    }
    labels.push_back({best, city.Name});
  }
  return labels;
}

// The colour and share of one cell of the grid.
using CellShade = std::function<std::pair<Rgb, double>(std::size_t cell)>;

// The map with its cells blended by `shade`, its frame, and the cities named on it.
void DrawSharedMap(Canvas& canvas, const sgraph::Screen& map, const fonts::BitmapFont& font,
                   const Scenario& scenario, const CellShade& shade) {
  const int right = scenario.MapRight, bottom = scenario.MapBottom;
  const int cellWidth = std::max<int>(scenario.CellWidth, 1);
  const int cellHeight = std::max<int>(scenario.CellHeight, 1);
  for (int y = MapTop; y <= bottom; ++y) {
    for (int x = MapLeft; x <= right; ++x) {
      Rgb colour = Paler(PaletteRgb(map, sgraph::GetPixel(map, x, y)));
      const int column = (x - MapLeft) / cellWidth, row = (y - MapTop) / cellHeight;
      if (column < scenario.GridWidth && row < scenario.GridHeight) {
        const auto [ethnosColour, share] =
            shade(static_cast<std::size_t>(row) * scenario.GridWidth + column);
        colour = ShareColour(colour, ethnosColour, share);
      }
      canvas.Put(x - CropLeft, y - CropTop, colour);
    }
  }
  canvas.Frame(MapLeft - 1 - CropLeft, MapTop - 1 - CropTop, right + 1 - CropLeft,
               bottom + 1 - CropTop, {0, 0, 0});

  sgraph::Screen overlay = Overlay(map);
  for (const Label& label : PlaceCityNames(font, scenario))
    DrawRimmedText(overlay, font, label.box.left, label.box.top, label.text);
  for (const City& city : scenario.Cities)
    DrawCityMarker(overlay, 42 + scenario.CellWidth * city.Column,
                   27 + scenario.CellHeight * city.Row);
  LayOver(canvas, overlay, -CropLeft, -CropTop, CropLeft, right + LegendGap - 3);
}

// The legend's words in the scenario's language, code page 866.
struct LegendTexts {
  const char* mostLikely[3];  // the heading of the most likely map, three lines
  const char* share[2];       // the heading of an ethnos's scale, below its name
  const char* city;
};

const LegendTexts& LegendTextsFor(Language language) {
  static const LegendTexts english{
      {"most likely ethnos per cell,", "shaded by the share of the",
       "experiments in which it held it"},
      {"share of the experiments (%)", "in which it held the cell"},
      "city",
  };
  static const LegendTexts russian{
      {// самый вероятный этнос клетки;
       "\xE1\xA0\xAC\xEB\xA9 \xA2\xA5\xE0\xAE\xEF\xE2\xAD\xEB\xA9 \xED\xE2\xAD\xAE\xE1 "
       "\xAA\xAB\xA5\xE2\xAA\xA8;",
       // оттенок: доля экспериментов,
       "\xAE\xE2\xE2\xA5\xAD\xAE\xAA: \xA4\xAE\xAB\xEF "
       "\xED\xAA\xE1\xAF\xA5\xE0\xA8\xAC\xA5\xAD\xE2\xAE\xA2,",
       // в которых он её удерживал
       "\xA2 \xAA\xAE\xE2\xAE\xE0\xEB\xE5 \xAE\xAD \xA5\xF1 \xE3\xA4\xA5\xE0\xA6\xA8\xA2\xA0\xAB"},
      {// доля экспериментов (%),
       "\xA4\xAE\xAB\xEF \xED\xAA\xE1\xAF\xA5\xE0\xA8\xAC\xA5\xAD\xE2\xAE\xA2 (%),",
       // в которых он удерживал клетку
       "\xA2 \xAA\xAE\xE2\xAE\xE0\xEB\xE5 \xAE\xAD \xE3\xA4\xA5\xE0\xA6\xA8\xA2\xA0\xAB "
       "\xAA\xAB\xA5\xE2\xAA\xE3"},
      // город
      "\xA3\xAE\xE0\xAE\xA4",
  };
  return language == Language::Russian ? russian : english;
}

std::string ExperimentsText(Language language, std::uint64_t experiments) {
  // экспериментов: N (a count after a colon needs no plural form)
  if (language == Language::Russian)
    return "\xED\xAA\xE1\xAF\xA5\xE0\xA8\xAC\xA5\xAD\xE2\xAE\xA2: " + std::to_string(experiments);
  return std::to_string(experiments) + (experiments == 1 ? " experiment" : " experiments");
}

// A horizontal bar from 0 % at its left to 100 % at its right.
void DrawScale(Canvas& canvas, int x, int y, int width, int height, Rgb colour) {
  for (int k = 0; k < width; ++k)
    canvas.Fill(x + k, y, x + k, y + height - 1,
                ShareColour(LegendPaper, colour, static_cast<double>(k) / (width - 1)));
  canvas.Frame(x - 1, y - 1, x + width, y + height, {0, 0, 0});
}

// Where the legend starts on the canvas, and its layer of texts.
struct Legend {
  int left = 0, top = 0;
  sgraph::Screen texts;
};

Legend StartLegend(const sgraph::Screen& map, const Scenario& scenario) {
  return {scenario.MapRight + LegendGap - CropLeft, MapTop - CropTop, Overlay(map)};
}

// The city marker's key and the experiment count below `y`; returns the legend's bottom.
int FinishLegend(Canvas& canvas, Legend& legend, const fonts::BitmapFont& font,
                 const Scenario& scenario, const AtlasCounts& atlas, int y) {
  fonts::DrawText(legend.texts, font, 0, y, ExperimentsText(scenario.language, atlas.experiments),
                  Black);
  y += LineHeight + 6;
  DrawCityMarker(legend.texts, 4, y + 6);
  fonts::DrawText(legend.texts, font, 14, y, LegendTextsFor(scenario.language).city, Black);
  y += LineHeight;
  LayOver(canvas, legend.texts, legend.left, legend.top, 0, LegendWidth - 1);
  return legend.top + y;
}

Canvas MakeCanvas(const Scenario& scenario) {
  return Canvas(scenario.MapRight + LegendGap + LegendWidth - CropLeft,
                std::max(scenario.MapBottom + 1 + Margin, sgraph::SurfaceHeight) - CropTop);
}

void Finish(Canvas& canvas, const Scenario& scenario, int legendBottom) {
  canvas.CropHeight(std::max(scenario.MapBottom + 2 + Margin - CropTop, legendBottom + Margin));
}

}  // namespace

Rgb ShareColour(Rgb paper, Rgb ethnosColour, double share) {
  const double s = std::isnan(share) ? 0.0 : std::clamp(share, 0.0, 1.0);
  const auto mix = [s](std::uint8_t from, std::uint8_t to) {
    return static_cast<std::uint8_t>(std::lround(from + (to - from) * s));
  };
  return {mix(paper.r, ethnosColour.r), mix(paper.g, ethnosColour.g), mix(paper.b, ethnosColour.b)};
}

graphon::RgbImage DrawEthnosAtlas(const sgraph::Screen& map, const fonts::BitmapFont& font,
                                  const Scenario& scenario, const AtlasCounts& atlas,
                                  std::uint16_t ethnos) {
  Canvas canvas = MakeCanvas(scenario);
  const Rgb colour = PaletteRgb(map, ShadeColour(EthnosShade, ethnos));
  DrawSharedMap(canvas, map, font, scenario, [&](std::size_t cell) {
    return std::pair<Rgb, double>{colour, atlas.Share(cell, ethnos)};
  });

  Legend legend = StartLegend(map, scenario);
  const std::string name = ethnos <= scenario.EthnosCount() ? scenario.Ethnoses[ethnos - 1].Name
                                                            : std::to_string(ethnos);
  fonts::DrawText(legend.texts, font, 0, 0, name, Black);
  const LegendTexts& texts = LegendTextsFor(scenario.language);
  fonts::DrawText(legend.texts, font, 0, LineHeight + 4, texts.share[0], Black);
  fonts::DrawText(legend.texts, font, 0, 2 * LineHeight + 4, texts.share[1], Black);
  const int barTop = 3 * LineHeight + 12;
  DrawScale(canvas, legend.left + 1, legend.top + barTop, ScaleWidth, ScaleHeight, colour);
  const int tickTop = barTop + ScaleHeight + 1;
  for (int quarter = 0; quarter <= 4; ++quarter) {
    const int x = 1 + quarter * (ScaleWidth - 1) / 4;
    sgraph::FillBox(legend.texts, x, tickTop, x, tickTop + 3, Black);
    const std::string label = std::to_string(25 * quarter);
    const int width = fonts::TextWidth(font, label);
    const int left = quarter == 0 ? 0 : x - width / 2;
    fonts::DrawText(legend.texts, font, left, tickTop + 4, label, Black);
  }
  const int bottom = FinishLegend(canvas, legend, font, scenario, atlas, tickTop + LineHeight + 14);
  Finish(canvas, scenario, bottom);
  return canvas.image;
}

graphon::RgbImage DrawMostLikelyAtlas(const sgraph::Screen& map, const fonts::BitmapFont& font,
                                      const Scenario& scenario, const AtlasCounts& atlas) {
  Canvas canvas = MakeCanvas(scenario);
  DrawSharedMap(canvas, map, font, scenario, [&](std::size_t cell) {
    const CellLeader leader = MostLikelyEthnos(atlas, cell);
    if (leader.ethnos == 0) return std::pair<Rgb, double>{Rgb{}, 0.0};
    return std::pair<Rgb, double>{PaletteRgb(map, ShadeColour(EthnosShade, leader.ethnos)),
                                  leader.share};
  });

  Legend legend = StartLegend(map, scenario);
  const LegendTexts& texts = LegendTextsFor(scenario.language);
  for (int line = 0; line < 3; ++line)
    fonts::DrawText(legend.texts, font, 0, line * LineHeight, texts.mostLikely[line], Black);
  int y = 3 * LineHeight + 10;
  for (std::uint16_t e = 1; e <= scenario.EthnosCount(); ++e) {
    DrawScale(canvas, legend.left + 1, legend.top + y, StripWidth, StripHeight,
              PaletteRgb(map, ShadeColour(EthnosShade, e)));
    fonts::DrawText(legend.texts, font, StripWidth + 8, y - 3, scenario.Ethnoses[e - 1].Name,
                    Black);
    y += LineHeight;
  }
  fonts::DrawText(legend.texts, font, 0, y - 1, "0", Black);
  const std::string full = "100 %";
  fonts::DrawText(legend.texts, font, StripWidth + 1 - fonts::TextWidth(font, full), y - 1, full,
                  Black);
  const int bottom = FinishLegend(canvas, legend, font, scenario, atlas, y + LineHeight + 8);
  Finish(canvas, scenario, bottom);
  return canvas.image;
}

}  // namespace dorov
