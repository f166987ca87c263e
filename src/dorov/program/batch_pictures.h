// batch pictures: the outputs of a run that are pictures of many experiments or of many
// years: the atlas of where each ethnos held the cells (gathered during a batch, or drawn
// later from export trees and counts files) and the movie of the run's first experiment.
#pragma once

#include <string>

#include "base/result.h"
#include "dorov/program/options.h"
#include "dorov/program/session.h"
#include "dorov/study/atlas.h"
#include "fonts/fonts.h"
#include "sgraph/sgraph.h"

namespace dorov {

// The landscape picture at the map's origin with its palette, on a screen of its own.
base::Result<sgraph::Screen> LoadLandscapePicture(const Scenario& scenario);

// Adds the counts file `name` to `atlas`; a file that is no counts file of this grid is a
// problem naming it.
base::Status AddCountsFile(AtlasCounts& atlas, const std::string& name);

// Writes DIR/atlas-counts.txt, DIR/atlas.csv, DIR/ethnos-EE.png for every ethnos and
// DIR/most-likely.png, over the scenario's landscape picture. A picture that does not load
// or a file that cannot be written is a problem.
base::Status WriteAtlas(const std::string& directory, const Scenario& scenario,
                        const fonts::BitmapFont& font, const AtlasCounts& atlas);

// `dorov --atlas DIR --atlas-from INPUT...`: sums the inputs (export directories holding
// experiment-KKKK/field-EE.csv, or counts files) and writes the atlas. Gives the status.
base::Result<int> RunAtlasFrom(Session& session);

// The movie of one experiment: started before its first field map, a frame after every
// field map of the run loop, written (atomically) when the experiment ends, which also
// ends the movie's use of the screen.
void StartMovie(Session& session);
void RecordMovieFrame(Session& session);
base::Status FinishMovie(Session& session);

}  // namespace dorov
