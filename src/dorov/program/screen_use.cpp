#include "dorov/program/screen_use.h"

#include "dorov/program/runloop.h"
#include "platform/keyboard.h"

namespace dorov {

ScreenUse ScreenUseOf(const Options& options, bool window) {
  ScreenUse use;
  use.window = window;
  // Only Enter saves a screenshot; a script that never types it takes none.
  use.screenshotKeys = options.keys && platform::ScriptTypes(*options.keys, EnterKey);
  use.snapshots = options.snapshotPattern.has_value();
  use.movie = options.moviePath.has_value();
  return use;
}

}  // namespace dorov
