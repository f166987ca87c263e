// signals: Ctrl-C and SIGTERM become a request the run loop answers between years.
#pragma once

namespace platform {

// SIGINT and SIGTERM set a flag instead of killing the program.
void InstallInterruptHandlers();
bool InterruptRequested();
// The shell's status for an end by that signal: 130 after SIGINT, 143 after SIGTERM; 0 when
// no signal came.
int InterruptExitStatus();

}  // namespace platform
