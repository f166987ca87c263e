/*
 * Brings a session up to its title screen: it loads the font, opens a window or goes headless,
 * reads the scenario and turns its two pictures into the world's maps. StartGraphics must run
 * before ReadScenario and ShowTitle, which draw with the font it loads, and ShowTitle places its
 * text by the scenario that ReadScenario fills in. The results gather in the Session, while
 * failures travel back as a problem or as a LoadResult with a reason. Both pictures go to the same
 * place on the one screen, so the first must be read into the world before the second is drawn.
 */
#include "dorov/program/startup.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/cp866.h"
#include "dorov/display/maps.h"
#include "fonts/fonts.h"
#include "platform/display.h"
#include "platform/keyboard.h"

namespace dorov {
namespace {

// A window unless --headless; headless by itself, with a notice, when none can be opened.
// Without a window and without a key script there is nobody to answer the prompts, so the
// program answers them and runs one experiment.
base::Status OpenDisplayAndKeyboard(Session& session) {
  // Options are changed through this reference: headless and experiments as set here steer later
  // code such as PromptKey.
  Options& options = session.options;
  if (!options.headless) {
    base::Result<std::unique_ptr<platform::Display>> window =
        platform::CreateWindowDisplay(options.scale);
    if (window) {
      session.display = std::move(window).value();
    } else {
      PrintError("dorov: no window can be opened (" + window.problem().message +
                 "); running headless");
      // From here on the session looks as if --headless had been given, which the test at the end
      // of the function relies on.
      options.headless = true;
    }
  }
  // Stays null when there is neither a window nor a key script. PromptKey must not reach ReadKey
  // then, and the single experiment set at the end sees to that.
  std::unique_ptr<platform::Keyboard> keyboard;
  if (session.display != nullptr) keyboard = platform::CreateWindowKeyboard(*session.display);
  if (options.keys) {
    // The script takes over the window's keyboard, or null when there is no window. Ownership
    // passes into the script and the finished script comes back into the same pointer.
    base::Result<std::unique_ptr<platform::Keyboard>> script =
        platform::CreateScriptKeyboard(*options.keys, std::move(keyboard));
    if (!script) return script.problem();
    keyboard = std::move(script).value();
  }
  session.keyboard = std::move(keyboard);
  // Needs the final value of headless, so it comes after the attempt to open a window.
  session.screenUse = ScreenUseOf(options, session.display != nullptr);
  if (options.headless && !options.experiments && !options.keys) options.experiments = 1;
  return {};
}

// Puts a newline in front of a problem once there is text before it, so "a" and "b" give two lines
// without a newline at the end. An empty list gives an empty message.
std::string Joined(const std::vector<std::string>& problems) {
  std::string message;
  for (const std::string& problem : problems) message += (message.empty() ? "" : "\n") + problem;
  return message;
}

}  // namespace

// The newline is added only when the text lacks one, so a message that ends in one leaves no blank
// line behind it. An empty message prints a bare newline.
void PrintError(const std::string& utf8) {
  std::fputs(utf8.c_str(), stderr);
  if (utf8.empty() || utf8.back() != '\n') std::fputc('\n', stderr);
}

namespace {

// substr clamps the length to the text, so a text shorter than `start` compares unequal and
// nothing is read past its end.
bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// Knows the system's texts by their wording, since a message carries no mark of its source.
// Beginnings are compared because PictureMessage may put a reason behind the fixed text.
bool IsSystemText(std::string_view line) {
  if (line.find(". Dos Error Code ") != std::string_view::npos) return true;
  if (StartsWith(line, base::Cp866ToUtf8(FontMissingMessage))) return true;
  // Loaded must stay out of this list: its message is empty, and an empty beginning matches any
  // line, so no line would get the program's name.
  for (const graphon::LoadResult result :
       {graphon::LoadResult::NotFound, graphon::LoadResult::BadFormat,
        graphon::LoadResult::NoMemory, graphon::LoadResult::OffScreen})
    if (StartsWith(line, base::Cp866ToUtf8(MapMessage(result)))) return true;
  return false;
}

}  // namespace

// Works line by line and keeps newlines and empty lines as they are. A message of the lines "a"
// and "dorov: b" becomes "dorov: a" and "dorov: b": the second line already has the name and does
// not get it twice.
std::string WithProgramName(const std::string& message) {
  std::string out;
  std::size_t begin = 0;
  // The bound is inclusive, so a message that ends in a newline has one more, empty line, which
  // adds nothing. For "a" and a newline, begin is 0, then 2, and 3 ends the loop.
  while (begin <= message.size()) {
    // On the last line find gives npos, which min turns into the end of the message.
    const std::size_t end = std::min(message.find('\n', begin), message.size());
    const std::string_view line = std::string_view(message).substr(begin, end - begin);
    if (!line.empty() && !StartsWith(line, "dorov:") && !StartsWith(line, "Usage: ") &&
        !StartsWith(line, "Try 'dorov") && !IsSystemText(line))
      out += "dorov: ";
    out += line;
    if (end < message.size()) out += '\n';
    begin = end + 1;
  }
  return out;
}

// The texts are CP866 bytes, so they have to pass through Cp866ToUtf8 before they are joined to
// UTF-8 text, as PictureMessage does. The views point at string literals and stay valid for the
// whole run.
std::string_view MapMessage(graphon::LoadResult result) {
  switch (result) {
    case graphon::LoadResult::NotFound:
      // Файл карты не найден.
      return "\x94\xA0\xA9\xAB \xAA\xA0\xE0\xE2\xEB \xAD\xA5 \xAD\xA0\xA9\xA4\xA5\xAD.";
    case graphon::LoadResult::BadFormat:
      // Файл карты имеет неверный формат.
      return "\x94\xA0\xA9\xAB \xAA\xA0\xE0\xE2\xEB \xA8\xAC\xA5\xA5\xE2 "
             "\xAD\xA5\xA2\xA5\xE0\xAD\xEB\xA9 \xE4\xAE\xE0\xAC\xA0\xE2.";
    case graphon::LoadResult::NoMemory:
      // Недостаточно памяти.
      return "\x8D\xA5\xA4\xAE\xE1\xE2\xA0\xE2\xAE\xE7\xAD\xAE \xAF\xA0\xAC\xEF\xE2\xA8.";
    case graphon::LoadResult::OffScreen:
      // Карта не попала на экран.
      return "\x8A\xA0\xE0\xE2\xA0 \xAD\xA5 \xAF\xAE\xAF\xA0\xAB\xA0 \xAD\xA0 "
             "\xED\xAA\xE0\xA0\xAD.";
    // Success has no text: it leaves the switch and gives the empty view below.
    case graphon::LoadResult::Loaded:
      break;
  }
  return {};
}

// For the scenario "maps/a.toml" the picture "b.img" becomes "maps/b.img" when the current
// directory has no b.img and that path is a regular file. If neither is there the name comes back
// unchanged, so the load that follows fails on the name as it was written.
std::string ResolvePictureName(const std::string& picture, const std::string& scenarioFile) {
  namespace fs = std::filesystem;
  std::error_code error;
  // With an error_code, exists answers false on a failed lookup instead of throwing.
  if (picture.empty() || fs::path(picture).is_absolute() || fs::exists(picture, error)) {
    return picture;
  }
  const fs::path beside = fs::path(scenarioFile).parent_path() / picture;
  // A scenario name without a directory has an empty parent, and the path beside it would be the
  // very name that was just not found.
  if (!fs::path(scenarioFile).parent_path().empty() && fs::is_regular_file(beside, error)) {
    return beside.string();
  }
  return picture;
}

std::uint8_t PromptKey(Session& session) {
  if (session.options.experiments || session.options.check) {
    // The screen is still presented although nobody is asked, so the picture at the prompt gets
    // shown. The keyboard is not touched on this path and may be null.
    PresentScreen(session);
    return ' ';
  }
  return ReadKey(session);
}

base::Result<graphon::LoadResult> LoadMapPicture(Session& session, const std::string& picture,
                                                 std::string& reason) {
  // The scenario's own FileName is needed to find pictures beside it, so the scenario must have
  // been read into the world before this call.
  const Scenario& s = session.world.scenario;
  return graphon::LoadMapPicture(session.screen, ResolvePictureName(picture, s.FileName),
                                 MapOriginX, MapOriginY, session.picture, reason);
}

namespace {

// Loads the picture on `screen` and on a copy whose surface, palette and bank cache are the
// complement: what the two agree on afterwards, the load wrote.
std::optional<PictureReplay> RecordPictureLoad(sgraph::Screen& screen, const std::string& name,
                                               graphon::PictureInfo& info,
                                               base::Result<graphon::LoadResult>& loaded,
                                               std::string& reason) {
  // A byte never equals its complement, so a place the load leaves alone still differs between the
  // two screens. A byte of 0x12 starts as 0xED in the copy; once the load has written 0x07 to
  // both, they agree. This also finds a byte written with the value it already had, which a
  // comparison of before and after would miss.
  sgraph::Screen other = screen;
  for (std::uint8_t& byte : other.memory) byte = static_cast<std::uint8_t>(~byte);
  for (std::uint8_t& byte : other.palette) byte = static_cast<std::uint8_t>(~byte);
  for (std::uint16_t& bank : other.bankCache) bank = static_cast<std::uint16_t>(~bank);
  PictureReplay replay;
  replay.name = name;
  replay.modeInfo = screen.modeInfo;
  // Taken before the first load and again after the second, so the two identities enclose both
  // readings of the file.
  const std::optional<base::FileIdentity> before = base::IdentityOfFile(name);
  loaded = graphon::LoadMapPicture(screen, name, MapOriginX, MapOriginY, info, reason);
  // Only the recording is given up here: `loaded`, `info` and `reason` already hold the outcome of
  // the real load for the caller.
  if (!loaded || *loaded != graphon::LoadResult::Loaded || !before) return std::nullopt;
  graphon::PictureInfo otherInfo;
  std::string otherReason;
  const base::Result<graphon::LoadResult> again =
      graphon::LoadMapPicture(other, name, MapOriginX, MapOriginY, otherInfo, otherReason);
  const std::optional<base::FileIdentity> after = base::IdentityOfFile(name);
  // A file that changed meanwhile is not kept.
  if (!again || *again != graphon::LoadResult::Loaded || !after || !(*after == *before) ||
      other.memory.size() != screen.memory.size())
    return std::nullopt;
  replay.identity = *before;
  // Collects the agreeing bytes as runs of offset and length, with the values in one flat list. If
  // offsets 5, 6 and 9 agree, the runs are (5, 2) and (9, 1), and three values are stored.
  for (std::size_t k = 0; k < screen.memory.size(); ++k)
    if (screen.memory[k] == other.memory[k]) {
      const auto offset = static_cast<std::uint32_t>(k);
      if (replay.written.empty() ||
          replay.written.back().first + replay.written.back().second != offset)
        replay.written.emplace_back(offset, 0);
      ++replay.written.back().second;
      replay.values.push_back(screen.memory[k]);
    }
  // The palette is recorded as a whole and counts as written only when all its bytes agree.
  replay.paletteWritten = screen.palette == other.palette;
  replay.palette = screen.palette;
  for (std::size_t w = 0; w < 2; ++w)
    replay.bankWritten[w] = screen.bankCache[w] == other.bankCache[w];
  replay.bankCache = screen.bankCache;
  replay.info = info;
  return replay;
}

}  // namespace

base::Result<graphon::LoadResult> ReloadMapPicture(Session& session, const std::string& picture,
                                                   std::string& reason) {
  const std::string name = ResolvePictureName(picture, session.world.scenario.FileName);
  // A reference into the session: the assignment at the end replaces the stored recording, or
  // empties it when none could be made.
  std::optional<PictureReplay>& replay = session.landscapeReplay;
  const std::optional<base::FileIdentity> now = base::IdentityOfFile(name);
  sgraph::Screen& screen = session.screen;
  // The recording holds only for the same name, the same file identity and the same mode, since
  // its offsets index the screen memory as it was in that mode. A mismatch, or a file whose
  // identity cannot be had, leads to a full load.
  if (replay && now && replay->name == name && replay->identity == *now &&
      replay->modeInfo == screen.modeInfo && screen.memory.size() > 0) {
    // Runs and values were stored in the same order, so one pointer walks through the values while
    // the runs are copied.
    const std::uint8_t* values = replay->values.data();
    for (const auto& [offset, length] : replay->written) {
      std::memcpy(screen.memory.data() + offset, values, length);
      values += length;
    }
    if (replay->paletteWritten) screen.palette = replay->palette;
    for (std::size_t w = 0; w < 2; ++w)
      if (replay->bankWritten[w]) screen.bankCache[w] = replay->bankCache[w];
    session.picture = replay->info;
    // A recording comes only from a load that succeeded, so there is nothing to explain, and text
    // left from an earlier call must not remain.
    reason.clear();
    return graphon::LoadResult::Loaded;
  }
  // This first value is never returned, because RecordPictureLoad sets `loaded` before any of its
  // exits. When the load succeeds the picture is read a second time for the copy, a cost that
  // later reloads of the same file save.
  base::Result<graphon::LoadResult> loaded = graphon::LoadResult::Loaded;
  replay = RecordPictureLoad(screen, name, session.picture, loaded, reason);
  return loaded;
}

// The reason goes behind the fixed text, so the line still begins with the words IsSystemText
// looks for.
std::string PictureMessage(graphon::LoadResult result, const std::string& reason) {
  const std::string message = base::Cp866ToUtf8(MapMessage(result));
  return reason.empty() ? message : message + " (" + reason + ")";
}

base::Result<MapPictures> BuildMaps(Session& session) {
  World& world = session.world;
  const Scenario& s = world.scenario;
  MapPictures pictures;
  const base::Result<graphon::LoadResult> communication =
      LoadMapPicture(session, s.CommunicationPicture, pictures.communicationReason);
  if (!communication) return communication.problem();
  pictures.communication = *communication;
  if (pictures.communication != graphon::LoadResult::Loaded) return pictures;
  // Comes after the test above, so a refused communication picture leaves the world's grids as
  // they were, and before the two builders, which fill the world.
  AllocateGrids(world);
  BuildCommunicationMap(session.screen, session.font, world);
  // The prompt stands just below the map. Its strip is cleared first so that the text has an even
  // ground, and again after the key so that the text does not stay there.
  sgraph::FillBox(session.screen, MapOriginX, s.MapBottom, s.MapRight, s.MapBottom + 10, 0);
  fonts::DrawTextCentred(session.screen, session.font, MapOriginX, s.MapRight, s.texts.PressAnyKey,
                         235, s.MapBottom);
  PromptKey(session);  // any key goes on
  sgraph::FillBox(session.screen, MapOriginX, s.MapBottom, s.MapRight, s.MapBottom + 15, 0);
  const base::Result<graphon::LoadResult> landscape =
      LoadMapPicture(session, s.LandscapePicture, pictures.landscapeReason);
  if (!landscape) return landscape.problem();
  pictures.landscape = *landscape;
  // A landscape picture refused unread would leave the communication picture to be read
  // as the landscapes; the callers stop in that case.
  if (pictures.landscape != graphon::LoadResult::Loaded) return pictures;
  DrawLandscapeLegend(session.screen, session.font, world);
  BuildLandscapeMap(session.screen, session.font, world);
  return pictures;
}

std::vector<std::string> InstalledDataDirectories() {
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<std::string> directories;
  // An installed tree may have been moved as a whole: its data lie beside bin/ first.
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (!error)
    directories.push_back(
        (executable.parent_path().parent_path() / "share" / "dorov").lexically_normal().string());
#ifdef DOROV_DATA_DIR
  // Compared as text with the directory found above, so an installation that stands where it was
  // configured is searched and named once.
  if (std::find(directories.begin(), directories.end(), DOROV_DATA_DIR) == directories.end())
    directories.emplace_back(DOROV_DATA_DIR);
#endif
  return directories;
}

// The first directory that holds a regular file of this name wins, so data beside the program's
// bin/ go before those of the configured place.
std::optional<std::string> FindInstalledFile(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (const std::string& directory : InstalledDataDirectories()) {
    const fs::path file = fs::path(directory) / name;
    if (fs::is_regular_file(file, error)) return file.string();
  }
  return std::nullopt;
}

std::string MissingScenarioMessage(const std::string& name) {
  namespace fs = std::filesystem;
  // FindScenarioFile does not search for a name with a slash, so there are no other places to tell
  // of.
  if (name.find('/') != std::string::npos) return "dorov: there is no scenario file " + name;
  std::error_code error;
  std::string where = "dorov: scenario " + name + " was looked for in the current directory (" +
                      fs::current_path(error).string() + ")";
  const std::vector<std::string> installed = InstalledDataDirectories();
  // The first directory opens the bracket and the others follow after commas, as in "(A, B)". With
  // no directories the bracket is neither opened nor closed.
  for (std::size_t k = 0; k < installed.size(); ++k)
    where += (k == 0 ? ", then among the installed scenarios (" : ", ") + installed[k];
  if (!installed.empty()) where += ")";
  return where + ", and it is in none of them";
}

std::string FindFontFile() {
  namespace fs = std::filesystem;
  const std::string name(FontFileName);
  std::error_code error;
  if (fs::is_regular_file(name, error)) return name;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path beside = executable.parent_path() / name;
    if (fs::is_regular_file(beside, error)) return beside.string();
  }
  // The plain name as the last resort lets LoadFontFile fail on it, so the message for a missing
  // font is made in one place.
  return FindInstalledFile(name).value_or(name);
}

