#include "dorov/program/cycle.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/utc.h"
#include "dorov/display/display.h"
#include "dorov/display/maps.h"
#include "dorov/model/dynamics.h"
#include "dorov/model/random.h"
#include "dorov/model/scenario.h"
#include "dorov/program/batch.h"
#include "dorov/program/batch_manifest.h"
#include "dorov/program/batch_pictures.h"
#include "dorov/program/progress.h"
#include "dorov/program/runloop.h"
#include "dorov/program/startup.h"
#include "dorov/study/atlas.h"
#include "dorov/study/export.h"
#include "dorov/study/georeference.h"
#include "dorov/study/results.h"
#include "dorov/study/run_log.h"
#include "graphon/graphon.h"
#include "platform/clock.h"
#include "platform/cores.h"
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

// The map picture again without the fields, its frame, and the next experiment's number.
base::Status ShowNextExperiment(Session& session) {
  const auto next = static_cast<std::uint16_t>(session.ExperimentNumber + 1);  // 65535 wraps
  if (base::Status drawn = DrawExperimentOpening(session, next); !drawn) return drawn;
  ++session.ExperimentNumber;
  return {};
}

// The outputs of a finished experiment, its snapshot and then its export, written on a
// thread of its own while the next experiment runs. Their outcome is taken before anything
// else is recorded or reported, so that a failure ends the cycle where writing them in line
// would have ended it: an export is not written after its snapshot failed.
class OutputsWriter {
 public:
  OutputsWriter() = default;
  OutputsWriter(const OutputsWriter&) = delete;
  OutputsWriter& operator=(const OutputsWriter&) = delete;
  ~OutputsWriter() { (void)Wait(); }

  // `world` (null without an export) is copied for the export.
  void Start(const Options& options, std::optional<PendingSnapshot> snapshot, const World* world,
             const ExperimentRecord& record, RunLog log) {
    std::optional<World> exported;
    if (world != nullptr) exported = *world;
    thread_ = std::thread([this, &options, snapshot = std::move(snapshot),
                           world = std::move(exported), record, log = std::move(log)] {
      const char* writing = "a snapshot";
      try {
        if (snapshot) status_ = base::ReplaceFilesUnsynced({{snapshot->name, snapshot->bytes}});
        if (!status_ || !world) return;
        writing = "an export";
        // In a directory of its own, shown whole with one rename: the next file of the
        // batch waits for this one, so the staging takes no room that file needs.
        const std::string& directory = *options.exportDir;
        const std::vector<ExportFile> files =
            ExperimentExportFiles(*world, record, log, options.exportFormat);
        status_ = CommitExportFiles(directory, record.experiment, files,
                                    StageExportFiles(directory, record.experiment, files,
                                                     SpareForStaging(options, files, 1)));
      } catch (const std::bad_alloc&) {
        status_ = base::Problem{std::string("dorov: out of memory writing ") + writing};
      }
    });
  }
  // The outcome of the outputs started last; success when none are being written.
  base::Status Wait() {
    if (thread_.joinable()) thread_.join();
    base::Status status = std::move(status_);
    status_ = {};
    return status;
  }

 private:
  std::thread thread_;
  base::Status status_;
};

