// screen_use: whether anything ever shows the in-memory screen of a run, and so whether its
// experiments draw. Drawing changes no model state and no result; only the outputs that show
// the screen need it.
#pragma once

#include "dorov/program/options.h"

namespace dorov {

// The outputs of a run that show the screen. Ask Seen() before drawing during experiments;
// an output added later that shows the screen gets a flag here and a term in Seen(), and
// in RedrawsSeen() too when it shows the screen while an experiment runs.
struct ScreenUse {
  bool window = false;          // shows every drawing as it happens
  bool screenshotKeys = false;  // the key script can type Enter, which saves the map any year
  bool snapshots = false;       // --snapshot: the whole screen after every finished experiment
  // --movie: the screen of the run's first experiment at every redraw; cleared once that
  // one is filmed, so that the later ones draw only for the other outputs.
  bool movie = false;

  // What an experiment leaves outside the parts every experiment draws anew (tension dots
  // off the plot, for one) stays for the next one, so a seen screen is drawn by every
  // experiment, exactly as always (a parallel batch lays each one's writes over the screen
  // in experiment order); an unseen one by none, and then no experiment depends on another
  // through the screen.
  bool Seen() const { return window || screenshotKeys || snapshots || movie; }
  // Whether the screen is seen while an experiment runs, not only once it is done (a
  // snapshot); when it is not, the field map's cells are painted once, at the end. It must
  // hold throughout any experiment whose redraws something shows (a movie's).
  bool RedrawsSeen() const { return window || screenshotKeys || movie; }
};

// The use of the screen by a run with these options; `window` says whether one is open and
// a key script in the options has been read without a fault.
ScreenUse ScreenUseOf(const Options& options, bool window);

}  // namespace dorov
