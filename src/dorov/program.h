// program: the command line, start-up, the experiment cycle and shutdown.
#pragma once

namespace dorov {

// The whole program; returns the exit status.
int Main(int argc, char** argv);

}  // namespace dorov
