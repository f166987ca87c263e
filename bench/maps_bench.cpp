// Both maps built from a picture filling the screen's map area (600 x 455 pixels), in
// cells of 1, 5 and 10 pixels, reported per pixel read.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "dorov/display/maps.h"
#include "dorov/model/scenario.h"
#include "dorov/model/world.h"
#include "fonts/fonts.h"
#include "sgraph/sgraph.h"

namespace {

// What one benchmark works on. Each benchmark makes and prepares its own, so neither map is built
// on what the other left behind.
struct MapWorld {
  sgraph::Screen screen;
  fonts::BitmapFont font;
  dorov::World world;
};

void Prepare(MapWorld& m, std::uint16_t cell) {
  sgraph::SetVideoMode(m.screen, sgraph::GraphicsMode);
  dorov::Scenario& s = m.world.scenario;
  s.texts = dorov::TextsFor(dorov::Language::English);
  s.MapRight = 639;
  s.MapBottom = 479;
  s.CellWidth = s.CellHeight = cell;
  s.GridWidth = static_cast<std::uint16_t>(600 / cell);
  // The division drops a partial cell: cells of 10 give a grid of 60 x 45, so 5 of the 455 rows
  // stay outside it.
  s.GridHeight = static_cast<std::uint16_t>(455 / cell);
  s.ClassColourFirst = 16;
  s.ClassColourLast = 40;
  // Colours 100, 103 and so on up to 127, clear of the class colours 16 to 40, so no colour is
  // both.
  for (int k = 0; k < 10; ++k) {
    s.Landscapes.push_back({"land", 0, 0, static_cast<std::uint16_t>(100 + 3 * k)});
  }
  // Noise-like colours over classes, landscapes and others.
  for (int y = 25; y < 480; ++y) {
    // 31 and 160 share no factor, so 160 neighbouring pixels of a row take each colour from 0 to
    // 159 once. The pixel at 40, 25 gets 1665 % 160 = 65, neither class nor landscape.
    for (int x = 40; x < 640; ++x) {
      sgraph::PutPixel(m.screen, x, y, static_cast<std::uint16_t>((x * 31 + y * 17) % 160));
    }
  }
  dorov::AllocateGrids(m.world);
}

void BM_BuildCommunicationMap(benchmark::State& state) {
  MapWorld m;
  Prepare(m, static_cast<std::uint16_t>(state.range(0)));
  for (auto _ : state) {
    dorov::BuildCommunicationMap(m.screen, m.font, m.world);
    benchmark::DoNotOptimize(m.world.grids.CommunicationMap.data());
  }
  const dorov::Scenario& s = m.world.scenario;
  // Counts the pixels under whole cells: with cells of 10, 60 * 45 * 100 = 270,000 of the
  // picture's 273,000.
  state.SetItemsProcessed(state.iterations() * s.GridWidth * s.GridHeight * s.CellWidth *
                          s.CellHeight);
}
BENCHMARK(BM_BuildCommunicationMap)->Arg(1)->Arg(5)->Arg(10);

void BM_BuildLandscapeMap(benchmark::State& state) {
  MapWorld m;
  Prepare(m, static_cast<std::uint16_t>(state.range(0)));
  for (auto _ : state) {
    dorov::BuildLandscapeMap(m.screen, m.font, m.world);
    benchmark::DoNotOptimize(m.world.grids.LandscapeMap.data());
  }
  const dorov::Scenario& s = m.world.scenario;
  state.SetItemsProcessed(state.iterations() * s.GridWidth * s.GridHeight * s.CellWidth *
                          s.CellHeight);
}
BENCHMARK(BM_BuildLandscapeMap)->Arg(1)->Arg(5)->Arg(10);

}  // namespace
