// The experiment screen of a small fixture world after part of a run, as the run loop leaves
// it: the map picture with its frame, the screen's furniture, the field map of three
// ethnoses with contested cells, a few cities and the tension dots. Shared by the golden
// picture test and the window test.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "dorov/display/display.h"
#include "dorov/model/world.h"
#include "fonts/fonts.h"
#include "graphon/graphon.h"
#include "pcx_writer.h"
#include "sgraph/sgraph.h"

namespace testsupport {

using dorov::Real;

// The font the program ships with.
inline fonts::BitmapFont ShippedFont() {
  fonts::BitmapFont font;
  fonts::InitFont(font);
  const std::string path = std::string(DOROV_SOURCE_DIR) + "/data/sserif10.fnt";
  EXPECT_TRUE(fonts::LoadFont(font, path, fonts::Cp866ToCp1251)) << path;
  return font;
}

struct GoldenScene {
  dorov::World world;
  sgraph::Screen screen;
  graphon::PictureInfo info;
};

inline Real Hill(Real peak, Real radius, Real cx, Real cy, int c, int r) {
  const Real dx = static_cast<Real>(c) - cx, dy = static_cast<Real>(r) - cy;
  const Real spread = 1.0f + (dx * dx + dy * dy) / (radius * radius);
  const Real value = peak / (spread * spread) - 0.004f;
  return value > 0.0f ? value : 0.0f;
}

// Three peoples growing towards each other; `age` runs from 0 to 1 through the run.
inline void SetFields(dorov::World& world, Real age) {
  const dorov::Scenario& s = world.scenario;
  for (int r = 0; r < s.GridHeight; ++r)
    for (int c = 0; c < s.GridWidth; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * s.GridWidth + c;
      world.grids.EthnosField[1][i] = Hill(0.2f + 0.6f * age, 3.0f + 6.0f * age, 15, 16, c, r);
      world.grids.EthnosField[2][i] = Hill(0.1f + 0.8f * age, 2.0f + 7.0f * age, 42, 22, c, r);
      world.grids.EthnosField[3][i] =
          age < 0.3f ? 0.0f : Hill(0.9f * age, 1.0f + 8.0f * age, 28, 48, c, r);
    }
}

inline GoldenScene MakeGoldenScene() {
  GoldenScene scene;
  dorov::World& world = scene.world;
  dorov::Scenario& s = world.scenario;
  // Tall enough for the plot's title to stand below the city panel.
  s.GridWidth = 60;
  s.GridHeight = 76;
  s.CellWidth = s.CellHeight = 5;
  s.MapRight = 40 + 5 * 60 - 1;   // 339
  s.MapBottom = 25 + 5 * 76 - 1;  // 404
  s.GridStepX = 1.0f / 60;
  s.GridStepY = 1.0f / 76;
  s.StartYear = 500.0f;
  s.texts.DynamicsTitle = "Ethnogeneses dynamic...";
  s.texts.YearLabel = "Year:";
  s.texts.EthnosesHeader = "Ethnoses:";
  s.texts.CitiesHeader = "Cities:";
  s.texts.TensionTitle = "Drive energy tension";
  // Plain (the label colour), forest, sea.
  s.Landscapes = {{"Plain", 0, 0, 172}, {"Forest", 0, 0, 55}, {"Sea", 0, 0, 10}};
  s.Ethnoses = {{"Northmen"}, {"\x90\xe3\xe1\xec"}, {"Steppe"}};  // the second in code page 866
  s.Cities = {{"Harbour", 15, 16},
              {"Ford", 42, 22},
              {"Market", 28, 46},
              {"Border", 29, 21},
              {"Far Isle", 56, 72}};
  const std::size_t cells = static_cast<std::size_t>(s.GridWidth) * s.GridHeight;
  world.grids.LandscapeMap.resize(cells);
  for (int e = 1; e <= 3; ++e) world.grids.EthnosField[e].assign(cells, 0.0f);

  sgraph::Screen& screen = scene.screen;
  sgraph::SetVideoMode(screen, sgraph::GraphicsMode);
  const auto cube = CubePalette();
  for (int i = 0; i < 256; ++i)
    scene.info.Palette[i] = {static_cast<std::uint8_t>(cube[i].r / 4),
                             static_cast<std::uint8_t>(cube[i].g / 4),
                             static_cast<std::uint8_t>(cube[i].b / 4), 0};
  sgraph::SetPalette(screen, scene.info.Palette.data(), sizeof(scene.info.Palette));
  // The map picture: sea along the bottom and right, a forest belt, plain elsewhere; each
  // cell is one landscape, as the landscape map would classify it.
  for (int r = 0; r < s.GridHeight; ++r)
    for (int c = 0; c < s.GridWidth; ++c) {
      const std::uint8_t landscape = (r > 64 || c + r > 110) ? 3 : (c > 20 && c < 26) ? 2 : 1;
      world.grids.LandscapeMap[static_cast<std::size_t>(r) * s.GridWidth + c] = landscape;
      sgraph::FillBox(screen, 40 + 5 * c, 25 + 5 * r, 44 + 5 * c, 29 + 5 * r,
                      s.Landscapes[landscape - 1].Colour);
    }
  // The frame and a note below the map, as the landscape legend leaves them.
  const int right = s.MapRight, bottom = s.MapBottom;
  sgraph::FillBox(screen, 36, 21, 38, bottom + 4, 172);
  sgraph::FillBox(screen, 39, 21, right + 4, 23, 172);
  sgraph::FillBox(screen, 38, bottom + 2, right + 4, bottom + 4, 172);
  sgraph::FillBox(screen, right + 2, 24, right + 4, bottom + 1, 172);

  const fonts::BitmapFont font = ShippedFont();
  SetFields(world, 0.0f);
  dorov::DrawExperimentScreen(screen, font, world);
  dorov::DrawFieldMap(screen, world);
  for (int year = 100; year <= 1800; year += 100) {
    SetFields(world, static_cast<Real>(year) / 1800.0f);
    dorov::DrawFieldMap(screen, world);
    dorov::PlotTension(screen, world, s.StartYear + static_cast<Real>(year));
  }
  return scene;
}

}  // namespace testsupport
