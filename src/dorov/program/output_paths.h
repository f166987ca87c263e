// output_paths: the places a batch writes to (the results table, --export, --snapshot, --atlas),
// checked before the first experiment runs, so that a wrong path costs no experiment.
#pragma once

#include "base/result.h"
#include "dorov/program/options.h"

namespace dorov {

// Every reason why the table, the export directory or the snapshot of the first experiment
// cannot be written, one a line, each as the failing file service would report it when
// the experiment's results were written; a table that is there but read-only is refused
// too, since it would not be replaced. Nothing is made.
base::Status CheckOutputPaths(const Options& options);

// The same for --merge: the merged table (a read-only one is not replaced) and the export
// and atlas directories it gathers into.
base::Status CheckMergeOutputs(const Options& options);

// A scenario file named where a results table is expected (RESULTS, the tables of --summary
// and --merge), or the scenario itself as its own table: a wrong command line (status 2),
// found before anything runs.
base::Status CheckTablesAreTables(const Options& options);

}  // namespace dorov
