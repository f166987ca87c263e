#include "dorov/program/session.h"

namespace dorov {

bool KeyWaiting(Session& session) {
  sgraph::PresentScreenIfDue(session.screen);
  return session.keyboard != nullptr && session.keyboard->KeyWaiting();
}

std::uint8_t ReadKey(Session& session) {
  sgraph::PresentScreen(session.screen);
  return session.keyboard != nullptr ? session.keyboard->ReadKey() : 27;
}

}  // namespace dorov