std::string FindScenarioFile(const std::string& name) {
  std::error_code error;
  // A slash marks a path the user chose, and an installed file never takes its place.
  if (name.find('/') != std::string::npos || std::filesystem::exists(name, error)) return name;
  return FindInstalledFile(name).value_or(name);
}

base::Status LoadFontFile(Session& session, const std::string& name) {
  const base::Status loaded = fonts::LoadFont(session.font, name, fonts::Cp866ToCp1251);
  // A font that is not there or not a font is reported as missing; one that is there but
  // cannot be read, as the failed file service.
  if (!loaded && loaded.problem().fileError == 0)
    return base::Problem{base::Cp866ToUtf8(FontMissingMessage)};
  return loaded;
}

base::Status StartGraphics(Session& session) {
  // The font comes first, so a missing font is reported before any window opens.
  if (base::Status font = LoadFontFile(session, FindFontFile()); !font) return font;
  if (base::Status opened = OpenDisplayAndKeyboard(session); !opened) return opened;
  SetScreenMode(session, sgraph::GraphicsMode);
  sgraph::FillBox(session.screen, 0, 0, 639, 479, 0);
  return {};
}

void ShowTitle(Session& session, std::uint8_t& key) {
  const Scenario& s = session.world.scenario;
  const int right = s.MapRight;
  const int bottom = s.MapBottom;
  // Every second row from bottom + 10 to bottom + 68 gets a line, 30 in all, which makes the
  // stripes. The three texts are drawn over them, 20 rows apart.
  for (int y = bottom + 10; y <= bottom + 68; y += 2) {
    sgraph::DrawLine(session.screen, right + 20, y, right + 170, y, 2);
  }
  fonts::DrawTextCentred(session.screen, session.font, right + 20, right + 170, s.texts.TitleLine1,
                         23, bottom + 10);
  fonts::DrawTextCentred(session.screen, session.font, right + 20, right + 170, s.texts.TitleLine2,
                         23, bottom + 30);
  fonts::DrawTextCentred(session.screen, session.font, right + 20, right + 170, s.texts.CreditLine,
                         23, bottom + 50);
  sgraph::FillBox(session.screen, 40, 0, right, 15, 0);
  fonts::DrawTextCentred(session.screen, session.font, 40, right, s.texts.PressAnyKey, 235, 0);
  key = PromptKey(session);
  sgraph::FillBox(session.screen, 40, 0, right, 15, 0);
}

