// Ctrl-C and SIGTERM: the handler only records the request; the run loop ends the program
// as Escape would at the next year.
#include <atomic>
#include <csignal>

#include "platform/signals.h"

namespace platform {
namespace {

// The one piece of process-wide state: a signal handler can reach nothing else. It holds
// the number of the first signal that asked the program to end. Atomic, because every
// experiment thread of a parallel batch reads it.
std::atomic<int> interruptSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free state");

extern "C" void RecordInterrupt(int signal) {
  int none = 0;
  interruptSignal.compare_exchange_strong(none, signal);
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = RecordInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // file services carry on; the flag is read between years
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested() {
  return interruptSignal != 0;
}

int InterruptExitStatus() {
  const int signal = interruptSignal;
  return signal != 0 ? 128 + signal : 0;
}

}  // namespace platform
