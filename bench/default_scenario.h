// The shipped default scenario as the program starts it: the scenario read, its maps built
// from the pictures, an experiment prepared from seed 1 and run up to a given year.
#pragma once

#include <memory>
#include <string>

#include "dorov/display/display.h"
#include "dorov/model/dynamics.h"
#include "dorov/model/random.h"
#include "dorov/program/progress.h"
#include "dorov/program/runloop.h"
#include "dorov/program/session.h"
#include "dorov/program/startup.h"
#include "fonts/fonts.h"
#include "sgraph/sgraph.h"

namespace benchsupport {

inline std::string DataFile(const std::string& name) {
  return std::string(DOROV_SOURCE_DIR) + "/data/" + name;
}

struct StartedRun {
  std::unique_ptr<dorov::Session> session = std::make_unique<dorov::Session>();
  std::unique_ptr<dorov::FieldStepper> stepper = std::make_unique<dorov::FieldStepper>();
};

// Reads `scenario` headless with the shipped font, as a batch would.
inline std::unique_ptr<dorov::Session> ReadShippedScenario(const std::string& scenario) {
  auto session = std::make_unique<dorov::Session>();
  session->options.headless = true;
  session->options.experiments = 1;
  session->options.seed = 1;
  fonts::InitFont(session->font);
  fonts::LoadFont(session->font, DataFile("sserif10.fnt"), fonts::Cp866ToCp1251);
  sgraph::SetVideoMode(session->screen, sgraph::GraphicsMode);
  dorov::ReadScenario(*session, DataFile(scenario));
  return session;
}

// Experiment 1 of seed 1, drawn and run from the start year to `untilYear`.
inline StartedRun RunShippedScenarioUntil(const std::string& scenario, dorov::Real untilYear) {
  StartedRun run;
  run.session = ReadShippedScenario(scenario);
  dorov::Session& session = *run.session;
  dorov::World& world = session.world;
  dorov::RandomizeFromSeed(session.random, 1, 1);
  dorov::PrepareExperiment(world, session.random);
  dorov::PrepareStepper(world, *run.stepper);
  dorov::DrawExperimentScreen(session.screen, session.font, world);
  const dorov::Real endYear = world.scenario.EndYear;
  world.scenario.EndYear = untilYear;
  dorov::RunLog log;
  dorov::Progress progress;
  std::uint8_t key = 0;
  dorov::RunExperiment(session, *run.stepper, key, log, progress);
  world.scenario.EndYear = endYear;
  return run;
}

}  // namespace benchsupport
