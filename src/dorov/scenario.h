// scenario: the scenario file reader (code page 866, CR LF; LF and UTF-8 files too), the
// interface texts of both languages, and the checks that keep a scenario within the
// limits the model needs.
#pragma once

#include <string>
#include <vector>

#include "dorov/session.h"
#include "dorov/world.h"

namespace dorov {

const UiTexts& TextsFor(Language language);

// Reads the scenario named `name` into session.world.scenario, then loads the pictures and
// builds both maps on session.screen, waiting for a key in between. Problems throw
// platform::Fatal (status 1) with a message naming the file, line, expectation and finding.
void ReadScenario(Session& session, const std::string& name);

}  // namespace dorov
