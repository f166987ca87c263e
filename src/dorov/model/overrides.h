// overrides: scenario values given on the command line (NAME=VALUE): the names a value of
// the scenario can be set by, and which value one override names. The scenario reader
// applies an override where it reads that value, so it is checked as the file's own is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dorov {

// The part of the scenario a value belongs to.
enum class OverrideList : std::uint8_t { Settings, Landscape, Ethnos, City };

struct ScenarioOverride {
  std::string name;   // NAME as given (UTF-8)
  std::string value;  // VALUE as given (UTF-8), never empty
  OverrideList list = OverrideList::Settings;
  std::string entry;  // in a list: the entry's number or its name (UTF-8)
  std::string field;  // "years.end", "x1", "coefficient", ... (the name without list and entry)
  int landscape = 0;  // "coefficient": the landscape number 1..10
};

// Reads "NAME=VALUE". The problem gives the reason when the text is not an override of a
// known name.
base::Result<ScenarioOverride> ParseOverride(std::string_view text);

// "--set NAME=VALUE", as messages name an override.
std::string OverrideSpelling(const ScenarioOverride& override);

// Whether `override` names entry `number` (1-based) of its list, whose name in the file is
// `cp866Name`.
bool OverrideNamesEntry(const ScenarioOverride& override, std::size_t number,
                        std::string_view cp866Name);

// The names, one per line, for the help text.
std::string OverrideNamesHelp();

}  // namespace dorov
