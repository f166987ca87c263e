// runlog: what one run leaves besides the model state: how long it ran and, for the
// exports, the tension history.
#pragma once

#include <array>
#include <vector>

#include "dorov/model/world.h"

namespace dorov {

// The tension of every ethnos at one periodic redraw.
struct TensionSample {
  Real year = 0;
  std::array<Real, MaxEthnoses + 1> tension{};  // 1..EthnosCount
};

// What a run leaves besides the model state, for the batch exports.
struct RunLog {
  bool keepTension = false;  // fill `tension` (only when the run is exported)
  long yearsRun = 0;
  Real finalYear = 0;  // y when the run ended
  std::vector<TensionSample> tension;
};

}  // namespace dorov
