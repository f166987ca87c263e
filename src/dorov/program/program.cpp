#include "dorov/program/program.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "dorov/display/maps.h"
#include "dorov/model/export.h"
#include "dorov/model/scenario.h"
#include "dorov/model/summary.h"
#include "dorov/program/check.h"
#include "dorov/program/cycle.h"
#include "fonts/fonts.h"
#include "platform/platform.h"
#include "sgraph/sgraph.h"

namespace dorov {
namespace {

void PrintError(const std::string& utf8) {
  std::fputs(utf8.c_str(), stderr);
  if (utf8.empty() || utf8.back() != '\n') std::fputc('\n', stderr);
}

// A window unless --headless; headless by itself, with a notice, when none can be opened.
// Without a window and without a key script there is nobody to answer the prompts, so the
// program answers them and runs one experiment.
void OpenDisplayAndKeyboard(Session& session) {
  Options& options = session.options;
  if (!options.headless) {
    std::string reason;
    session.display = platform::CreateWindowDisplay(options.scale, reason);
    if (session.display == nullptr) {
      PrintError("dorov: no window can be opened (" + reason + "); running headless");
      options.headless = true;
    }
  }
  session.screen.display = session.display.get();
  std::unique_ptr<platform::Keyboard> keyboard;
  if (session.display != nullptr) keyboard = platform::CreateWindowKeyboard(*session.display);
  if (options.keys) keyboard = platform::CreateScriptKeyboard(*options.keys, std::move(keyboard));
  session.keyboard = std::move(keyboard);
  if (options.headless && !options.experiments && !options.keys) options.experiments = 1;
}

int RunProgram(Session& session) {
  if (session.options.snapshotPattern) {
    if (const auto problem = SnapshotPatternProblem(*session.options.snapshotPattern))
      throw platform::Fatal(2, "dorov: " + *problem);
  }
  platform::InstallInterruptHandlers();
  StartGraphics(session);
  ReadScenario(session, session.options.ScenarioName);
  session.ExperimentNumber = static_cast<std::uint16_t>(session.options.first);
  ShowTitle(session, session.LastKey);
  const int status = RunExperimentCycle(session);
  Shutdown(session);
  return status;
}

}  // namespace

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
#ifdef DOROV_DATA_DIR
  const fs::path installed = fs::path(DOROV_DATA_DIR) / name;
  if (fs::is_regular_file(installed, error)) return installed.string();
#endif
  return name;
}

void StartGraphics(Session& session) {
  if (!fonts::LoadFont(session.font, FindFontFile(), fonts::Cp866ToCp1251)) {
    throw platform::Fatal(1, platform::Cp866ToUtf8(FontMissingMessage));
  }
  OpenDisplayAndKeyboard(session);
  sgraph::SetVideoMode(session.screen, sgraph::GraphicsMode);
  sgraph::FillBox(session.screen, 0, 0, 639, 479, 0);
}

void ShowTitle(Session& session, std::uint8_t& key) {
  const Scenario& s = session.world.scenario;
  const int right = s.MapRight;
  const int bottom = s.MapBottom;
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

void Shutdown(Session& session) {
  sgraph::SetVideoMode(session.screen, sgraph::TextMode);
  fonts::ReleaseFont(session.font);
  ReleaseGrids(session.world);
}

int Main(int argc, char** argv) {
  Session session;
  try {
    session.options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    const Options& options = session.options;
    if (options.help) {
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    }
    if (options.version) {
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    }
    if (options.check) return RunCheck(session);
    if (options.summary) return RunSummary(options);
    fonts::InitFont(session.font);
    return RunProgram(session);
  } catch (const platform::Fatal& fatal) {
    sgraph::SetVideoMode(session.screen, sgraph::TextMode);
    PrintError(fatal.what());
    return fatal.status;
  } catch (const std::bad_alloc&) {
    sgraph::SetVideoMode(session.screen, sgraph::TextMode);
    PrintError(platform::Cp866ToUtf8(MapMessage(graphon::LoadResult::NoMemory)));
    return 1;
  }
}

}  // namespace dorov
