// startup: what comes before the first experiment: the font found and loaded, the graphics
// mode, the scenario read, its pictures loaded and both maps built with a key awaited in
// between, and the title screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dorov/model/scenario.h"
#include "dorov/program/session.h"
#include "graphon/graphon.h"

namespace dorov {

// Writes a UTF-8 message to standard error as a line of its own.
void PrintError(const std::string& utf8);

// `message` with every line of the program's own diagnostics beginning "dorov: "; the
// system's own texts (the font and picture messages, the report of a failed file service
// "Open : NAME. Dos Error Code N") and the usage lines stand as they are.
std::string WithProgramName(const std::string& message);

// The console message for a first picture that did not load (Russian in every language).
std::string_view MapMessage(graphon::LoadResult result);

// The file a picture name of the scenario refers to: the name itself when it exists
// relative to the current directory, else the name beside the scenario file.
std::string ResolvePictureName(const std::string& picture, const std::string& scenarioFile);

// Puts the scenario's picture `picture` on session.screen at the map origin. Only a regular
// file that graphon::MapPictureProblem accepts is drawn; anything else changes nothing on
// the screen and `reason` says what was wrong (empty for a plain missing file). A picture
// file that is there but cannot be read is a problem.
base::Result<graphon::LoadResult> LoadMapPicture(Session& session, const std::string& picture,
                                                 std::string& reason);

// The same for the picture loaded again between experiments: after the first load, while the
// file is the same file, what that load wrote is written again without decoding, with the
// same outcome on the screen and in session.picture.
base::Result<graphon::LoadResult> ReloadMapPicture(Session& session, const std::string& picture,
                                                   std::string& reason);

// The console message for a map picture that was not loaded, with its reason if any.
std::string PictureMessage(graphon::LoadResult result, const std::string& reason);

// How loading the two map pictures went, and why a picture was refused.
struct MapPictures {
  graphon::LoadResult communication = graphon::LoadResult::NotFound;
  graphon::LoadResult landscape = graphon::LoadResult::NotFound;
  std::string communicationReason, landscapeReason;
};

// Loads the pictures and builds both maps on session.screen (the steps after the file).
// When the communication picture is not Loaded nothing else was done, and when the
// landscape picture is not, the landscape map was not built. A picture file that is there
// but cannot be read is a problem.
base::Result<MapPictures> BuildMaps(Session& session);

// A file of the installed data directory: share/dorov beside the executable's bin/, else
// the directory the build was configured to install into.
// Where installed scenarios and the font are looked for, in that order.
std::vector<std::string> InstalledDataDirectories();
// The program's line for a scenario that is not there: where it was looked for.
std::string MissingScenarioMessage(const std::string& name);
std::optional<std::string> FindInstalledFile(const std::string& name);

// The font file: in the current directory, else beside the executable, else in the
// installed data directory. Returns the plain name when none of them holds it.
std::string FindFontFile();

// The scenario file a name given without a directory refers to: the name itself when it
// exists in the current directory, else the shipped scenario of that name in the installed
// data directory. A name with a directory, or one found nowhere, stays as given.
std::string FindScenarioFile(const std::string& name);

// Loads the named font into session.font. A font that is not there or unusable is a
// problem with the system's message for a missing font.
base::Status LoadFontFile(Session& session, const std::string& name);

// Loads the font, opens the display and the keyboard, sets the graphics mode and clears
// the screen.
base::Status StartGraphics(Session& session);

// The striped block with the title texts beside the map, then the prompt; `key` receives
// the key that answered it.
void ShowTitle(Session& session, std::uint8_t& key);

// The key that answers a prompt: read from the keyboard, or a space when the program
// answers the prompts itself (--experiments, --check).
std::uint8_t PromptKey(Session& session);

// Reads the scenario named `name` into session.world.scenario, then loads the pictures and
// builds both maps on session.screen, waiting for a key in between. A problem names the
// file, line, expectation and finding.
base::Status ReadScenario(Session& session, const std::string& name);

}  // namespace dorov
