// cycle: the experiments of one program run, one after another: prepare, draw, run, and
// for every run not ended with Escape the results column, the batch outputs, the map
// picture again and the number of the experiment about to begin.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/result.h"
#include "dorov/model/runlog.h"
#include "dorov/program/session.h"
#include "dorov/study/export.h"

namespace dorov {

// Runs experiments from session.LastKey (the title screen's key) until Escape, the end of
// --experiments or an interrupt. Gives the exit status: 0, or 130 after SIGINT and 143
// after SIGTERM; a problem ends the cycle at once.
base::Result<int> RunExperimentCycle(Session& session);

// The experiments a run makes before ending as Escape would: --experiments, else 1 for a
// headless run without a key script, else 0 (as many as the keys allow).
int PlannedExperiments(const Options& options);

// The steps of the cycle a batch running several experiments at once shares.
// Which ethnoses PrepareExperiment made born at once, before the run changes the flags.
std::array<bool, MaxEthnoses + 1> BornAtOnce(const World& world);
RunEnd HowItEnded(std::uint8_t key);
// The record's account of where the experiment comes from: the version and the inputs.
void DescribeOrigin(const Session& session, ExperimentRecord& record);
// The experiment screen's furniture when the screen is seen; the city panel back at its
// first city either way.
void StartExperimentScreen(Session& session);
// A finished experiment kept, in this order: its results column added to the table (or
// several experiments' in one write) and the manifest's count; its export; and, when
// session.screenUse is Seen(), its snapshot and the map picture again without the fields, its frame
// and the number of the next experiment, which session.ExperimentNumber becomes.
// The record's column is appended to the table's journal with what becomes of the
// manifest; SyncResults puts what was appended on the disk once a second is past since it
// last did, and FinishResults folds it all into the table and its manifest. Both sync the
// file systems of the exports and snapshots first; SyncResults fails where that fails,
// FinishResults gives that failure in `exported` and still folds the table. SyncResults
// first syncs those file systems on a thread of its own while the batch goes on, and syncs
// them again and then the journal at a later call, once that is done: the sync the journal
// waits for finds little left.
base::Status RecordResult(Session& session, const ExperimentRecord& record);
base::Status SyncResults(Session& session);
base::Status FinishResults(Session& session, base::Status& exported);
// The snapshot is shown whole by a rename, unsynced: SyncResults and FinishResults sync its
// file system before the table's journal. `staged`, a replacement of the snapshot's name
// written ahead with the bytes this screen gives, takes its place by the rename alone.
base::Status ShowRecordedScreen(Session& session, int experiment,
                                std::unique_ptr<base::FileReplacement> staged = nullptr);
// As ShowRecordedScreen, but the snapshot is made and left in `snapshot` to be written, not
// written.
struct PendingSnapshot {
  std::string name, bytes;
};
base::Status KeepRecordedScreen(Session& session, int experiment,
                                std::optional<PendingSnapshot>& snapshot);
// The snapshot of the screen as it stands, for the file `name`, into `bytes`.
base::Status SnapshotBytes(const Session& session, const std::string& name, std::string& bytes);
// What a screen shows before experiment `experiment` runs: the map picture again without the
// fields, its frame and the experiment's number.
base::Status DrawExperimentOpening(Session& session, std::uint16_t experiment);

// 0, or the status of an interrupt.
int EndStatus();

}  // namespace dorov
