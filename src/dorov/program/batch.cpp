#include "dorov/program/batch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/files.h"
#include "dorov/display/display.h"
#include "dorov/model/dynamics.h"
#include "dorov/model/random.h"
#include "dorov/program/batch_manifest.h"
#include "dorov/program/batch_pictures.h"
#include "dorov/program/cycle.h"
#include "dorov/program/in_order.h"
#include "dorov/program/progress.h"
#include "dorov/program/runloop.h"
#include "dorov/program/startup.h"
#include "dorov/study/atlas.h"
#include "dorov/study/export.h"
#include "dorov/study/results.h"
#include "graphon/graphon.h"
#include "platform/clock.h"
#include "platform/cores.h"
#include "platform/signals.h"

namespace dorov {
namespace {

// One experiment as its thread leaves it for recording.
struct Outcome {
  bool finished = false;  // false: an interrupt cut the run short, or it failed
  std::optional<base::Problem> problem;
  ExperimentRecord record;
  Real finalYear = 0;
  std::vector<ExportFile> exportFiles;
  std::unique_ptr<base::DirectoryStaging> stagedExport;  // removed unless recorded
  ScreenWrites writes;
  // --snapshot: written ahead from the thread's screen, with that screen's mode and palette;
  // it serves where the batch's screen comes out the same. Removed unless it serves.
  std::unique_ptr<base::FileReplacement> snapshot;
  std::array<std::uint8_t, 256> snapshotMode{};
  std::array<sgraph::PaletteEntry, 256> snapshotPalette{};
  std::vector<std::uint8_t> cells;  // --atlas: per cell the outcome that dominated it
};

// Screen writes handed back by the recording for the threads to fill again: made anew for
// each experiment and given back by another thread, buffers of this size were returned to
// the system and taken again each time, which stalls every thread of the process.
struct SpareWrites {
  std::mutex mutex;
  std::vector<ScreenWrites> writes;
  ScreenWrites Take() {
    const std::lock_guard lock(mutex);
    if (writes.empty()) return {};
    ScreenWrites taken = std::move(writes.back());
    writes.pop_back();
    return taken;
  }
  void Give(ScreenWrites given) {
    const std::lock_guard lock(mutex);
    writes.push_back(std::move(given));
  }
};

// What one thread owns: a session of its own (screen, probe, world, random source) and a
// stepper. It never touches the keyboard, a display or the progress line.
struct Worker {
  Session session;
  std::unique_ptr<FieldStepper> stepper = std::make_unique<FieldStepper>();
  Progress progress;      // disabled
  int stagingWindow = 1;  // how far ahead of the recording its experiments may run
  // Snapshots written ahead: each experiment after the batch's first begins on a screen
  // opened as the batch's screen is opened for it.
  bool stagesSnapshots = false;
  std::uint16_t firstExperiment = 0;
  std::string snapshotBytes;  // kept between experiments for the same reason
  SpareWrites* spareWrites = nullptr;
};

std::unique_ptr<Worker> MakeWorker(const Session& main) {
  auto worker = std::make_unique<Worker>();
  Session& s = worker->session;
  s.options = main.options;
  s.screen = main.screen;
  s.font = main.font;
  s.picture = main.picture;
  s.world = main.world;
  s.inputsFingerprint = main.inputsFingerprint;
  s.progressStream = nullptr;
  s.screenUse = main.screenUse;
  // The movie sees the first experiment only, on the screen of the thread that runs it.
  s.screenUse.movie = false;
  if (s.screenUse.Seen()) s.probe = std::make_unique<sgraph::Screen>(main.screen);
  return worker;
}

// The snapshot of the thread's screen, written beside its name ahead of its turn where the
// disk has room to spare, as an export is staged: near a full disk the files are written in
// the order one thread writes them.
void StageSnapshot(Worker& worker, Outcome& outcome) {
  const Session& s = worker.session;
  const std::string name = SnapshotName(*s.options.snapshotPattern, outcome.record.experiment);
  const std::filesystem::path parent = std::filesystem::path(name).parent_path();
  const std::optional<base::DiskRoom> room = base::RoomOn(parent.empty() ? "." : parent.string());
  const ExportSpare spare = SpareForStaging(s.options, outcome.exportFiles, worker.stagingWindow);
  if (!room || room->bytes <= spare.bytes || room->files <= spare.files) return;
  if (!SnapshotBytes(s, name, worker.snapshotBytes)) return;
  auto file = std::make_unique<base::FileReplacement>(name);
  if (!file->Begin() || !file->Write(worker.snapshotBytes)) return;
  // On many threads the snapshots come faster than the disk takes them: written out as they
  // come, the sync at the batch's end does not wait for all of them.
  file->StartWriteBack();
  outcome.snapshot = std::move(file);
  outcome.snapshotMode = s.screen.modeInfo;
  outcome.snapshotPalette = s.picture.Palette;
}

// The experiment numbered `number`, as the one-at-a-time cycle runs it up to its results.
// An unseeded experiment seeds from the clock and its number, so that experiments started
// in the same instant on different threads still differ.
Outcome RunOne(Worker& worker, std::uint16_t number, bool films) {
  Session& s = worker.session;
  const Options& options = s.options;
  Outcome outcome;
  s.ExperimentNumber = number;
  outcome.record.experiment = number;
  RandomizeFromSeed(s.random, options.seed ? *options.seed : platform::ClockSeed(), number);
  if (base::Status prepared = PrepareExperiment(s.world, s.random); !prepared) {
    outcome.problem = prepared.problem();
    return outcome;
  }
  PrepareStepper(s.world, *worker.stepper);
  outcome.record.seed = options.seed;
  DescribeOrigin(s, outcome.record);
  outcome.record.bornAtOnce = BornAtOnce(s.world);
  s.screenUse.movie = films && options.moviePath.has_value();
  // Drawn before the probe starts: the batch's screen draws it itself.
  const bool opened = worker.stagesSnapshots &&
                      (number == worker.firstExperiment || DrawExperimentOpening(s, number));
  if (s.probe != nullptr) StartProbe(s.screen, *s.probe);
  StartExperimentScreen(s);

  RunLog log;
  log.keepTension = options.exportDir.has_value();
  std::uint8_t key = 0;
  if (s.screenUse.movie) StartMovie(s);
  if (base::Status ran = RunExperiment(s, *worker.stepper, key, log, worker.progress); !ran) {
    outcome.problem = ran.problem();
    return outcome;
  }
  if (base::Status filmed = FinishMovie(s); !filmed) {
    outcome.problem = filmed.problem();
    return outcome;
  }
  outcome.finalYear = log.finalYear;
  outcome.record.ended = HowItEnded(key);
  if (key == EscapeKey) return outcome;
  outcome.finished = true;
  outcome.record.dominant = ResultsColumn(s.world);
  if (options.atlasDir) outcome.cells = CellOutcomes(s.world);
  if (options.exportDir) {
    outcome.exportFiles = ExperimentExportFiles(s.world, outcome.record, log, options.exportFormat);
    outcome.stagedExport =
        StageExportFiles(*options.exportDir, number, outcome.exportFiles,
                         SpareForStaging(options, outcome.exportFiles, worker.stagingWindow));
  }
  if (s.probe != nullptr) {
    if (worker.spareWrites != nullptr) outcome.writes = worker.spareWrites->Take();
    WritesSinceProbe(s.screen, *s.probe, outcome.writes);
  }
  if (opened) StageSnapshot(worker, outcome);
  return outcome;
}

// The staged snapshot made right: pixels the experiment left alone hold on the thread's
// screen what that thread's earlier experiments drew, on the batch's screen what the
// experiments just before drew (the tension plot keeps every experiment's dots), so the rows
// where the two differ are written again from the batch's screen. Null where it cannot serve.
std::unique_ptr<base::FileReplacement> CorrectedSnapshot(const Session& session, Outcome& outcome) {
  std::unique_ptr<base::FileReplacement> staged = std::move(outcome.snapshot);
  const sgraph::Screen& screen = session.screen;
  constexpr int Width = sgraph::SurfaceWidth, Height = sgraph::SurfaceHeight;
  if (!staged || outcome.snapshotMode != screen.modeInfo || !sgraph::Drawable(screen) ||
      sgraph::Width(screen) != Width || sgraph::Height(screen) != Height ||
      sgraph::BytesPerLine(screen) != Width ||
      outcome.writes.pixels.size() != screen.memory.size() ||
      screen.memory.size() != std::size_t{Width} * Height ||
      std::memcmp(outcome.snapshotPalette.data(), session.picture.Palette.data(),
                  sizeof outcome.snapshotPalette) != 0)
    return nullptr;
  for (int y = 0; y < Height; ++y) {
    const std::uint8_t* ours = screen.memory.data() + std::size_t{Width} * y;
    const std::uint8_t* theirs = outcome.writes.pixels.data() + std::size_t{Width} * y;
    if (std::memcmp(ours, theirs, Width) == 0) continue;
    int from = 0, to = Width - 1;
    while (ours[from] == theirs[from]) ++from;
    while (ours[to] == theirs[to]) --to;
    const std::uint64_t at =
        graphon::ScreenBmpRowOffset(0, Width - 1, Height - 1, y) + static_cast<unsigned>(from);
    const std::string_view span(reinterpret_cast<const char*>(ours + from),
                                static_cast<std::size_t>(to - from + 1));
    if (!staged->Overwrite(at, span)) return nullptr;
  }
  if (!staged->Seal()) return nullptr;
  return staged;
}

// Off a terminal, the line of each recorded experiment, as one at a time writes it; on a
// terminal the line of the whole batch is drawn while the recording waits.
void ShowRecorded(Progress& progress, const Outcome& outcome) {
  if (progress.terminal) return;
  BeginExperimentProgress(progress, outcome.record.experiment);
  EndExperimentProgress(progress, outcome.finalYear, RunEndProgressWord(outcome.record.ended));
}

// Keeps the finished experiments at the start of `ready` as one at a time would keep them
// and ends the batch where it would end on a failure, with the same table, exports,
// snapshots and message: each experiment's column goes to the table, then its snapshot, then
// its export; then the table's journal is synced, when that is due. Gives
// how many it kept; a problem ends the batch and is left in `problem`.
int Record(Session& session, std::vector<Outcome>& ready, Progress& progress,
           std::optional<base::Problem>& problem, SpareWrites& spareWrites) {
  const Options& options = session.options;
  const bool screenIsSeen = session.screenUse.Seen();
  std::size_t kept = 0;
  const auto end = [&](base::Problem found, std::size_t recorded) {
    problem = std::move(found);
    (void)SyncResults(session);
    return static_cast<int>(recorded);
  };
  for (; kept < ready.size() && ready[kept].finished; ++kept) {
    Outcome& outcome = ready[kept];
    if (base::Status written = RecordResult(session, outcome.record); !written)
      return end(written.problem(), kept);
    if (session.atlas) AddOutcomesToAtlas(*session.atlas, outcome.cells);
    if (screenIsSeen) ApplyWrites(outcome.writes, session.screen);
    if (base::Status shown = ShowRecordedScreen(session, outcome.record.experiment,
                                                CorrectedSnapshot(session, outcome));
        !shown)
      return end(shown.problem(), kept + 1);
    if (screenIsSeen) spareWrites.Give(std::move(outcome.writes));
    if (options.exportDir)
      if (base::Status written =
              CommitExportFiles(*options.exportDir, outcome.record.experiment, outcome.exportFiles,
                                std::move(outcome.stagedExport));
          !written)
        return end(written.problem(), kept + 1);
    ShowRecorded(progress, outcome);
  }
  if (base::Status synced = SyncResults(session); !synced) {
    problem = synced.problem();
    return static_cast<int>(kept);
  }
  if (kept < ready.size()) {
    if (ready[kept].problem)
      problem = std::move(ready[kept].problem);
    else
      ShowRecorded(progress, ready[kept]);
  }
  return static_cast<int>(kept);
}

}  // namespace

void RemoveStaleSnapshots(const std::string& pattern, std::uint64_t last) {
  namespace fs = std::filesystem;
  std::map<std::string, std::set<std::string>> names;  // by directory
  for (std::uint64_t k = 1; k <= std::min(last, MaxExperimentNumber); ++k) {
    const fs::path name(SnapshotName(pattern, static_cast<int>(k)));
    names[name.has_parent_path() ? name.parent_path().string() : "."].insert(
        name.filename().string());
  }
  for (const auto& [directory, files] : names) {
    std::error_code error;
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
      const std::string name = entry->path().filename().string();
      if (name.size() <= base::TemporarySuffixLength) continue;
      const std::string of = name.substr(0, name.size() - base::TemporarySuffixLength);
      std::error_code ignored;
      if (files.count(of) != 0 && base::IsTemporaryOf(of, name) &&
          fs::is_regular_file(fs::symlink_status(entry->path(), ignored)))
        fs::remove(entry->path(), ignored);
    }
  }
}