base::Result<int> RunExperimentsOneByOne(Session& session, int planned) {
  World& world = session.world;
  const Options& options = session.options;
  Progress progress = MakeProgress(options.headless, session.progressStream,
                                   world.scenario.StartYear, world.scenario.EndYear, planned);
  const auto stepper = std::make_unique<FieldStepper>();
  int finished = 0;
  const std::uint16_t first = session.ExperimentNumber;
  // The snapshot and export of the experiment before are written while the next one runs;
  // their outcome is taken before anything else is recorded or reported.
  OutputsWriter outputsWriter;
  const auto written = [&]() -> base::Status { return outputsWriter.Wait(); };
  // A problem, unless the outputs before it failed first.
  const auto fail = [&](base::Problem problem) -> base::Result<int> {
    if (base::Status before = written(); !before) return before.problem();
    return problem;
  };
  while (session.LastKey != EscapeKey && !platform::InterruptRequested()) {
    SeedExperiment(session);
    if (base::Status prepared = PrepareExperiment(world, session.random); !prepared)
      return fail(prepared.problem());
    PrepareStepper(world, *stepper);
    ExperimentRecord record;
    record.experiment = session.ExperimentNumber;
    record.seed = options.seed;
    DescribeOrigin(session, record);
    record.bornAtOnce = BornAtOnce(world);
    StartExperimentScreen(session);

    RunLog log;
    log.keepTension = options.exportDir.has_value();
    BeginExperimentProgress(progress, session.ExperimentNumber);
    if (session.ExperimentNumber == first) StartMovie(session);
    if (base::Status ran = RunExperiment(session, *stepper, session.LastKey, log, progress); !ran)
      return fail(ran.problem());
    const RunEnd ended = HowItEnded(session.LastKey);
    EndExperimentProgress(progress, log.finalYear, RunEndProgressWord(ended));
    if (base::Status filmed = FinishMovie(session); !filmed) return fail(filmed.problem());
    if (session.LastKey == EscapeKey) break;

    record.ended = ended;
    record.dominant = ResultsColumn(world);
    if (base::Status before = written(); !before) return before.problem();
    // Synced before this experiment is recorded, when the outputs of those before it are
    // written: a synced journal then never holds an experiment whose export is still to come.
    if (base::Status synced = SyncResults(session); !synced) return synced.problem();
    if (base::Status recorded = RecordResult(session, record); !recorded) return recorded.problem();
    if (session.atlas) AddOutcomesToAtlas(*session.atlas, CellOutcomes(world));
    // The snapshot before the export, so that files are written in one order whatever the
    // timing: a full disk then stops a batch at the same file on any number of threads.
    std::optional<PendingSnapshot> snapshot;
    if (base::Status shown = KeepRecordedScreen(session, record.experiment, snapshot); !shown)
      return fail(shown.problem());
    if (snapshot || options.exportDir)
      outputsWriter.Start(options, std::move(snapshot), options.exportDir ? &world : nullptr,
                          record, std::move(log));
    if (planned > 0 && ++finished >= planned) break;
    // The next number would wrap to 0 and replay the batch's first experiments as new ones.
    if (options.seed && static_cast<std::uint64_t>(record.experiment) >= LastExperimentNumber) {
      PrintError("dorov: experiment " + std::to_string(LastExperimentNumber) +
                 " is the last one a seeded batch can number: the run ends here");
      break;
    }
  }
  if (base::Status before = written(); !before) return before.problem();
  return EndStatus();
}

}  // namespace

std::array<bool, MaxEthnoses + 1> BornAtOnce(const World& world) {
  std::array<bool, MaxEthnoses + 1> born{};
  for (std::uint16_t e = 1; e <= world.scenario.EthnosCount(); ++e) born[e] = !world.run[e].Unborn;
  return born;
}

void DescribeOrigin(const Session& session, ExperimentRecord& record) {
  if (!session.options.exportDir) return;
#ifdef DOROV_VERSION
  record.dorovVersion = DOROV_VERSION;
#else
  record.dorovVersion = "unknown";
#endif
  record.inputs = session.inputsFingerprint;
}

RunEnd HowItEnded(std::uint8_t key) {
  if (key == EscapeKey)
    return platform::InterruptRequested() ? RunEnd::Interrupted : RunEnd::Escape;
  return key == SpaceKey ? RunEnd::Space : RunEnd::YearsDone;
}

void StartExperimentScreen(Session& session) {
  session.world.CityListTop = 1;  // the export records it, drawn or not
  DrawOnScreens(session, [&](sgraph::Screen& screen) {
    DrawExperimentScreen(screen, session.font, session.world);
  });
}

base::Status RecordResult(Session& session, const ExperimentRecord& record) {
  const Options& options = session.options;
  if (!session.results)
    session.results = std::make_unique<ResultsWriter>(options.ResultsName, session.world.scenario);
  std::vector<std::uint64_t> endedEarly;
  if (record.ended == RunEnd::Space)
    endedEarly.push_back(static_cast<std::uint64_t>(record.experiment));
  const base::Status appended =
      session.results->Append(record.dominant, [&](unsigned long experiments) {
        return UpdateManifest(options.ResultsName, session.manifest, 1, experiments, endedEarly);
      });
  if (appended) {
    if (session.runRecorded++ == 0)
      session.runFirst = static_cast<std::uint64_t>(record.experiment);
  }
  return appended;
}

