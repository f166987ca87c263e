// keyboard: the keyboard service: real keys from the window, or keys typed from a script.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "platform/display.h"

namespace platform {

// Codes as the DOS keyboard service delivers them: a character code, or 0 followed by the
// scan code of an extended key.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual bool KeyWaiting() = 0;       // never blocks
  virtual std::uint8_t ReadKey() = 0;  // blocks until a key is there
  // The run loop has shown this year; a key script releases keys held back by "@N".
  virtual void YearShown(long year) { (void)year; }
};

// The keyboard of a window made by CreateWindowDisplay (null for any other display).
// Closing the window reads as Escape, and so does every read once the window is gone.
std::unique_ptr<Keyboard> CreateWindowKeyboard(Display& window);
// Keys typed from a script (tokens: a character, esc, enter, space, pgup, pgdn, up, down,
// left, right, home, end, f1..f10, @N). When the script is used up, reads go to `fallback`
// or, without one, give Escape. A malformed script is a problem with status 2.
base::Result<std::unique_ptr<Keyboard>> CreateScriptKeyboard(std::string_view script,
                                                             std::unique_ptr<Keyboard> fallback);
// Whether reading the keys of `script` can ever give `code`, as a character or as the scan
// code after a 0; a malformed script, which no keyboard is made from, types nothing.
bool ScriptTypes(std::string_view script, std::uint8_t code);

}  // namespace platform
