// program: the command line, start-up, the title screen and shutdown around the
// experiment cycle.
#pragma once

#include <cstdint>
#include <string>

#include "dorov/program/session.h"

namespace dorov {

// The whole program; returns the exit status.
int Main(int argc, char** argv);

// The font file: in the current directory, else beside the executable, else in the
// installed data directory. Returns the plain name when none of them holds it.
std::string FindFontFile();

// Loads the font (a missing font is fatal, status 1), sets the graphics mode and clears
// the screen.
void StartGraphics(Session& session);

// The striped block with the title texts beside the map, then the prompt; `key` receives
// the key that answered it.
void ShowTitle(Session& session, std::uint8_t& key);

// Text mode, then the font and the grids are given back.
void Shutdown(Session& session);

}  // namespace dorov