int BatchJobs(const Options& options, int planned) {
  if (!options.headless || options.keys || planned < 2) return 1;
  int jobs = options.jobs;
  if (jobs == 0) jobs = platform::UsableCores();
  return std::min(jobs, planned);
}

base::Status CheckJobs(const Options& options) {
  if (options.jobs <= 1) return {};
  if (options.keys)
    return WrongCommandLine(
        "a key script types into one experiment after another, so --keys runs with "
        "--jobs 1");
  if (!options.headless)
    return WrongCommandLine(
        "a window shows one experiment at a time: --jobs above 1 needs --headless");
  // More threads than that only wait for one another.
  const int cores =
      std::max(platform::UsableCores(), static_cast<int>(std::thread::hardware_concurrency()));
  if (options.jobs > 4 * cores)
    return WrongCommandLine("--jobs " + std::to_string(options.jobs) + " is more than 4 x the " +
                            std::to_string(cores) + " cores of this machine");
  return {};
}

void StartProbe(const sgraph::Screen& screen, sgraph::Screen& probe) {
  probe = screen;
  for (std::uint8_t& pixel : probe.memory) pixel = static_cast<std::uint8_t>(~pixel);
}

// The loops below go through plain pointers: a byte stored through a vector's element could
// be its own data pointer, as far as the compiler knows, which it would then read again for
// every byte instead of taking many bytes at a time.
void WritesSinceProbe(const sgraph::Screen& screen, const sgraph::Screen& probe,
                      ScreenWrites& writes) {
  const std::size_t size = std::min(screen.memory.size(), probe.memory.size());
  writes.written.resize(size);
  writes.pixels.assign(screen.memory.begin(), screen.memory.begin() + static_cast<long>(size));
  std::uint8_t* written = writes.written.data();
  const std::uint8_t* now = screen.memory.data();
  const std::uint8_t* probed = probe.memory.data();
  for (std::size_t i = 0; i < size; ++i) written[i] = now[i] == probed[i] ? 1 : 0;
}