namespace {

// The directories of the outputs the batch has written into (its snapshots' and its
// export's), one for each file system, since one sync serves the whole of it. A directory
// that cannot be looked at stays, so that its sync says why.
std::vector<std::string> OutputsWritten(const Session& session) {
  std::vector<std::string> written = session.snapshotDirectories;
  const Options& options = session.options;
  std::error_code error;
  if (options.exportDir && std::filesystem::exists(*options.exportDir, error))
    written.push_back(*options.exportDir);
  std::vector<std::string> directories;
  std::vector<dev_t> devices;
  for (const std::string& directory : written) {
    struct stat info {};
    if (::stat(directory.c_str(), &info) == 0) {
      if (std::find(devices.begin(), devices.end(), info.st_dev) != devices.end()) continue;
      devices.push_back(info.st_dev);
    }
    directories.push_back(directory);
  }
  return directories;
}

base::Status SyncFileSystems(const std::vector<std::string>& directories) {
  for (const std::string& directory : directories)
    if (base::Status synced = base::SyncFileSystem(directory); !synced) return synced;
  return {};
}

base::Status SyncOutputs(const Session& session) {
  // Exports and snapshots are written unsynced and shown by renames; their file systems are
  // synced with the table's journal and before it, so that the experiments a synced journal
  // holds have their outputs too, and one request serves all the files of that while.
  return SyncFileSystems(OutputsWritten(session));
}

// Starts a sync of the outputs' file systems on a thread of its own; false when there is
// nothing to sync or no thread to be had.
bool StartSyncAhead(Session& session) {
  std::vector<std::string> directories = OutputsWritten(session);
  if (directories.empty()) return false;
  try {
    session.outputsSyncing = std::async(std::launch::async, [directories = std::move(directories)] {
      return SyncFileSystems(directories);
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace

base::Status SyncResults(Session& session) {
  // A sync writes at least a page and the file system's own record of it, many times what
  // one experiment adds; once a second keeps the bytes written near the table's size and
  // loses at most that second's experiments to a crash of the machine (a killed program
  // loses none: what it appended is in the journal). The fold at the end syncs everything.
  constexpr std::chrono::seconds SyncInterval{1};
  if (!session.results) return {};
  std::future<base::Status>& ahead = session.outputsSyncing;
  if (ahead.valid()) {
    // The recording goes on while the sync ahead writes out the outputs of that second.
    if (ahead.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return {};
    if (base::Status synced = ahead.get(); !synced) return synced;
  } else {
    if (std::chrono::steady_clock::now() - session.resultsSynced < SyncInterval) return {};
    if (StartSyncAhead(session)) return {};
  }
  session.resultsSynced = std::chrono::steady_clock::now();
  // Again, for the outputs written since the sync ahead began, before the journal that
  // records them: a synced journal never holds an experiment whose outputs are not synced.
  if (base::Status synced = SyncOutputs(session); !synced) return synced;
  return session.results->Sync();
}

base::Status FinishResults(Session& session, base::Status& exported) {
  if (!session.results) return {};
  // The outputs' failure is not the table's: the table still takes what was recorded. A
  // failure the sync ahead saw is not seen again by the next sync.
  if (session.outputsSyncing.valid()) exported = session.outputsSyncing.get();
  if (exported) exported = SyncOutputs(session);
  const base::Status finished = session.results->Finish();
  session.results.reset();
  return finished;
}

base::Status DrawExperimentOpening(Session& session, std::uint16_t experiment) {
  const Scenario& scenario = session.world.scenario;
  std::string reason;
  const base::Result<graphon::LoadResult> loaded =
      ReloadMapPicture(session, scenario.LandscapePicture, reason);  // the result is not examined
  if (!loaded) return loaded.problem();
  const std::uint16_t colour = scenario.Landscapes.empty() ? 0 : scenario.Landscapes[0].Colour;
  DrawMapFrame(session.screen, scenario, colour);
  fonts::DrawText(session.screen, session.font, scenario.MapRight, 0, ExperimentLabel, colour);
  fonts::DrawText(session.screen, session.font, scenario.MapRight + 100, 0,
                  std::to_string(experiment), ExperimentNumberColour);
  return {};
}

base::Status SnapshotBytes(const Session& session, const std::string& name, std::string& bytes) {
  return graphon::ScreenBmpBytes(session.screen, 0, 0, sgraph::SurfaceWidth - 1,
                                 sgraph::SurfaceHeight - 1, name, session.picture, bytes);
}

namespace {

// The snapshot staged ahead where it takes the name, else written now.
base::Status PutSnapshot(const Session& session, const std::string& name,
                         std::unique_ptr<base::FileReplacement> staged) {
  // Whatever kept the staged file from its place (another run removed it as stale, the name
  // became a directory) is met again, and said, by the write in place.
  if (staged && staged->Name() == name && staged->Commit(false)) return {};
  staged.reset();
  std::string bytes;
  if (base::Status made = SnapshotBytes(session, name, bytes); !made) return made;
  return base::ReplaceFilesUnsynced({{name, bytes}});
}

// The snapshot's directory among those the batch syncs.
void NoteSnapshotDirectory(Session& session, const std::string& name) {
  const std::filesystem::path parent = std::filesystem::path(name).parent_path();
  const std::string directory = parent.empty() ? "." : parent.string();
  std::vector<std::string>& directories = session.snapshotDirectories;
  if (std::find(directories.begin(), directories.end(), directory) == directories.end())
    directories.push_back(directory);
}

}  // namespace

base::Status ShowRecordedScreen(Session& session, int experiment,
                                std::unique_ptr<base::FileReplacement> staged) {
  if (!session.screenUse.Seen()) {
    ++session.ExperimentNumber;
    return {};
  }
  const Options& options = session.options;
  if (options.snapshotPattern) {
    const std::string name = SnapshotName(*options.snapshotPattern, experiment);
    if (base::Status written = PutSnapshot(session, name, std::move(staged)); !written)
      return written;
    NoteSnapshotDirectory(session, name);
  }
  return ShowNextExperiment(session);
}

base::Status KeepRecordedScreen(Session& session, int experiment,
                                std::optional<PendingSnapshot>& snapshot) {
  if (!session.screenUse.Seen()) {
    ++session.ExperimentNumber;
    return {};
  }
  const Options& options = session.options;
  if (options.snapshotPattern) {
    PendingSnapshot made;
    made.name = SnapshotName(*options.snapshotPattern, experiment);
    if (base::Status taken = SnapshotBytes(session, made.name, made.bytes); !taken) return taken;
    NoteSnapshotDirectory(session, made.name);
    snapshot = std::move(made);
  }
  return ShowNextExperiment(session);
}

int EndStatus() {
  return platform::InterruptExitStatus();
}

int PlannedExperiments(const Options& options) {
  if (options.experiments) return *options.experiments;
  return options.headless && !options.keys ? 1 : 0;
}

// A seeded batch's run log takes a line for this run: how long it took on how many jobs and
// cores. Losing it loses no result, so a failure is said and the run's status stands.
void LogRun(const Session& session, int jobs, std::chrono::steady_clock::time_point started,
            double cpuAtStart, const std::string& startedUtc) {
  if (!session.manifest.manifest || session.runRecorded == 0) return;
  // Only while the manifest there still describes what this run recorded: another run that
  // added to the table meanwhile took it away.
  const std::string& table = session.options.ResultsName;
  const base::Result<std::optional<BatchManifest>> there = ReadBatchManifest(table);
  if (!there || !*there) return;
  const BatchManifest& manifest = **there;
  if (manifest.seed != session.manifest.manifest->seed ||
      manifest.inputsHash != session.manifest.manifest->inputsHash ||
      session.runFirst < manifest.first ||
      session.runFirst - manifest.first + session.runRecorded > manifest.count)
    return;
  RunLogEntry entry;
  entry.started = startedUtc;
#ifdef DOROV_VERSION
  entry.version = DOROV_VERSION;
#else
  entry.version = "unknown";
#endif
  entry.inputs = manifest.inputsHash;
  entry.seed = manifest.seed;
  entry.first = session.runFirst;
  entry.experiments = session.runRecorded;
  entry.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  entry.cpuSeconds = platform::ProcessCpuSeconds() - cpuAtStart;
  entry.jobs = static_cast<std::uint64_t>(std::max(jobs, 1));
  entry.cores = static_cast<std::uint64_t>(platform::UsableCores());
  if (const base::Status logged = AppendRunLog(table, entry); !logged)
    PrintError("dorov: the run was not logged (" + logged.problem().message +
               "); the results and the manifest are whole");
}

base::Result<int> RunExperimentCycle(Session& session) {
  const auto started = std::chrono::steady_clock::now();
  const double cpuAtStart = platform::ProcessCpuSeconds();
  const std::string startedUtc = base::UtcNow();
  const int planned = PlannedExperiments(session.options);
  const int jobs = BatchJobs(session.options, planned);
  if (session.options.atlasDir) {
    // A georeference that cannot serve the atlas stops the batch before its first experiment.
    const Scenario& scenario = session.world.scenario;
    if (const auto geo = ReadGeoreferenceFor(scenario.FileName, scenario); !geo)
      return geo.problem();
    session.atlas = EmptyAtlas(scenario);
  }
  if (session.options.exportDir) RemoveStaleStagings(*session.options.exportDir);
  const base::Result<int> status = jobs > 1 ? RunParallelBatch(session, jobs, planned)
                                            : RunExperimentsOneByOne(session, planned);
  // What was recorded is folded into the table however the batch ended. Where that fails
  // too (a full disk), the journal keeps it for the next reader, and the user is told.
  base::Status exported;
  if (const base::Status finished = FinishResults(session, exported); !finished) {
    const std::string& table = session.options.ResultsName;
    const std::string waiting = finished.problem().message +
                                "\ndorov: the results recorded wait in " + TableJournalName(table) +
                                "; the next run or --summary on " + table + " folds them into it";
    if (status) return base::Problem{waiting, finished.problem().status};
    return base::Problem{status.problem().message + "\n" + waiting, status.problem().status};
  }
  if (status && !exported) return exported.problem();
  // The atlas of the experiments recorded, an interrupted batch's too.
  if (status && session.atlas) {
    if (base::Status written = WriteAtlas(*session.options.atlasDir, session.world.scenario,
                                          session.font, *session.atlas);
        !written)
      return written.problem();
  }
  if (status) LogRun(session, jobs, started, cpuAtStart, startedUtc);
  return status;
}

}  // namespace dorov
