#include "dorov/program/cycle.h"

#include <memory>

#include "dorov/display/display.h"
#include "dorov/display/maps.h"
#include "dorov/model/dynamics.h"
#include "dorov/model/export.h"
#include "dorov/model/random.h"
#include "dorov/model/results.h"
#include "dorov/model/scenario.h"
#include "dorov/program/batch_manifest.h"
#include "dorov/program/progress.h"
#include "dorov/program/runloop.h"
#include "dorov/program/startup.h"
#include "graphon/graphon.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/signals.h"

namespace dorov {
namespace {

inline constexpr std::uint16_t ExperimentNumberColour = 210;

void SeedExperiment(Session& session) {
  if (session.options.seed)
    RandomizeFromSeed(session.random, *session.options.seed, session.ExperimentNumber);
  else
    RandomizeFromClock(session.random, platform::ClockSeed());
}

// Which ethnoses PrepareExperiment made born at once, before the run changes the flags.
std::array<bool, MaxEthnoses + 1> BornAtOnce(const World& world) {
  std::array<bool, MaxEthnoses + 1> born{};
  for (std::uint16_t e = 1; e <= world.scenario.EthnosCount(); ++e) born[e] = !world.run[e].Unborn;
  return born;
}

const char* HowItEnded(std::uint8_t key) {
  if (key == EscapeKey) return platform::InterruptRequested() ? "interrupted" : "escape";
  return key == SpaceKey ? "space" : "done";
}

void SaveBatchOutputs(Session& session, const RunLog& log, const ExperimentRecord& record) {
  const Options& options = session.options;
  if (options.exportDir) WriteExperimentExport(*options.exportDir, session.world, record, log);
  if (options.snapshotPattern)
    graphon::SaveScreenBmp(
        session.screen, 0, 0, platform::kSurfaceWidth - 1, platform::kSurfaceHeight - 1,
        SnapshotName(*options.snapshotPattern, record.experiment), session.picture);
}

// The map picture again without the fields, its frame, and the next experiment's number.
void ShowNextExperiment(Session& session) {
  const Scenario& scenario = session.world.scenario;
  graphon::LoadResult result = graphon::LoadResult::NotFound;
  graphon::LoadPicture(session.screen,
                       ResolvePictureName(scenario.LandscapePicture, scenario.FileName), 40, 25,
                       session.picture, result);
  const std::uint16_t colour = scenario.Landscapes.empty() ? 0 : scenario.Landscapes[0].Colour;
  DrawMapFrame(session.screen, scenario, colour);
  ++session.ExperimentNumber;
  fonts::DrawText(session.screen, session.font, scenario.MapRight, 0, ExperimentLabel, colour);
  fonts::DrawText(session.screen, session.font, scenario.MapRight + 100, 0,
                  std::to_string(session.ExperimentNumber), ExperimentNumberColour);
}

int EndStatus() {
  return platform::InterruptRequested() ? InterruptedStatus : 0;
}

}  // namespace

int PlannedExperiments(const Options& options) {
  if (options.experiments) return *options.experiments;
  return options.headless && !options.keys ? 1 : 0;
}

int RunExperimentCycle(Session& session) {
  World& world = session.world;
  const Options& options = session.options;
  const int planned = PlannedExperiments(options);
  Progress progress = MakeProgress(options.headless, stderr, world.scenario.StartYear,
                                   world.scenario.EndYear, planned);
  const auto stepper = std::make_unique<FieldStepper>();
  int finished = 0;
  while (session.LastKey != EscapeKey && !platform::InterruptRequested()) {
    SeedExperiment(session);
    PrepareExperiment(world, session.random);
    PrepareStepper(world, *stepper);
    ExperimentRecord record;
    record.experiment = session.ExperimentNumber;
    record.seed = options.seed;
    record.bornAtOnce = BornAtOnce(world);
    DrawExperimentScreen(session.screen, session.font, world);

    RunLog log;
    log.keepTension = options.exportDir.has_value();
    BeginExperimentProgress(progress, session.ExperimentNumber);
    RunExperiment(session, *stepper, session.LastKey, log, progress);
    EndExperimentProgress(progress, log.finalYear, HowItEnded(session.LastKey));
    if (session.LastKey == EscapeKey) break;

    record.key = session.LastKey;
    record.dominant = ResultsColumn(world);
    WriteResultsColumn(options.ResultsName, world.scenario, record.dominant);
    if (session.batchManifest)
      CountExperimentInManifest(options.ResultsName, *session.batchManifest);
    SaveBatchOutputs(session, log, record);
    ShowNextExperiment(session);
    if (planned > 0 && ++finished >= planned) break;
  }
  return EndStatus();
}

}  // namespace dorov
