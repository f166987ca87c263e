// The fixed furniture of the experiment screen around the map and the paged city panel.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "dorov/display/display.h"

namespace dorov {
namespace {

constexpr std::uint16_t BackgroundColour = 0;
constexpr std::uint16_t GridLineColour = 225;
constexpr std::string_view PagingHint = "<PgUp><PgDn>";

// Frames, labels and names are drawn in the colour sampled for landscape 1.
std::uint16_t LabelColour(const Scenario& scenario) {
  // front() needs a non-empty list; a scenario without landscapes falls back to colour 0, the same
  // index as BackgroundColour.
  return scenario.Landscapes.empty() ? 0 : scenario.Landscapes.front().Colour;
}

// Gives each ethnos a row 11 pixels below the last, made of 18 two-pixel strips that run through
// its shades, with the name to their right. Ethnos 1 has top = 31 and strips from right + 12 to
// right + 47.
void DrawEthnosLegend(sgraph::Screen& screen, const fonts::BitmapFont& font,
                      const Scenario& scenario) {
  const int right = scenario.MapRight;
  const std::uint16_t count = scenario.EthnosCount();
  for (std::uint16_t i = 1; i <= count; ++i) {
    const int top = 11 * i + 20;
    for (std::uint16_t j = 1; j <= 18; ++j)
      sgraph::FillBox(screen, right + 10 + 2 * j, top, right + 11 + 2 * j, top + 8,
                      ShadeColour(j, i));
    fonts::DrawText(screen, font, right + 55, top - 3, scenario.Ethnoses[i - 1].Name,
                    LabelColour(scenario));
  }
}

// The vertical axis at right + 10 and the grid must match PlotTension, which puts the start year
// at MapRight + 10 and moves 0.1 pixel a year; the 30-pixel spacing therefore stands for 300
// years.
void DrawTensionFrame(sgraph::Screen& screen, const Scenario& scenario) {
  const int right = scenario.MapRight;
  const int bottom = scenario.MapBottom;
  const std::uint16_t axisColour = LabelColour(scenario);
  // Lines take non-negative coordinates; above a short map the vertical lines end at the
  // screen's top, which is all of them that shows.
  const int top = std::max(bottom - 100, 0);
  // Clears the plot before the lines are drawn, which also removes dots left inside it by an
  // earlier run.
  sgraph::FillBox(screen, right + 7, bottom - 100, 799, bottom + 3, BackgroundColour);
  sgraph::DrawLine(screen, right + 7, bottom, right + 210, bottom, axisColour);
  sgraph::DrawLine(screen, right + 10, bottom + 3, right + 10, top, axisColour);
  for (int k = 1; k <= 5; ++k)
    sgraph::DrawLine(screen, right + 10 + 30 * k, bottom + 3, right + 10 + 30 * k, top,
                     GridLineColour);
}

}  // namespace

// Redraws one page of up to 15 cities, beginning at world.CityListTop, which counts from 1. With
// top = 16 and 20 cities, 16 to 20 appear at y = 108 to 152; a top past the last city leaves the
// list blank.
void DrawCityPanel(sgraph::Screen& screen, const fonts::BitmapFont& font, const World& world) {
  const Scenario& scenario = world.scenario;
  const int right = scenario.MapRight;
  sgraph::FillBox(screen, right + 5, 111, right + 155, 277, BackgroundColour);
  const int top = world.CityListTop;
  const int last = std::min(top + 14, static_cast<int>(scenario.CityCount()));
  // Starting at 1 or above keeps k - 1 a valid index even if top is lower, while the row is still
  // measured from top.
  for (int k = std::max(top, 1); k <= last; ++k)
    fonts::DrawText(screen, font, right + 45, 108 + 11 * (k - top), scenario.Cities[k - 1].Name,
                    LabelColour(scenario));
  // Comes after the fill, which would otherwise wipe whatever this draws inside the panel.
  DrawCityBoxes(screen, world);
}

void DrawExperimentScreen(sgraph::Screen& screen, const fonts::BitmapFont& font, World& world) {
  const Scenario& scenario = world.scenario;
  const UiTexts& texts = scenario.texts;
  const int right = scenario.MapRight;
  const int bottom = scenario.MapBottom;
  const std::uint16_t label = LabelColour(scenario);

  sgraph::FillBox(screen, 40, 0, right, 20, BackgroundColour);
  fonts::DrawTextCentred(screen, font, 40, right, texts.DynamicsTitle, label, 0);
  fonts::DrawText(screen, font, 25, 0, texts.YearLabel, label);
  fonts::DrawText(screen, font, right + 15, 15, texts.EthnosesHeader, label);
  DrawEthnosLegend(screen, font, scenario);
  fonts::DrawText(screen, font, right + 15, 95, texts.CitiesHeader, label);
  fonts::DrawText(screen, font, right + 75, 95, PagingHint, ShadeColour(4, 1));
  fonts::DrawText(screen, font, right + 5, bottom - 120, texts.TensionTitle, label);
  DrawTensionFrame(screen, scenario);
  // Returns the list to its first page, which is why world is not const here; it has to happen
  // before DrawCityPanel reads the value.
  world.CityListTop = 1;
  DrawCityPanel(screen, font, world);
}

}  // namespace dorov
