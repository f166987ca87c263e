// cycle: the experiments of one program run, one after another: prepare, draw, run, and
// for every run not ended with Escape the results column, the batch outputs, the map
// picture again and the number of the experiment about to begin.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
// exports' file system first; SyncResults fails where that fails, FinishResults gives that
// failure in `exported` and still folds the table. SyncResults first syncs that file system
// on a thread of its own while the batch goes on, and syncs it again and then the journal
// at a later call, once that is done: the sync the journal waits for finds little left.
base::Status RecordResult(Session& session, const ExperimentRecord& record);
base::Status SyncResults(Session& session);
base::Status FinishResults(Session& session, base::Status& exported);
// With `pending`, the snapshot is written to its temporary and left there for the caller to
// sync and put in its place, so that the recording does not wait for the disk.
base::Status ShowRecordedScreen(Session& session, int experiment,
                                std::unique_ptr<base::FileReplacement>* pending = nullptr);

// Syncs the files handed to it and puts each in its place, in the order given, on a thread
// of its own, so that the thread recording a batch waits for no disk. A failure stops it:
// the files after the failing one are dropped and the failure is kept.
class FileSyncer {
 public:
  FileSyncer();
  FileSyncer(const FileSyncer&) = delete;
  FileSyncer& operator=(const FileSyncer&) = delete;
  ~FileSyncer();

  void Add(std::unique_ptr<base::FileReplacement> file);
  // The failure so far, without waiting.
  base::Status Failure();
  // Waits until every file handed over is in its place: the failure, if one came.
  base::Status Finish();

 private:
  void Work();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<base::FileReplacement>> queue_;
  bool busy_ = false, stopping_ = false;
  base::Status failure_;
  std::thread thread_;
};
// 0, or the status of an interrupt.
int EndStatus();

}  // namespace dorov
