// Which runs draw the screen: those with something that shows it.
#include "dorov/program/screen_use.h"

#include <gtest/gtest.h>

#include "dorov/program/options.h"

namespace {

// Each row is turned into an Options object, and what ScreenUseOf says of it must match the row's
// last column.
TEST(ScreenUse, OnlyAWindowSnapshotsOrAnEnterKeyMakeTheScreenSeen) {
  struct Case {
    const char* what;
    bool window;
    const char* keys;  // null: no key script
    bool snapshot;
    bool seen;
  };
  const Case cases[] = {
      {"headless batch", false, nullptr, false, false},
      {"window", true, nullptr, false, true},
      {"window with a script", true, "x x @5 space", false, true},
      {"snapshots", false, nullptr, true, true},
      {"script with Enter", false, "x x @40 enter @50 space", false, true},
      {"script without Enter", false, "x x @3 pgdn @6 space", false, false},
  };
  for (const Case& c : cases) {
    // Made anew for each row, so no key script or snapshot pattern carries over.
    dorov::Options options;
    // The row's window flag goes in twice, inverted here and as ScreenUseOf's second argument, so
    // the two agree.
    options.headless = !c.window;
    if (c.keys != nullptr) options.keys = c.keys;
    if (c.snapshot) options.snapshotPattern = "shot%d.bmp";
    EXPECT_EQ(dorov::ScreenUseOf(options, c.window).Seen(), c.seen) << c.what;
  }
}

}  // namespace
