// study_run: loading a study, the worlds of its points, and the run into the store.
#include "dorov/program/study_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>

#include "base/files.h"
#include "dorov/model/dynamics.h"
#include "dorov/model/quantities.h"
#include "dorov/model/random.h"
#include "dorov/model/scenario.h"
#include "dorov/program/batch_manifest.h"
#include "dorov/program/in_order.h"
#include "dorov/program/progress.h"
#include "dorov/program/runloop.h"
#include "dorov/program/startup.h"
#include "dorov/study/odds.h"
#include "dorov/study/results.h"
#include "platform/cores.h"
#include "platform/signals.h"

namespace dorov {
namespace {

// Turns a study file into numbered design points, gives each point a world of its own, and runs
// seeded replications on several threads, with the results going into a store. LoadStudy prepares
// the design and a base session, from which MakePointWorld derives the world of a point.
// RunStudyExperiments walks the points in blocks: it asks NeedsOfPoint what is missing, stores the
// points that are settled, runs the missing replications, and asks again until the block needs
// nothing. Progress is read back from the store every round, so a run that was cut continues where
// its stored rows end. The threads share the loaded study for reading, while world, stepper and
// random state belong to one worker.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// Whether two readings of the scenario build the same maps.
bool SameMaps(const Scenario& a, const Scenario& b) {
  // MakePointWorld reuses the base grids when this comparison holds, so a scenario value that
  // shapes the maps has to be listed here; otherwise a point that changes it would run on the base
  // maps.
  if (a.CommunicationPicture != b.CommunicationPicture ||
      a.LandscapePicture != b.LandscapePicture || a.ClassColourFirst != b.ClassColourFirst ||
      a.ClassColourLast != b.ClassColourLast || a.ClassValueFirst != b.ClassValueFirst ||
      a.ClassValueLast != b.ClassValueLast || a.MapRight != b.MapRight ||
      a.MapBottom != b.MapBottom || a.CellWidth != b.CellWidth || a.CellHeight != b.CellHeight ||
      a.Landscapes.size() != b.Landscapes.size() || a.EthnosCount() != b.EthnosCount())
    return false;
  // The sizes were found equal above, so the same index is valid in both lists.
  for (std::size_t k = 0; k < a.Landscapes.size(); ++k) {
    if (a.Landscapes[k].SampleX != b.Landscapes[k].SampleX ||
        a.Landscapes[k].SampleY != b.Landscapes[k].SampleY)
      return false;
  }
  return true;
}

// The scenario's problems with a point's values, each naming the parameter's line.
std::string PointProblems(const LoadedStudy& loaded, std::int64_t point,
                          const std::vector<std::string>& problems) {
  std::vector<std::string> lines;
  // Points count from 1 and the list of values from 0, hence the minus one.
  const std::vector<ScenarioOverride> overrides =
      PointOverrides(loaded.study, loaded.values[static_cast<std::size_t>(point - 1)]);
  for (const std::string& problem : problems) {
    std::string line = problem;
    for (std::size_t k = 0; k < overrides.size(); ++k) {
      // A prefix test: the problem has to begin with the override's spelling. The index k then
      // serves for the parameter too, so overrides and parameters must keep the same order. A
      // problem that matches no override keeps its original text.
      if (problem.rfind(OverrideSpelling(overrides[k]), 0) == 0) {
        const StudyParameter& p = loaded.study.parameters[k];
        line = loaded.study.fileName + ":" + std::to_string(p.line) + ": parameter \"" + p.name +
               "\" at point " + std::to_string(point) + ": " + problem;
      }
    }
    lines.push_back(line);
  }
  return Joined(lines);
}

// Gives success when the reading has no problems, else one problem that joins them all, a line for
// each.
base::Status CheckScenarioRead(const LoadedStudy& loaded, std::int64_t point,
                               const ScenarioReading& reading) {
  if (reading.problems.empty()) return {};
  return base::Problem{PointProblems(loaded, point, reading.problems)};
}

// One experiment as its thread leaves it for the store.
struct StudyOutcome {
  bool finished = false;
  std::optional<base::Problem> problem;
  ExperimentRow row;
};

// What one thread keeps from task to task, so that consecutive replications of a point share one
// built world. As points count from 1, a point of 0 says that no usable world is held.
struct StudyWorker {
  Session session;
  std::unique_ptr<FieldStepper> stepper = std::make_unique<FieldStepper>();
  Progress progress;       // disabled
  std::int64_t point = 0;  // whose world the session holds
};

// The world is not taken over: the caller has to fill it through MakePointWorld before an
// experiment can run.
void PrepareWorkerSession(const Session& base, Session& session) {
  session.options = base.options;
  session.font = base.font;
  session.picture = base.picture;
  session.progressStream = nullptr;
}

// Numbers are those of the study's output, counted from 1: "cities_held" with 3 gives
// "cities_held:3".
std::string MetricName(const char* what, std::size_t number) {
  return std::string(what) + ":" + std::to_string(number);
}

// The metrics of a finished experiment from its outcomes and the watch of its cities.
std::vector<Metric> ExperimentMetrics(const World& world, const std::vector<std::uint8_t>& outcomes,
                                      const CityWatch& watch) {
  std::vector<Metric> metrics;
  const std::uint16_t ethnoses = world.scenario.EthnosCount();
  // Indexed by ethnos number, so slot 0 stays unused. With three ethnoses and outcomes 2, 2, 0, 1
  // the counts are 1, 2 and 0, and there are 2 distinct winners.
  std::vector<int> held(static_cast<std::size_t>(ethnoses) + 1, 0);
  for (const std::uint8_t holder : outcomes)
    if (holder >= 1 && holder <= ethnoses) ++held[holder];
  int winners = 0;
  // An ethnos that holds nothing still gets its metric, with value 0, so every experiment of a
  // scenario yields the same names.
  for (std::size_t e = 1; e <= ethnoses; ++e) {
    metrics.push_back({MetricName("cities_held", e), static_cast<double>(held[e])});
    if (held[e] > 0) ++winners;
  }
  metrics.push_back({"distinct_winners", static_cast<double>(winners)});
  for (std::size_t c = 0; c < outcomes.size(); ++c) {
    // Stays empty when the city was never held; the metric is still added, which keeps "no value"
    // distinct from year 0.
    std::optional<double> first;
    if (c < watch.firstHeld.size() && watch.firstHeld[c]) first = *watch.firstHeld[c];
    metrics.push_back({MetricName("first_held", c + 1), first});
    std::optional<double> forGood;
    // A city that ends without a holder was not taken for good, whatever the watch noted about it
    // earlier.
    if (outcomes[c] != 0 && c < watch.heldSince.size()) forGood = watch.heldSince[c];
    metrics.push_back({MetricName("taken_for_good", c + 1), forGood});
  }
  return metrics;
}

// Runs replication `replication` of the point whose world `session` holds.
StudyOutcome RunExperimentOfPoint(const StudyFile& study, Session& session, FieldStepper& stepper,
                                  Progress& progress, std::int64_t point,
                                  std::int64_t replication) {
  StudyOutcome outcome;
  const auto start = std::chrono::steady_clock::now();
  World& world = session.world;
  // Replication r of every point draws with experiment number r: the same births.
  RandomizeFromSeed(session.random, study.seed, static_cast<std::uint64_t>(replication));
  session.ExperimentNumber = static_cast<std::uint16_t>(replication);
  // The random state is handed in here, so the seeding above has to come first. Replication 3 thus
  // starts from the same random state at every point, and differences between points come from
  // their values.
  if (base::Status prepared = PrepareExperiment(world, session.random); !prepared) {
    outcome.problem = prepared.problem();
    return outcome;
  }
  // The stepper is reused between experiments, so it is set up again from the freshly prepared
  // world.
  PrepareStepper(world, stepper);
  RunLog log;
  // The watch is optional in the log and has to exist, with its record years, before the run; the
  // metrics below read it without a further check.
  log.cities.emplace();
  for (const double year : study.recordYears)
    log.cities->recordYears.push_back(static_cast<Real>(year));
  // Tells afterwards how the run ended: Escape discards the experiment, Space keeps it and marks
  // it as ended early.
  std::uint8_t key = 0;
  if (base::Status ran = RunExperiment(session, stepper, key, log, progress); !ran) {
    outcome.problem = ran.problem();
    return outcome;
  }
  if (key == EscapeKey) return outcome;  // an interrupt: not an experiment of the study
  outcome.finished = true;
  ExperimentRow& row = outcome.row;
  row.point = point;
  row.replication = replication;
  row.endedEarly = key == SpaceKey;
  row.finalYear = log.finalYear;
  row.outcomes = ResultsColumn(world);
  row.metrics = ExperimentMetrics(world, row.outcomes, *log.cities);
  // Goes by the holders actually recorded, so a record year without them gets no entry. Entry k
  // belongs to record year k.
  for (std::size_t k = 0; k < log.cities->holdersAt.size(); ++k)
    row.holdersAt.push_back({study.recordYears[k], log.cities->holdersAt[k]});
  row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

// Whether every city's 95 % interval of every ethnos lies within `width` on each side of
// its share, over `experiments` experiments.
bool HalfWidthReached(const std::vector<std::vector<std::int64_t>>& counts,
                      std::int64_t experiments, double width) {
  // Both sides are tested because a Wilson interval is not centred on the share. With a count of 0
  // in 10 the share is 0 and the upper end about 0.28, so a width of 0.3 passes and 0.2 does not.
  // The number of experiments is a divisor and must be above zero.
  for (const std::vector<std::int64_t>& city : counts) {
    for (const std::int64_t count : city) {
      const ShareInterval interval = WilsonInterval(static_cast<unsigned long>(count),
                                                    static_cast<unsigned long>(experiments));
      const double share = static_cast<double>(count) / static_cast<double>(experiments);
      if (share - interval.low > width || interval.high - share > width) return false;
    }
  }
  return true;
}

// The replications after which an adaptive point looks at its intervals: at_least, then
// half as many again each time, ending at at_most. Fixed by the file alone, so a point
// stops at the same count however the run was cut.
std::int64_t NextLook(const Replications& r, std::int64_t look) {
  // The step is never smaller than at_least. With at_least 10 and at_most 100 the looks are 10,
  // 20, 30, 45, 67 and 100.
  return std::min<std::int64_t>(r.atMost, look + std::max<std::int64_t>(r.atLeast, look / 2));
}

// What a point still needs: nothing (and its status when that is not stored yet), or the
// replications missing up to its next look.
struct PointNeeds {
  std::optional<PointStatusRow> status;  // to store
  // Filled only when no status was decided. In that case it holds at least the first gap in the
  // stored replications, so a point that is not settled always brings work.
  std::vector<std::int64_t> replications;
};

// Replays the point's looks from the first one over what is stored, and stops at the first look
// that either settles the point or lacks replications. A `fixed` above zero replaces the study's
// own replication rule for this point.
base::Result<PointNeeds> NeedsOfPoint(Store& store, const StudyFile& study, std::int64_t point,
                                      int ethnoses, std::int64_t fixed) {
  PointNeeds needs;
  const base::Result<std::optional<PointStatusRow>> status = store.PointStatus(point);
  if (!status) return status.problem();
  // A stored status is final: the point gets no more replications, even if the rule would now ask
  // for them.
  if (*status) return needs;
  const base::Result<std::vector<std::int64_t>> stored = store.Replications(point);
  if (!stored) return stored.problem();
  // Relies on the stored numbers being in ascending order. With 1, 2, 3 and 5 stored the prefix is
  // 3; for a look at 6 the loop at the end then asks for 4 and 6.
  std::int64_t prefix = 0;  // replications 1..prefix are all stored
  while (prefix < static_cast<std::int64_t>(stored->size()) &&
         (*stored)[static_cast<std::size_t>(prefix)] == prefix + 1)
    ++prefix;
  Replications r = study.replications;
  if (fixed > 0) r = Replications{false, static_cast<int>(fixed), 0, 0, 0};
  std::int64_t look = r.adaptive ? r.atLeast : r.perPoint;
  // A look is judged only when all replications up to it are stored, since a gap would make the
  // counts and their divisor disagree.
  while (prefix >= look) {
    if (!r.adaptive) {
      needs.status = PointStatusRow{point, look, StopReason::PerPoint};
      return needs;
    }
    const base::Result<std::vector<std::vector<std::int64_t>>> counts =
        store.HolderCounts(point, look, ethnoses);
    if (!counts) return counts.problem();
    // Tested before at_most, so a point that becomes narrow enough exactly at its last look is
    // recorded as HalfWidth.
    if (HalfWidthReached(*counts, look, r.halfWidth)) {
      needs.status = PointStatusRow{point, look, StopReason::HalfWidth};
      return needs;
    }
    // Also what ends the loop: from at_most on, NextLook would give the same look again and again.
    if (look >= r.atMost) {
      needs.status = PointStatusRow{point, look, StopReason::AtMost};
      return needs;
    }
    look = NextLook(r, look);
  }
  std::size_t next = 0;
  // Both sequences ascend, so `next` only moves forward and replications stored beyond the gap are
  // not run twice.
  for (std::int64_t replication = prefix + 1; replication <= look; ++replication) {
    while (next < stored->size() && (*stored)[next] < replication) ++next;
    if (next < stored->size() && (*stored)[next] == replication) continue;
    needs.replications.push_back(replication);
  }
  return needs;
}

struct Task {
  std::int64_t point = 0, replication = 0;
};

}  // namespace

// Any failing step ends the loading with its problem. The session it leaves behind holds the
// scenario with the file's own values and serves as the base for the worlds of the points.
base::Result<LoadedStudy> LoadStudy(const std::string& studyFile) {
  base::Result<StudyFile> study = ReadStudyFile(studyFile);
  if (!study) return study.problem();
  LoadedStudy loaded;
  loaded.study = std::move(study).value();
  // A scenario beside the study file; else, as the command line finds one, a shipped one.
  const std::string beside = BesideStudyFile(loaded.study, loaded.study.scenario);
  loaded.scenarioPath = base::FileExists(beside) ? beside : FindScenarioFile(loaded.study.scenario);
  const base::Result<DesignInputs> inputs = StudyDesignInputs(loaded.study);
  if (!inputs) return inputs.problem();
  base::Result<std::vector<DesignPoint>> design = MakeDesign(*inputs);
  if (!design) return design.problem();
  loaded.design = std::move(design).value();
  // One list of values per design point, in the same order: point n is found at index n - 1.
  for (const DesignPoint& point : loaded.design)
    loaded.values.push_back(PointValues(loaded.study, point));

  loaded.session = std::make_unique<Session>();
  Session& session = *loaded.session;
  session.options.headless = true;
  session.options.experiments = 1;  // the prompts of the map building answer themselves
  session.options.ScenarioName = loaded.scenarioPath;
  session.progressStream = nullptr;
  fonts::InitFont(session.font);
  if (base::Status started = StartGraphics(session); !started) return started.problem();
  if (base::Status read = ReadScenario(session, loaded.scenarioPath); !read) return read.problem();
  // Kept in memory so that MakePointWorld can parse the scenario with each point's overrides
  // without reading the file again.
  const base::Result<std::string> bytes =
      base::ReadWholeFile(loaded.scenarioPath, MaxScenarioBytes);
  if (!bytes) return bytes.problem();
  loaded.scenarioBytes = *bytes;
  // Taken from the scenario as read above, so it has to follow ReadScenario.
  const base::Result<std::string> fingerprint = InputsFingerprint(session.world.scenario);
  if (!fingerprint) return fingerprint.problem();
  loaded.fingerprint = *fingerprint;
  return loaded;
}

// Parses the scenario with the point's values and borrows the base maps when they would be the
// same, which spares building them for every point. On a problem the world may be left half filled
// and must not be run.
base::Status MakePointWorld(const LoadedStudy& loaded, std::int64_t point, World& world) {
  const Session& base = *loaded.session;
  const std::vector<ScenarioOverride> overrides =
      PointOverrides(loaded.study, loaded.values[static_cast<std::size_t>(point - 1)]);
  // A worker's world still holds its previous point, so it is cleared before parsing.
  world = World{};
  const ScenarioReading reading =
      ParseScenario(loaded.scenarioBytes, loaded.scenarioPath, world.scenario, overrides);
  if (base::Status read = CheckScenarioRead(loaded, point, reading); !read) return read;
  if (SameMaps(base.world.scenario, world.scenario)) {
    // Parsing fills the scenario but not the grids, so these come from the base, and the landscape
    // colours with them.
    world.grids = base.world.grids;
    for (std::size_t k = 0; k < world.scenario.Landscapes.size(); ++k)
      world.scenario.Landscapes[k].Colour = base.world.scenario.Landscapes[k].Colour;
  } else {
    // Values that change the maps: built again, on a screen of this point's own.
    Session session;
    // A local session keeps the building off the base session, which other threads may be reading
    // at the same time.
    PrepareWorkerSession(base, session);
    // On this path the point's values reach the scenario through the options, so they must be set
    // before ReadScenario.
    session.options.overrides = overrides;
    if (base::Status read = ReadScenario(session, loaded.scenarioPath); !read)
      return base::Problem{PointProblems(loaded, point, {read.problem().message})};
    world = std::move(session.world);
    return {};
  }
  std::vector<std::string> problems;
  // The start cells are checked against the maps, so this has to wait until the grids are in
  // place.
  CheckStartCells(world, reading, problems);
  if (!problems.empty()) return base::Problem{PointProblems(loaded, point, problems)};
  return {};
}

// Builds a worker for this single call and hands the row to the caller instead of a store. `row`
// is left untouched when a problem is returned.
base::Status RunOneStudyExperiment(const LoadedStudy& loaded, std::int64_t point,
                                   std::int64_t replication, ExperimentRow& row) {
  StudyWorker worker;
  PrepareWorkerSession(*loaded.session, worker.session);
  if (base::Status made = MakePointWorld(loaded, point, worker.session.world); !made) return made;
  StudyOutcome outcome = RunExperimentOfPoint(loaded.study, worker.session, *worker.stepper,
                                              worker.progress, point, replication);
  if (outcome.problem) return *outcome.problem;
  row = std::move(outcome.row);
  return {};
}

// `ran` counts the experiments stored by this call and is kept up to date even when the call ends
// with a problem or an interrupt.
base::Result<int> RunStudyExperiments(LoadedStudy& loaded, Store& store, const StudyPart& part,
                                      int jobs, int& ran) {
  const StudyFile& study = loaded.study;
  const int ethnoses = loaded.session->world.scenario.EthnosCount();
  const std::int64_t points = static_cast<std::int64_t>(loaded.values.size());
  if (jobs <= 0) jobs = platform::UsableCores();
  // Enough points at a time to keep every thread busy; no more, so memory stays flat.
  const Replications& r = study.replications;
  // At least 1, because it divides below.
  const std::int64_t perLook = std::max(1, r.adaptive ? r.atLeast : r.perPoint);
  // Rounds up to the points that give about 64 experiments per thread in a first round. With 8
  // jobs and 10 replications per look that is (512 + 9) / 10 = 52 points.
  const std::int64_t block = std::clamp<std::int64_t>(
      (64 * static_cast<std::int64_t>(jobs) + perLook - 1) / perLook, 1, 4096);
  std::vector<std::unique_ptr<StudyWorker>> workers;
  for (int k = 0; k < jobs; ++k) {
    workers.push_back(std::make_unique<StudyWorker>());
    PrepareWorkerSession(*loaded.session, workers.back()->session);
  }
  std::int64_t owned = 0;
  for (std::int64_t point = 1; point <= points; ++point) owned += part.Owns(point) ? 1 : 0;
  // Read once, before anything is run; the progress line adds `ran` to it, so reading it again
  // later would count new experiments twice.
  const base::Result<std::int64_t> already = store.ExperimentCount();
  if (!already) return already.problem();
  // Adaptive points may need more than at_least: the line counts what is sure.
  Progress progress = MakeProgress(
      true, stderr, 0, 0,
      static_cast<int>(std::min<std::int64_t>(owned * perLook, std::numeric_limits<int>::max())));
  const auto start = std::chrono::steady_clock::now();
  ran = 0;
  for (std::int64_t first = 1; first <= points; first += block) {
    // One round per pass. An adaptive point whose interval is still too wide comes back with the
    // replications up to its next look, until no point of the block needs more.
    while (true) {
      std::vector<Task> tasks;
      std::vector<PointStatusRow> statuses;
      for (std::int64_t point = first; point < first + block && point <= points; ++point) {
        if (!part.Owns(point)) continue;
        const auto fixed = loaded.replicationsOf.find(point);
        const base::Result<PointNeeds> needs =
            NeedsOfPoint(store, study, point, ethnoses,
                         fixed != loaded.replicationsOf.end() ? fixed->second : 0);
        if (!needs) return needs.problem();
        if (needs->status) statuses.push_back(*needs->status);
        for (const std::int64_t replication : needs->replications)
          tasks.push_back({point, replication});
      }
      // Written before the check for an empty round, as the last pass over a block often has
      // statuses to store and no tasks.
      if (base::Status written = store.Write({}, statuses); !written) return written.problem();
      if (tasks.empty()) break;
      if (platform::InterruptRequested()) return platform::InterruptExitStatus();
      const int threads = static_cast<int>(std::min<std::size_t>(workers.size(), tasks.size()));
      // Atomic because the worker threads set it while the stop condition reads it.
      std::atomic<bool> failed{false};
      std::optional<base::Problem> problem;
      const int planned = static_cast<int>(tasks.size());
      const int recorded = RunInOrder<StudyOutcome>(
          planned, threads, 4 * threads,
          [&](int thread, int place) {
            StudyWorker& worker = *workers[static_cast<std::size_t>(thread)];
            const Task& task = tasks[static_cast<std::size_t>(place)];
            // Tasks are listed point by point, so a thread often gets the same point again and can
            // keep its world.
            if (worker.point != task.point) {
              // Cleared first, so that a failed build is not taken for a usable world of the old
              // or the new point.
              worker.point = 0;
              if (base::Status made = MakePointWorld(loaded, task.point, worker.session.world);
                  !made) {
                failed = true;
                StudyOutcome outcome;
                outcome.problem = made.problem();
                return outcome;
              }
              worker.point = task.point;
            }
            StudyOutcome outcome =
                RunExperimentOfPoint(study, worker.session, *worker.stepper, worker.progress,
                                     task.point, task.replication);
            if (outcome.problem) failed = true;
            return outcome;
          },
          [&](std::vector<StudyOutcome>& ready) {
            std::vector<ExperimentRow> rows;
            std::size_t finished = 0;
            // Takes only the unbroken run of finished outcomes at the front. If the third of four
            // was interrupted, two rows are stored and the fourth is dropped, to be run again
            // later.
            while (finished < ready.size() && ready[finished].finished) {
              rows.push_back(std::move(ready[finished].row));
              ++finished;
            }
            // An outcome that is neither finished nor a problem was interrupted and leaves no
            // problem behind.
            if (finished < ready.size() && ready[finished].problem)
              problem = ready[finished].problem;
            // Finished rows are stored even if a problem follows them, so their work is not lost.
            // Only after a successful write do they count in `ran`.
            if (base::Status written = store.Write(rows, {}); !written) {
              problem = written.problem();
              return 0;
            }
            ran += static_cast<int>(finished);
            return static_cast<int>(finished);
          },
          [&] { return failed || platform::InterruptRequested(); },
          [&](int) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ShowBatchProgress(progress, static_cast<int>(*already) + ran, seconds, false);
          });
      if (problem) return *problem;
      // With no problem reported, a shortfall means that the run was interrupted.
      if (recorded < planned) return platform::InterruptExitStatus();
    }
  }
  // Moves off the progress line, so that later terminal output starts on a fresh one.
  if (progress.terminal) std::fputc('\n', progress.stream);
  return platform::InterruptExitStatus();
}

}  // namespace dorov
