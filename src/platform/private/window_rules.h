// window_rules: what the window does, kept free of SDL so it can be checked on its own: the
// translation of SDL key codes into the keyboard service's codes, and where the picture
// goes in a window of any size.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

// SDL key codes (SDL_Keycode values): characters are their own code, other keys are
// their USB scan code with bit 30 set. The window's source checks these against SDL.
constexpr int SdlScancodeKey(int scancode) {
  return scancode | (1 << 30);
}
namespace sdlkey {
inline constexpr int Backspace = 8, Tab = 9, Return = 13, Escape = 27, Space = 32, Delete = 127;
inline constexpr int F1 = SdlScancodeKey(58), F10 = SdlScancodeKey(67);
inline constexpr int Insert = SdlScancodeKey(73), Home = SdlScancodeKey(74),
                     PageUp = SdlScancodeKey(75), End = SdlScancodeKey(77),
                     PageDown = SdlScancodeKey(78), Right = SdlScancodeKey(79),
                     Left = SdlScancodeKey(80), Down = SdlScancodeKey(81), Up = SdlScancodeKey(82);
inline constexpr int KeypadDivide = SdlScancodeKey(84), KeypadMultiply = SdlScancodeKey(85),
                     KeypadMinus = SdlScancodeKey(86), KeypadPlus = SdlScancodeKey(87),
                     KeypadEnter = SdlScancodeKey(88), Keypad1 = SdlScancodeKey(89),
                     Keypad9 = SdlScancodeKey(97), Keypad0 = SdlScancodeKey(98),
                     KeypadPeriod = SdlScancodeKey(99);
}  // namespace sdlkey

// Modifier state handed to the key map.
namespace keymod {
inline constexpr int Shift = 1, Ctrl = 2, CapsLock = 4, NumLock = 8;
}

// One key as the keyboard service delivers it: a character code, or 0 and a scan code.
// `length` 0: the key gives nothing (a modifier on its own, an unknown key).
struct ServiceKey {
  int length = 0;
  std::array<std::uint8_t, 2> codes{};
  friend bool operator==(const ServiceKey&, const ServiceKey&) = default;
};

// Letters and US-layout symbols follow Shift and Caps Lock; Ctrl with a letter gives its
// control code; the keypad gives digits with Num Lock and the cursor keys without.
ServiceKey MapSdlKey(int sdlKeycode, int modifiers);

struct PictureRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PictureRect&, const PictureRect&) = default;
};

// The picture's place in a window of the given size: the largest whole multiple of
// 640 x 480 that fits, centred; a window smaller than 640 x 480 gets the picture shrunk to
// fit with its 4:3 shape kept.
PictureRect PlacePicture(int windowWidth, int windowHeight);

}  // namespace platform
