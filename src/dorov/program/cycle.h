// cycle: the experiments of one program run, one after another: prepare, draw, run, and
// for every run not ended with Escape the results column, the batch outputs, the map
// picture again and the number of the experiment about to begin.
#pragma once

#include "base/result.h"
#include "dorov/program/session.h"

namespace dorov {

inline constexpr int InterruptedStatus = 130;

// Runs experiments from session.LastKey (the title screen's key) until Escape, the end of
// --experiments or an interrupt. Gives the exit status: 0, or 130 after an interrupt; a
// problem ends the cycle at once.
base::Result<int> RunExperimentCycle(Session& session);

// The experiments a run makes before ending as Escape would: --experiments, else 1 for a
// headless run without a key script, else 0 (as many as the keys allow).
int PlannedExperiments(const Options& options);

}  // namespace dorov
