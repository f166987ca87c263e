/*
 * Translates SDL key codes and modifier bits into one- or two-byte service keys, and fits the
 * fixed-size picture into a window of any size. MapSdlKey tries named keys first, then function
 * keys, keypad, letters and remaining printable characters. No function keeps state, so results
 * depend on the arguments alone.
 */
#include "platform/private/window_rules.h"

#include <algorithm>

#include "platform/display.h"

namespace platform {
namespace {

ServiceKey Character(int code) {
  return {1, {static_cast<std::uint8_t>(code), 0}};
}
// The zero first byte marks the key as extended; the scan code follows it.
ServiceKey Extended(int scan) {
  return {2, {0, static_cast<std::uint8_t>(scan)}};
}

char ShiftedSymbol(char c) {
  // The two strings pair up by position, so they must keep the same length and order: '2' at index
  // 1 becomes '@'.
  constexpr char kPlain[] = "1234567890-=[]\\;',./`";
  constexpr char kShifted[] = "!@#$%^&*()_+{}|:\"<>?~";
  for (int i = 0; kPlain[i] != '\0'; ++i)
    if (kPlain[i] == c) return kShifted[i];
  return c;
}

// Keypad 1..9, 0 and the period without Num Lock act as the cursor block.
ServiceKey KeypadKey(int sdlKeycode, bool numLock) {
  if (sdlKeycode == sdlkey::KeypadPeriod) return numLock ? Character('.') : Extended(83);
  if (sdlKeycode == sdlkey::Keypad0) return numLock ? Character('0') : Extended(82);
  // Zero and the period have returned by now, so the caller's range check keeps this in 1..9.
  const int digit = sdlKeycode - sdlkey::Keypad1 + 1;  // 1..9
  if (numLock) return Character('0' + digit);
  // Indexed by digit - 1: keypad 7 reads entry 6 and gives 71, the same code as Home. Keypad 5 has
  // no cursor meaning; its 0 yields an empty key.
  constexpr int kScan[] = {79, 80, 81, 75, 0, 77, 71, 72, 73};
  return kScan[digit - 1] != 0 ? Extended(kScan[digit - 1]) : ServiceKey{};
}

}  // namespace

ServiceKey MapSdlKey(int sdlKeycode, int modifiers) {
  const bool shift = (modifiers & keymod::Shift) != 0;
  switch (sdlKeycode) {
    case sdlkey::Escape:
      return Character(27);
    case sdlkey::Return:
    case sdlkey::KeypadEnter:
      return Character(13);
    case sdlkey::Backspace:
      return Character(8);
    case sdlkey::Tab:
      return shift ? Extended(15) : Character(9);
    case sdlkey::Space:
      return Character(32);
    case sdlkey::PageUp:
      return Extended(73);
    case sdlkey::PageDown:
      return Extended(81);
    case sdlkey::Up:
      return Extended(72);
    case sdlkey::Down:
      return Extended(80);
    case sdlkey::Left:
      return Extended(75);
    case sdlkey::Right:
      return Extended(77);
    case sdlkey::Home:
      return Extended(71);
    case sdlkey::End:
      return Extended(79);
    case sdlkey::Insert:
      return Extended(82);
    case sdlkey::Delete:
      return Extended(83);
    case sdlkey::KeypadDivide:
      return Character('/');
    case sdlkey::KeypadMultiply:
      return Character('*');
    case sdlkey::KeypadMinus:
      return Character('-');
    case sdlkey::KeypadPlus:
      return Character('+');
    default:
      break;
  }
  if (sdlKeycode >= sdlkey::F1 && sdlKeycode <= sdlkey::F10)
    return Extended(59 + sdlKeycode - sdlkey::F1);
  if ((sdlKeycode >= sdlkey::Keypad1 && sdlKeycode <= sdlkey::Keypad9) ||
      sdlKeycode == sdlkey::Keypad0 || sdlKeycode == sdlkey::KeypadPeriod)
    return KeypadKey(sdlKeycode, (modifiers & keymod::NumLock) != 0);
  if (sdlKeycode >= 'a' && sdlKeycode <= 'z') {
    // Ctrl is tested before case, so Ctrl+C gives 3 with or without Shift.
    if ((modifiers & keymod::Ctrl) != 0) return Character(sdlKeycode - 'a' + 1);
    // Shift and Caps Lock cancel each other out.
    const bool upper = shift != ((modifiers & keymod::CapsLock) != 0);
    return Character(upper ? sdlKeycode - 'a' + 'A' : sdlKeycode);
  }
  if (sdlKeycode > 32 && sdlKeycode < 127)
    return Character(shift ? ShiftedSymbol(static_cast<char>(sdlKeycode)) : sdlKeycode);
  return {};
}

PictureRect PlacePicture(int windowWidth, int windowHeight) {
  // A zero or negative size is raised to 1, which keeps the returned rectangle at least one pixel
  // each way.
  const int width = std::max(windowWidth, 1);
  const int height = std::max(windowHeight, 1);
  // Integer division picks the largest whole multiple that fits. With a 640 x 480 surface, a 1300
  // x 1000 window gives scale 2, a 1280 x 960 picture and offsets 10 and 20. Scale 0 means
  // shrinking to fit.
  const int scale = std::min(width / kSurfaceWidth, height / kSurfaceHeight);
  PictureRect rect;
  if (scale >= 1) {
    rect.width = kSurfaceWidth * scale;
    rect.height = kSurfaceHeight * scale;
  } else if (static_cast<long>(width) * kSurfaceHeight <=
             static_cast<long>(height) * kSurfaceWidth) {
    rect.width = width;  // narrower than 4:3: full width, bars above and below
    rect.height =
        std::max(1, static_cast<int>(static_cast<long>(width) * kSurfaceHeight / kSurfaceWidth));
  } else {
    rect.height = height;
    rect.width =
        std::max(1, static_cast<int>(static_cast<long>(height) * kSurfaceWidth / kSurfaceHeight));
  }
  // The picture never exceeds the clamped window, so offsets are not negative; an odd spare pixel
  // lands right or below.
  rect.x = (width - rect.width) / 2;
  rect.y = (height - rect.height) / 2;
  return rect;
}

}  // namespace platform
