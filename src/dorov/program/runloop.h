// runloop: one experiment, year by year from StartYear to EndYear: the field steps, the year
// shown, the periodic redraws, the births and the keys (screenshot, city panel paging,
// space and Escape).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "dorov/model/dynamics.h"
#include "dorov/model/runlog.h"
#include "dorov/model/world.h"
#include "dorov/program/progress.h"
#include "dorov/program/session.h"

namespace dorov {

inline constexpr std::uint8_t EscapeKey = 27;
inline constexpr std::uint8_t SpaceKey = 32;
inline constexpr std::uint8_t EnterKey = 13;
inline constexpr std::uint8_t PageDownScan = 81;
inline constexpr std::uint8_t PageUpScan = 73;
inline constexpr std::uint16_t CityPageRows = 15;
inline constexpr std::uint16_t YearSquareColours = 255;
inline constexpr std::uint16_t YearNumberColour = 210;
inline constexpr std::uint8_t FirstScreenshotNumber = 10;

// Runs one prepared experiment. On return `key` says why it ended: 27 Escape (or an
// interrupt, which ends the run as Escape would), 32 space, anything else the years ran out.
// A screenshot that cannot be saved ends the run with its problem.
base::Status RunExperiment(Session& session, FieldStepper& stepper, std::uint8_t& key, RunLog& log,
                           Progress& progress);

}  // namespace dorov
