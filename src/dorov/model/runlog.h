// runlog: what one run leaves besides the model state: how long it ran and, for the
// exports, the tension history.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "dorov/model/world.h"

namespace dorov {

// How a run ended: its years ran out, or space, Escape or an interrupt stopped it.
enum class RunEnd : std::uint8_t { YearsDone, Space, Escape, Interrupted };

// The word for how a run ended: "years done", "space", "escape", "interrupted". The progress
// line has always said "done" for a run whose years ran out, and keeps saying it.
std::string_view RunEndWord(RunEnd end);
std::string_view RunEndProgressWord(RunEnd end);

// The tension of every ethnos at one periodic redraw.
struct TensionSample {
  Real year = 0;
  std::array<Real, MaxEthnoses + 1> tension{};  // 1..EthnosCount
};

// Who held each city year by year, for the studies: read off the fields, never changing one.
struct CityWatch {
  std::vector<Real>
      recordYears;  // ascending: the holders are kept at the first year at or past each
  std::vector<std::uint8_t> holders;           // per city, now
  std::vector<std::optional<Real>> firstHeld;  // per city: the first year anyone held it
  std::vector<Real> heldSince;                 // per city: the year its present holder took it
  std::vector<std::vector<std::uint8_t>> holdersAt;  // per record year reached, per city
};

// What a run leaves besides the model state, for the batch exports.
struct RunLog {
  bool keepTension = false;  // fill `tension` (only when the run is exported)
  long yearsRun = 0;
  Real finalYear = 0;  // y when the run ended
  std::vector<TensionSample> tension;
  std::optional<CityWatch> cities;  // watched when set, from the start of the run
};

}  // namespace dorov
