// program: the command line, start-up, the title screen and shutdown around the
// experiment cycle.
#pragma once

#include <cstdint>
#include <string>

#include "dorov/program/session.h"

namespace dorov {

// The whole program; returns the exit status.
int Main(int argc, char** argv);

// Text mode, then the font and the grids are given back.
void Shutdown(Session& session);

}  // namespace dorov
