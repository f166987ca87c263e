#include "dorov/program/program.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "base/cp866.h"
#include "base/files.h"
#include "dorov/display/maps.h"
#include "dorov/program/batch.h"
#include "dorov/program/batch_manifest.h"
#include "dorov/program/batch_pictures.h"
#include "dorov/program/check.h"
#include "dorov/program/cycle.h"
#include "dorov/program/merge_command.h"
#include "dorov/program/output_paths.h"
#include "dorov/program/report_command.h"
#include "dorov/program/startup.h"
#include "dorov/program/study_command.h"
#include "dorov/program/summary_command.h"
#include "dorov/study/export.h"
#include "fonts/fonts.h"
#include "platform/signals.h"
#include "sgraph/sgraph.h"

namespace dorov {
namespace {

base::Result<int> RunProgram(Session& session) {
  if (session.options.snapshotPattern) {
    const base::Status pattern = CheckSnapshotPattern(*session.options.snapshotPattern);
    if (!pattern)
      return base::Problem{"dorov: " + pattern.problem().message, pattern.problem().status};
  }
  if (base::Status jobs = CheckJobs(session.options); !jobs) return jobs.problem();
  if (base::Status paths = CheckOutputPaths(session.options); !paths) return paths.problem();
  platform::InstallInterruptHandlers();
  if (base::Status started = StartGraphics(session); !started) return started.problem();
  if (base::Status read = ReadScenario(session, session.options.ScenarioName); !read)
    return read.problem();
  // A journal a writer left is folded first, so that the manifest read agrees with the table.
  if (base::Status settled = SettleTable(session.options.ResultsName); !settled)
    return settled.problem();
  base::Result<ManifestPlan> manifest = PlanBatchManifest(session.options, session.world.scenario);
  if (!manifest) return manifest.problem();
  session.manifest = std::move(manifest).value();
  if (!session.manifest.note.empty()) PrintError(session.manifest.note);
  if (session.options.exportDir) {
    const base::Result<std::string> inputs = InputsFingerprint(session.world.scenario);
    if (!inputs) return inputs.problem();
    session.inputsFingerprint = *inputs;
  }
  // Whether the batch is done or goes on, the snapshots a killed run of it left written
  // ahead are removed.
  if (const int planned = PlannedExperiments(session.options);
      session.options.snapshotPattern && planned > 0 && session.options.first > 0)
    RemoveStaleSnapshots(*session.options.snapshotPattern,
                         static_cast<std::uint64_t>(session.options.first) +
                             static_cast<std::uint64_t>(planned) - 1);
  if (base::Status exported = ExportMissingExperiments(session, session.manifest.exportedFirst,
                                                       session.manifest.exportedCount);
      !exported)
    return exported.problem();
  if (session.manifest.complete) {
    Shutdown(session);
    return 0;
  }
  if (const std::optional<std::uint64_t> first = session.manifest.first) {
    // Only the experiments the table lacks: the batch's end stays where the command put it.
    Options& options = session.options;
    if (options.experiments)
      options.experiments = options.first + *options.experiments - static_cast<int>(*first);
    options.first = static_cast<int>(*first);
  }
  session.ExperimentNumber = static_cast<std::uint16_t>(session.options.first);
  ShowTitle(session, session.LastKey);
  const base::Result<int> status = RunExperimentCycle(session);
  if (status) Shutdown(session);
  return status;
}

// The command line, then the one thing it asks for.
base::Result<int> Run(Session& session, const std::vector<std::string>& arguments) {
  // "study" and "report" first are subcommands; a scenario of either name is run as ./study
  // or ./report.
  if (!arguments.empty() && arguments.front() == "study")
    return RunStudyCommand(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  if (!arguments.empty() && arguments.front() == "report")
    return RunReport(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  base::Result<Options> parsed = ParseCommandLine(arguments);
  if (!parsed) return parsed.problem();
  session.options = std::move(parsed).value();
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
  // A scenario that is not there is said with where it was looked for.
  std::error_code error;
  if (!options.mergeOutput && !std::filesystem::exists(options.ScenarioName, error))
    return base::Problem{base::FileProblem("Open", options.ScenarioName, ENOENT).message + "\n" +
                         MissingScenarioMessage(options.ScenarioName)};
  if (options.check) return RunCheck(session);
  // --check writes no table; everything else reads or writes tables.
  if (base::Status tables = CheckTablesAreTables(options); !tables) return tables.problem();
  if (options.summary) return RunSummary(options);
  if (!options.atlasFrom.empty()) return RunAtlasFrom(session);
  if (options.mergeOutput) return RunMerge(options);
  fonts::InitFont(session.font);
  return RunProgram(session);
}

// The end of a run that met a problem: back to the text console, the message on standard
// error, and the problem's exit status.
int EndWithProblem(Session& session, const base::Problem& problem) {
  SetScreenMode(session, sgraph::TextMode);
  PrintError(WithProgramName(problem.message));
  return problem.status;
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
    const base::Result<int> status = Run(session, std::vector<std::string>(argv + 1, argv + argc));
    return status ? *status : EndWithProblem(session, status.problem());
  } catch (const std::bad_alloc&) {
    return EndWithProblem(
        session, base::Problem{base::Cp866ToUtf8(MapMessage(graphon::LoadResult::NoMemory))});
  }
}

}  // namespace dorov
