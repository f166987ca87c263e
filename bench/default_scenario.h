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
  std::string problem;  // what kept the run from starting, empty when it started
};

// Reads `scenario` headless with the shipped font, as a batch would; `problem` receives
// the message of what failed, empty when all went well.
inline std::unique_ptr<dorov::Session> ReadShippedScenario(const std::string& scenario,
                                                           std::string& problem) {
  auto session = std::make_unique<dorov::Session>();
  session->options.headless = true;
  session->options.experiments = 1;
  session->options.seed = 1;
  fonts::InitFont(session->font);
  base::Status status =
      fonts::LoadFont(session->font, DataFile("sserif10.fnt"), fonts::Cp866ToCp1251);
  sgraph::SetVideoMode(session->screen, sgraph::GraphicsMode);
  if (status) status = dorov::ReadScenario(*session, DataFile(scenario));
  if (!status) problem = status.problem().message;
  return session;
}

// Experiment 1 of seed 1, drawn and run from the start year to `untilYear`.
inline StartedRun RunShippedScenarioUntil(const std::string& scenario, dorov::Real untilYear) {
  StartedRun run;
  run.session = ReadShippedScenario(scenario, run.problem);
  if (!run.problem.empty()) return run;
  dorov::Session& session = *run.session;
  dorov::World& world = session.world;
  dorov::RandomizeFromSeed(session.random, 1, 1);
  if (const base::Status prepared = dorov::PrepareExperiment(world, session.random); !prepared) {
    run.problem = prepared.problem().message;
    return run;
  }
  dorov::PrepareStepper(world, *run.stepper);
  session.screenUse.snapshots = true;  // drawn as a batch keeping snapshots draws it
  dorov::DrawExperimentScreen(session.screen, session.font, world);
  const dorov::Real endYear = world.scenario.EndYear;
  world.scenario.EndYear = untilYear;
  dorov::RunLog log;
  dorov::Progress progress;
  std::uint8_t key = 0;
  if (const base::Status ran = dorov::RunExperiment(session, *run.stepper, key, log, progress);
      !ran)
    run.problem = ran.problem().message;
  world.scenario.EndYear = endYear;
  return run;
}

}  // namespace benchsupport
