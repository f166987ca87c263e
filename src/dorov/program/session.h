// session: what one program run owns besides the model: the surface and its presenter, the
// font, the last picture's information, the keyboard, the random source and the counters.
#pragma once

#include <cstdint>
#include <memory>

#include "dorov/model/world.h"
#include "dorov/program/options.h"
#include "fonts/fonts.h"
#include "graphon/graphon.h"
#include "platform/platform.h"
#include "sgraph/sgraph.h"

namespace dorov {

struct Session {
  Options options;
  sgraph::Screen screen;
  fonts::BitmapFont font;
  graphon::PictureInfo picture;
  std::unique_ptr<platform::Display> display;  // null when headless
  std::unique_ptr<platform::Keyboard> keyboard;
  platform::RandomSource random;
  World world;
  std::uint16_t ExperimentNumber = 1;
  std::uint8_t LastKey = 0;
};

// The keyboard service seen through the surface: what was drawn is shown before the
// program waits for a key, and at most about 60 times a second while it polls.
bool KeyWaiting(Session& session);
std::uint8_t ReadKey(Session& session);

}  // namespace dorov
