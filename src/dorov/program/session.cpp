/*
 * Joins the in-memory surface to a display and a keyboard, either of which may be null. Polling
 * for a key shows the surface again only once 16 ms have passed since lastPresent, which
 * PresentScreen sets; reading a key shows it without that check. Changing the mode opens or closes
 * the display.
 */
#include "dorov/program/session.h"

namespace dorov {

void Present(platform::Display& display, const sgraph::Screen& screen) {
  display.Present(screen.memory.data(), screen.palette);
}

void SetScreenMode(Session& session, std::uint16_t mode) {
  sgraph::SetVideoMode(session.screen, mode);
  if (session.display == nullptr) return;
  if (mode == sgraph::GraphicsMode) {
    session.display->Open();
    PresentScreen(session);
  } else {
    session.display->Close();
  }
}

void PresentScreen(Session& session) {
  if (session.display == nullptr || !session.display->IsOpen()) return;
  Present(*session.display, session.screen);
  session.lastPresent = std::chrono::steady_clock::now();
}

void PresentScreenIfDue(Session& session) {
  if (session.display == nullptr || !session.display->IsOpen()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - session.lastPresent >= std::chrono::milliseconds(16)) PresentScreen(session);
}

bool KeyWaiting(Session& session) {
  PresentScreenIfDue(session);
  return session.keyboard != nullptr && session.keyboard->KeyWaiting();
}

std::uint8_t ReadKey(Session& session) {
  PresentScreen(session);
  // Without a keyboard the answer is 27, the Escape key, instead of a wait.
  return session.keyboard != nullptr ? session.keyboard->ReadKey() : 27;
}

}  // namespace dorov
