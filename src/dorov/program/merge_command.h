// merge_command: `dorov --merge OUT TABLE...`: reads the shards' manifests, checks that they
// tile one batch, gathers their export trees when asked, and writes the merged table and
// its manifest, each atomically; a refusal writes nothing.
#pragma once

#include "dorov/program/options.h"

namespace dorov {

// Returns the exit status: 0, or 1 with the problem on standard error.
int RunMerge(const Options& options);

}  // namespace dorov
