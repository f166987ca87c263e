#include "dorov/program/program.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "base/cp866.h"
#include "dorov/display/maps.h"
#include "dorov/model/export.h"
#include "dorov/program/batch_manifest.h"
#include "dorov/program/check.h"
#include "dorov/program/cycle.h"
#include "dorov/program/merge_command.h"
#include "dorov/program/startup.h"
#include "dorov/program/summary_command.h"
#include "fonts/fonts.h"
#include "platform/fatal.h"
#include "platform/signals.h"
#include "sgraph/sgraph.h"

namespace dorov {
namespace {

int RunProgram(Session& session) {
  if (session.options.snapshotPattern) {
    if (const auto problem = SnapshotPatternProblem(*session.options.snapshotPattern))
      throw platform::Fatal(2, "dorov: " + *problem);
  }
  platform::InstallInterruptHandlers();
  StartGraphics(session);
  ReadScenario(session, session.options.ScenarioName);
  session.batchManifest = PrepareBatchManifest(session.options, session.world.scenario);
  session.ExperimentNumber = static_cast<std::uint16_t>(session.options.first);
  ShowTitle(session, session.LastKey);
  const int status = RunExperimentCycle(session);
  Shutdown(session);
  return status;
}

}  // namespace

void Shutdown(Session& session) {
  SetScreenMode(session, sgraph::TextMode);
  fonts::ReleaseFont(session.font);
  ReleaseGrids(session.world);
}

int Main(int argc, char** argv) {
  Session session;
  try {
    session.options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    // A shipped scenario runs by its name from any directory; its results table, named
    // from the argument as given, stays in the current directory.
    session.options.ScenarioName = FindScenarioFile(session.options.ScenarioName);
    const Options& options = session.options;
    if (options.help) {
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    }
    if (options.version) {
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    }
    if (options.check) return RunCheck(session);
    if (options.summary) return RunSummary(options);
    if (options.mergeOutput) return RunMerge(options);
    fonts::InitFont(session.font);
    return RunProgram(session);
  } catch (const platform::Fatal& fatal) {
    SetScreenMode(session, sgraph::TextMode);
    PrintError(fatal.what());
    return fatal.status;
  } catch (const std::bad_alloc&) {
    SetScreenMode(session, sgraph::TextMode);
    PrintError(base::Cp866ToUtf8(MapMessage(graphon::LoadResult::NoMemory)));
    return 1;
  }
}

}  // namespace dorov
