// scenario: the scenario file reader (code page 866, CR LF; LF and UTF-8 files too), the
// interface texts of both languages, and the checks that keep a scenario within the
// limits the model needs, with the values given on the command line in place of the file's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dorov/model/overrides.h"
#include "dorov/model/world.h"

namespace dorov {

const UiTexts& TextsFor(Language language);

// Texts that are the same in both languages (code page 866).
inline constexpr std::string_view RussianWord = "\x90\xE3\xE1\xE1\xAA\xA8\xA9";  // Русский
inline constexpr std::string_view EnglishWord = "English";
// Эксперимент:
inline constexpr std::string_view ExperimentLabel = "\x9D\xAA\xE1\xAF\xA5\xE0\xA8\xAC\xA5\xAD\xE2:";
// Не найден файл sserif10.fnt
inline constexpr std::string_view FontMissingMessage =
    "\x8D\xA5 \xAD\xA0\xA9\xA4\xA5\xAD \xE4\xA0\xA9\xAB sserif10.fnt";
inline constexpr std::string_view PagingHint = "<PgUp><PgDn>";
inline constexpr std::string_view CitiesWord = "\xA3\xAE\xE0\xAE\xA4\xAE\xA2";  // городов
// экспериментов
inline constexpr std::string_view ExperimentsWord =
    "\xED\xAA\xE1\xAF\xA5\xE0\xA8\xAC\xA5\xAD\xE2\xAE\xA2";
inline constexpr std::string_view FontFileName = "sserif10.fnt";

// What reading the file found besides the data model.
struct ScenarioReading {
  std::vector<std::string> problems;  // UTF-8, "file:line: what was expected, what was found"
  std::vector<int> ethnosLines;       // line of each ethnos's name, for later messages
  // Per ethnos: the override that changed its start rectangle or mask ("--set ..."), or
  // empty; later messages name it instead of the line.
  std::vector<std::string> ethnosStartOverrides;
  bool complete = false;  // the file was read to its end without a stop
};

// Whether `start`, the beginning of a file, begins as a scenario file does: with a language
// word, in code page 866 or UTF-8, alone on its line.
bool BeginsLikeScenario(std::string_view start);

// Reads the scenario file's bytes into `scenario` (FileName is set to `fileName`) and
// checks it against the model's limits. Reading stops at a structural problem (language,
// keyword or header lines, a list without end); every other problem is listed and
// reading goes on. Each of `overrides` replaces the value it names where that value is
// read, and is checked there; its problems name the override instead of a line.
ScenarioReading ParseScenario(std::string_view bytes, const std::string& fileName,
                              Scenario& scenario,
                              const std::vector<ScenarioOverride>& overrides = {});

// A scenario is a few kilobytes; a file far beyond that is no scenario.
inline constexpr std::uint64_t MaxScenarioBytes = 1 << 20;

// ParseScenario on the named file; a file that cannot be read (missing, not a regular
// file, longer than MaxScenarioBytes) is a problem.
base::Result<ScenarioReading> ReadScenarioFile(const std::string& name, Scenario& scenario,
                                               const std::vector<ScenarioOverride>& overrides = {});

// True when the grid is sound enough for the maps to be built (cell and map sizes).
bool GridCanBeBuilt(const Scenario& scenario);

// The cell lies on the grid and its landscape (1..16) is one the ethnos's mask allows.
bool AllowedBirthCell(const World& world, const Ethnos& ethnos, unsigned column, unsigned row);
// Cells of the start rectangle of ethnos `e` (1-based) whose landscape its mask allows.
std::uint32_t AllowedStartCells(const World& world, int e);
// A problem for every ethnos without an allowed start cell (needs the landscape map).
void CheckStartCells(const World& world, const ScenarioReading& reading,
                     std::vector<std::string>& problems);

}  // namespace dorov
