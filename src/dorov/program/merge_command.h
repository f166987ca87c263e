// merge_command: `dorov --merge OUT TABLE...`: reads the shards' manifests, checks that they
// tile one batch, gathers their export trees when asked, and writes the merged table and
// its manifest, each atomically; a refusal writes nothing.
#pragma once

#include "base/result.h"
#include "dorov/program/options.h"

namespace dorov {

// Gives the exit status 0; a refusal or a file failure is a problem (status 1).
base::Result<int> RunMerge(const Options& options);

}  // namespace dorov