// The steps build on each other, and a problem ends them at once. Mistakes in the scenario file
// come back together, one per line, before anything is drawn.
base::Status ReadScenario(Session& session, const std::string& name) {
  const base::Result<ScenarioReading> reading =
      ReadScenarioFile(name, session.world.scenario, session.options.overrides);
  if (!reading) return reading.problem();
  if (!reading->problems.empty()) return base::Problem{Joined(reading->problems)};
  const base::Result<MapPictures> pictures = BuildMaps(session);
  if (!pictures) return pictures.problem();
  if (pictures->communication != graphon::LoadResult::Loaded) {
    // The screen leaves graphics mode before the problem is handed back, so the message is printed
    // with text mode set.
    SetScreenMode(session, sgraph::TextMode);
    return base::Problem{PictureMessage(pictures->communication, pictures->communicationReason)};
  }
  // Without its picture the landscape map would be read off the communication picture.
  if (pictures->landscape != graphon::LoadResult::Loaded) {
    SetScreenMode(session, sgraph::TextMode);
    // An empty reason means a plain missing file. The picture's name from the scenario then takes
    // its place, so the message still tells which file was wanted.
    const std::string& reason = pictures->landscapeReason;
    return base::Problem{PictureMessage(
        pictures->landscape,
        reason.empty() ? base::Cp866ToUtf8(session.world.scenario.LandscapePicture) : reason)};
  }
  std::vector<std::string> problems;
  // Comes last because it gets the world with both maps already built. Its findings are gathered
  // and reported together.
  CheckStartCells(session.world, *reading, problems);
  if (!problems.empty()) return base::Problem{Joined(problems)};
  return {};
}

}  // namespace dorov