ScreenWrites WritesSinceProbe(const sgraph::Screen& screen, const sgraph::Screen& probe) {
  ScreenWrites writes;
  WritesSinceProbe(screen, probe, writes);
  return writes;
}

void ApplyWrites(const ScreenWrites& writes, sgraph::Screen& screen) {
  const std::size_t size = std::min(writes.written.size(), screen.memory.size());
  std::uint8_t* memory = screen.memory.data();
  const std::uint8_t* written = writes.written.data();
  const std::uint8_t* pixels = writes.pixels.data();
  // Eight bytes at a time: each flag made 1 where it is not 0, which times 0xFF is its byte's
  // mask, with no carry into the next.
  constexpr std::uint64_t Low7 = 0x7F7F7F7F7F7F7F7FULL, Ones = 0x0101010101010101ULL;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t flags, now, wrote;
    std::memcpy(&flags, written + i, 8);
    std::memcpy(&now, memory + i, 8);
    std::memcpy(&wrote, pixels + i, 8);
    const std::uint64_t mask = ((((flags & Low7) + Low7) | flags) >> 7 & Ones) * 0xFF;
    now = (wrote & mask) | (now & ~mask);
    std::memcpy(memory + i, &now, 8);
  }
  for (; i < size; ++i)
    if (written[i] != 0) memory[i] = pixels[i];
}

