// signals: Ctrl-C and SIGTERM become a request the run loop answers between years.
#pragma once

namespace platform {

// SIGINT and SIGTERM set a flag instead of killing the program.
void InstallInterruptHandlers();
bool InterruptRequested();

}  // namespace platform
