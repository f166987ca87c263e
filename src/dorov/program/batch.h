// batch: a headless batch that runs several experiments at once, one thread each. Every
// thread has its own world, stepper, random source and screens (the maps in its world are
// read-only copies); the calling thread records the outcomes in experiment order, so the
// table, the exports and the snapshots are those of the experiments run one after another.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "dorov/program/options.h"
#include "dorov/program/session.h"
#include "dorov/study/export.h"
#include "sgraph/sgraph.h"

namespace dorov {

// How many experiments run at once: 1 in a window, with a key script or for fewer than two
// planned experiments; else --jobs (0: every core), at most the experiments planned.
int BatchJobs(const Options& options, int planned);

// --jobs above 1 where experiments must run one at a time (a window, a key script): a
// wrong command line (status 2).
base::Status CheckJobs(const Options& options);

// What an experiment drew: the pixels it wrote and their values. It is found by drawing on
// a screen and on its complement at once: a pixel the two agree on was written.
struct ScreenWrites {
  std::vector<std::uint8_t> written;  // per pixel: 1 where the experiment wrote
  std::vector<std::uint8_t> pixels;   // the value written there
};
// Makes `probe` the complement of `screen`, ready for the next experiment's drawing.
void StartProbe(const sgraph::Screen& screen, sgraph::Screen& probe);
ScreenWrites WritesSinceProbe(const sgraph::Screen& screen, const sgraph::Screen& probe);
// The same into `writes`, whose buffers are used again.
void WritesSinceProbe(const sgraph::Screen& screen, const sgraph::Screen& probe,
                      ScreenWrites& writes);
// The writes drawn over `screen`, as if the experiment had drawn there.
void ApplyWrites(const ScreenWrites& writes, sgraph::Screen& screen);

// The room an export staged ahead of its turn must leave on its disk, `window` experiments
// ahead of the recording at most: more than those experiments' exports and snapshots and a
// rewrite of the table can take, twice over, so that the staging never takes the room of a
// file that the batch writes in its turn and the batch ends where one writing in turn ends.
ExportSpare SpareForStaging(const Options& options, const std::vector<ExportFile>& files,
                            int window);

// Removes the snapshots a killed batch left written ahead (their temporaries) beside the
// names that experiments 1 .. last take under `pattern`. A snapshot of a batch still going
// that is removed is written in its turn instead.
void RemoveStaleSnapshots(const std::string& pattern, std::uint64_t last);

// Runs the planned experiments of session (after the title) on `jobs` threads and records
// them in order. An interrupt ends the batch after the last experiment that finished with
// all before it finished; nothing after the first unfinished one is recorded. Returns the
// exit status as the one-at-a-time cycle does.
base::Result<int> RunParallelBatch(Session& session, int jobs, int planned);

// The seeded experiments first .. first + count - 1, which the table holds, whose export
// directory is not in the batch's export tree (a run killed between recording one and
// showing its export): each is run again, one after another, for its export alone, which
// has the same bytes however often a seeded experiment runs. Nothing else is written; an
// interrupt stops it, leaving the rest for the next run.
base::Status ExportMissingExperiments(const Session& session, std::uint64_t first,
                                      std::uint64_t count);

}  // namespace dorov
