// A whole experiment, headless: the initial state, the experiment screen and every year of
// the run with its redraws, on a map of the shipped scenario's size.
#include <benchmark/benchmark.h>

#include <memory>

#include "dorov/display/display.h"
#include "dorov/model/dynamics.h"
#include "dorov/program/progress.h"
#include "dorov/program/runloop.h"
#include "dorov/program/session.h"

namespace {

// A 560 x 430 map in cells of 10 x 10, two landscapes, three ethnoses, 1,500 years.
void BuildWorld(dorov::World& world, dorov::Method method) {
  dorov::Scenario& s = world.scenario;
  s.MapRight = 560 + 39;
  s.MapBottom = 430 + 24;
  s.CellWidth = s.CellHeight = 10;
  s.GridWidth = 55;
  s.GridHeight = 42;
  s.GridStepX = s.GridStepY = 0.01f;
  s.ClassColourFirst = 16;
  s.ClassColourLast = 40;
  s.ClassValueFirst = 0.0f;
  s.ClassValueLast = 1.0f;
  s.ClassValueStep = 1.0f / 24.0f;
  s.Method = method;
  s.StartYear = 0;
  s.EndYear = 1500;
  s.RedrawPeriod = 10;
  s.Landscapes = {{"Plain", 0, 0, 30}, {"Hills", 0, 0, 100}};
  for (int e = 0; e < 3; ++e) {
    dorov::Ethnos ethnos;
    ethnos.Name = "Ethnos";
    ethnos.StartColumn = static_cast<std::uint16_t>(5 + 15 * e);
    ethnos.StartRow = static_cast<std::uint16_t>(5 + 10 * e);
    ethnos.StartWidth = ethnos.StartHeight = 6;
    ethnos.LandscapeMask = 3;
    ethnos.MaxBirthDelay = 200.0f;
    ethnos.Coefficient[1] = 1.0f;
    ethnos.Coefficient[2] = 0.6f;
    s.Ethnoses.push_back(ethnos);
  }
  for (int c = 0; c < 30; ++c)
    s.Cities.push_back(
        {"City", static_cast<std::uint16_t>(c % 55), static_cast<std::uint16_t>((c * 7) % 42)});
  const std::size_t cells = static_cast<std::size_t>(s.GridWidth) * s.GridHeight;
  world.grids.CommunicationMap.assign(cells, 0);
  world.grids.LandscapeMap.assign(cells, 1);
  for (std::size_t k = 0; k < cells; ++k) {
    world.grids.CommunicationMap[k] = static_cast<std::uint8_t>(k % 25);
    world.grids.LandscapeMap[k] = static_cast<std::uint8_t>(k % s.GridWidth < 30 ? 1 : 2);
  }
  for (int e = 1; e <= 3; ++e) world.grids.EthnosField[e].assign(cells, 0.0f);
}

void WholeExperiment(benchmark::State& state) {
  dorov::Session session;
  BuildWorld(session.world, static_cast<dorov::Method>(state.range(0)));
  sgraph::SetVideoMode(session.screen, sgraph::GraphicsMode);
  auto stepper = std::make_unique<dorov::FieldStepper>();
  dorov::Progress progress;
  std::uint64_t experiment = 0;
  for (auto _ : state) {
    dorov::RandomizeFromSeed(session.random, 1, ++experiment);
    if (!dorov::PrepareExperiment(session.world, session.random)) {
      state.SkipWithError("no experiment");
      break;
    }
    dorov::PrepareStepper(session.world, *stepper);
    dorov::DrawExperimentScreen(session.screen, session.font, session.world);
    dorov::RunLog log;
    std::uint8_t key = 0;
    if (!dorov::RunExperiment(session, *stepper, key, log, progress)) {
      state.SkipWithError("the run failed");
      break;
    }
    benchmark::DoNotOptimize(session.world.grids.EthnosField[1].data());
  }
  state.SetLabel(static_cast<dorov::Method>(state.range(0)) == dorov::Method::Precise ? "precise"
                                                                                      : "quick");
}
BENCHMARK(WholeExperiment)
    ->Arg(static_cast<int>(dorov::Method::Quick))
    ->Arg(static_cast<int>(dorov::Method::Precise))
    ->Unit(benchmark::kMillisecond);

}  // namespace
