/*
 * Maps how a run ended to fixed words; the progress form differs only for YearsDone, which falls
 * out of the switch.
 */
#include "dorov/model/runlog.h"

namespace dorov {

std::string_view RunEndWord(RunEnd end) {
  switch (end) {
    case RunEnd::YearsDone:
      break;
    case RunEnd::Space:
      return "space";
    case RunEnd::Escape:
      return "escape";
    case RunEnd::Interrupted:
      return "interrupted";
  }
  return "years done";
}

std::string_view RunEndProgressWord(RunEnd end) {
  return end == RunEnd::YearsDone ? "done" : RunEndWord(end);
}

}  // namespace dorov