ExportSpare SpareForStaging(const Options& options, const std::vector<ExportFile>& files,
                            int window) {
  constexpr std::uint64_t Block = 4096, Slack = 64u << 20;
  const auto blocks = [&](std::uint64_t bytes) { return (bytes + Block - 1) / Block * Block; };
  std::uint64_t perExperiment = Block;  // the directory
  for (const ExportFile& file : files) perExperiment += blocks(file.text.size());
  if (options.snapshotPattern)
    perExperiment += blocks(std::uint64_t{sgraph::SurfaceWidth} * sgraph::SurfaceHeight + 1078);
  std::uint64_t table = 0;
  for (const std::string& name : {options.ResultsName, TableJournalName(options.ResultsName)}) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(name, error);
    if (!error) table += blocks(size);
  }
  const auto experiments = static_cast<std::uint64_t>(std::max(window, 1));
  ExportSpare spare;
  spare.bytes = 4 * experiments * perExperiment + 2 * table + Slack;
  spare.files = 4 * experiments * (files.size() + 2) + 1024;
  return spare;
}

base::Result<int> RunParallelBatch(Session& session, int jobs, int planned) {
  const Scenario& scenario = session.world.scenario;
  Progress progress =
      MakeProgress(true, session.progressStream, scenario.StartYear, scenario.EndYear, planned);
  const auto start = std::chrono::steady_clock::now();
  const auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  session.screenUse.movie = false;  // what this screen shows is not filmed
  std::vector<std::unique_ptr<Worker>> workers;
  const int ahead = 2 * jobs;
  const int first = session.ExperimentNumber;
  SpareWrites spareWrites;
  const std::optional<std::string>& snapshots = session.options.snapshotPattern;
  for (int k = 0; k < jobs; ++k) {
    workers.push_back(MakeWorker(session));
    workers.back()->stagingWindow = ahead + jobs;
    workers.back()->stagesSnapshots = snapshots.has_value();
    workers.back()->firstExperiment = static_cast<std::uint16_t>(first);
    workers.back()->spareWrites = &spareWrites;
  }
  std::atomic<bool> failed{false};
  std::optional<base::Problem> problem;
  const int recorded = RunInOrder<Outcome>(
      planned, jobs, ahead,
      [&](int thread, int place) {
        // The movie films the batch's first experiment, which its thread runs on a
        // screen that no other experiment drew on, as the one-at-a-time cycle does.
        Outcome outcome = RunOne(*workers[static_cast<std::size_t>(thread)],
                                 static_cast<std::uint16_t>(first + place), place == 0);
        if (outcome.problem) failed = true;
        return outcome;
      },
      [&](std::vector<Outcome>& ready) {
        // After a failure nothing more is kept, even the outcomes of experiments that ran.
        if (problem) return 0;
        const int kept = Record(session, ready, progress, problem, spareWrites);
        if (problem) failed = true;
        return kept;
      },
      [&] { return failed || platform::InterruptRequested(); },
      [&](int done) { ShowBatchProgress(progress, done, seconds(), false); });
  if (progress.terminal) {
    ShowBatchProgress(progress, recorded, seconds(), true);
    std::fputc('\n', progress.stream);
  }
  if (problem) return *problem;
  return EndStatus();
}

base::Status ExportMissingExperiments(const Session& session, std::uint64_t first,
                                      std::uint64_t count) {
  const Options& options = session.options;
  if (!options.exportDir || !options.seed || options.keys) return {};
  const std::string& directory = *options.exportDir;
  std::unique_ptr<Worker> worker;
  for (std::uint64_t number = first; number < first + count && number <= MaxExperimentNumber;
       ++number) {
    const auto experiment = static_cast<std::uint16_t>(number);
    if (ExperimentDirectoryTaken(directory, experiment)) continue;
    if (platform::InterruptRequested()) return {};
    PrintError("dorov: experiment " + std::to_string(number) +
               " is in the table without its export; it runs again for the export");
    if (!worker) worker = MakeWorker(session);
    Outcome outcome = RunOne(*worker, experiment, false);
    if (outcome.problem) return *outcome.problem;
    if (!outcome.finished) return {};
    if (base::Status shown = CommitExportFiles(directory, experiment, outcome.exportFiles,
                                               std::move(outcome.stagedExport));
        !shown)
      return shown;
  }
  return worker ? base::SyncFileSystem(directory) : base::Status{};
}

}  // namespace dorov
