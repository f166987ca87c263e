// session: what one program run owns besides the model: the surface and the display that
// shows it, the font, the last picture's information, the keyboard, the random source and
// the counters.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "dorov/display/display.h"
#include "dorov/model/random.h"
#include "dorov/model/world.h"
#include "dorov/program/batch_manifest.h"
#include "dorov/program/options.h"
#include "dorov/program/screen_use.h"
#include "dorov/study/atlas.h"
#include "dorov/study/results.h"
#include "fonts/fonts.h"
#include "graphon/graphon.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "sgraph/sgraph.h"

namespace dorov {

// What loading a map picture did to a screen, kept to be done again without decoding while
// the file stays the same file: the bytes of the surface, palette and bank cache it wrote.
struct PictureReplay {
  std::string name;
  base::FileIdentity identity;
  std::array<std::uint8_t, 256> modeInfo{};  // the mode it was loaded in
  // The runs of surface bytes the load wrote, as (offset, length), and what went there, the
  // runs' bytes one after another.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> written;
  std::vector<std::uint8_t> values;
  std::array<std::uint8_t, 768> palette{};
  bool paletteWritten = false;
  std::array<std::uint16_t, 2> bankCache{};
  std::array<bool, 2> bankWritten{};
  graphon::PictureInfo info;
};

struct Session {
  Options options;
  sgraph::Screen screen;
  fonts::BitmapFont font;
  graphon::PictureInfo picture;
  std::unique_ptr<platform::Display> display;  // null when headless
  std::unique_ptr<platform::Keyboard> keyboard;
  RandomSource random;
  World world;
  std::uint16_t ExperimentNumber = 1;
  std::uint8_t LastKey = 0;
  // Set with the display and keyboard (a parallel batch's workers copy it); when the screen
  // is not Seen(), DrawOnScreens skips every drawing of the experiments.
  ScreenUse screenUse;
  HeldFieldMap heldFieldMap;  // the running experiment's cells waiting to be painted
  std::optional<PictureReplay> landscapeReplay;  // the landscape picture, loaded again and again
  std::chrono::steady_clock::time_point lastPresent{};
  ManifestPlan manifest;                   // what becomes of the manifest beside the results table
  std::string inputsFingerprint;           // of the scenario file and its pictures, for --export
  std::unique_ptr<ResultsWriter> results;  // of the results table, made at the first record
  std::chrono::steady_clock::time_point resultsSynced{};  // when its journal was last synced
  // A sync of the outputs' file systems ahead of it.
  std::future<base::Status> outputsSyncing;
  // Where snapshots were written, unsynced: their file systems are synced with the journal.
  std::vector<std::string> snapshotDirectories;
  // An experiment of a parallel batch draws on this screen too, which starts as the
  // complement of `screen`: where the two agree afterwards, the experiment wrote.
  std::unique_ptr<sgraph::Screen> probe;
  std::FILE* progressStream = stderr;  // null: no progress line
  graphon::GifMovie movie;             // recording while it has an encoder (--movie)
  std::optional<AtlasCounts> atlas;    // --atlas: gathered over the recorded experiments
  // The experiments this run recorded: the first one's number and how many, for the run log.
  std::uint64_t runFirst = 0, runRecorded = 0;
};

// Every drawing of an experiment goes through here: to the screen and, when there is one,
// to the probe; nowhere when nothing will ever show the screen.
template <typename Draw>
void DrawOnScreens(Session& session, Draw draw) {
  if (!session.screenUse.Seen()) return;
  draw(session.screen);
  if (session.probe != nullptr) draw(*session.probe);
}

static_assert(sgraph::SurfaceWidth == platform::kSurfaceWidth &&
              sgraph::SurfaceHeight == platform::kSurfaceHeight);

// The surface as the display shows it: its pixels through its palette.
void Present(platform::Display& display, const sgraph::Screen& screen);

// The video mode of session.screen, and the display opened for the graphics mode and closed
// for the text mode.
void SetScreenMode(Session& session, std::uint16_t mode);
// PresentScreen shows the surface now; PresentScreenIfDue at most about 60 times a second.
// Without an open display both do nothing.
void PresentScreen(Session& session);
void PresentScreenIfDue(Session& session);

// The keyboard service seen through the surface: what was drawn is shown before the
// program waits for a key, and at most about 60 times a second while it polls.
bool KeyWaiting(Session& session);
std::uint8_t ReadKey(Session& session);

}  // namespace dorov
