// platform: what the machine underneath provides to the rest of the program: a presenter
// for the indexed surface (a window or nothing), the keyboard service (real keys or a key
// script), the text console, fatal reports of file services, and the random source.
// Nothing above this layer includes SDL.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// ---- Fatal conditions -------------------------------------------------------------------
// A condition that ends the program. It unwinds to main, which restores the text console,
// writes `message` (UTF-8) to standard error and exits with `status`
// (1: a condition of the run, 2: a wrong command line).
struct Fatal : std::runtime_error {
  int status;
  Fatal(int exitStatus, const std::string& message)
      : std::runtime_error(message), status(exitStatus) {}
};

// A failed file service: "operation : name. Dos Error Code N" followed by the system's text
// for errno N. Always throws Fatal with status 1.
[[noreturn]] void FileFailure(std::string_view operation, std::string_view name, int errnoValue);

// ---- Console ---------------------------------------------------------------------------
// The system's texts are code page 866; the console speaks UTF-8.
std::string Cp866ToUtf8(std::string_view cp866);
// Characters with no code page 866 form become '?'. Returns nullopt for invalid UTF-8.
std::optional<std::string> Utf8ToCp866(std::string_view utf8);
// Writes one line (code page 866) to standard error in UTF-8.
void WriteConsoleLine(std::string_view cp866);

// ---- Display ---------------------------------------------------------------------------
inline constexpr int kSurfaceWidth = 640;
inline constexpr int kSurfaceHeight = 480;

// Shows the 640 x 480 surface through its palette of 6-bit components.
class Display {
 public:
  virtual ~Display() = default;
  virtual void Open() = 0;   // the graphics mode is set
  virtual void Close() = 0;  // back to the text console
  virtual bool IsOpen() const = 0;
  // pixels: 640 x 480 bytes, row-major; palette: 256 x (r, g, b), each 0..63.
  virtual void Present(const std::uint8_t* pixels,
                       const std::array<std::uint8_t, 768>& palette) = 0;
};

// A window on the desktop, `scale` times 640 x 480 and resizable. Returns null, with the
// reason in `reason`, when no display can be opened.
std::unique_ptr<Display> CreateWindowDisplay(int scale, std::string& reason);

// ---- Keyboard --------------------------------------------------------------------------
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
// or, without one, give Escape. A malformed script throws Fatal with status 2.
std::unique_ptr<Keyboard> CreateScriptKeyboard(std::string_view script,
                                               std::unique_ptr<Keyboard> fallback);

// SIGINT and SIGTERM set a flag instead of killing the program.
void InstallInterruptHandlers();
bool InterruptRequested();

// ---- Random source ---------------------------------------------------------------------
struct RandomSource {
  std::array<std::uint64_t, 4> state{1, 2, 3, 4};
};
void RandomizeFromClock(RandomSource& random);
// Experiment `experiment` of a batch seeded with `seed`: the same pair always gives the
// same sequence.
void RandomizeFromSeed(RandomSource& random, std::uint64_t seed, std::uint64_t experiment);
std::uint16_t RandomBelow(RandomSource& random, std::uint16_t bound);  // uniform in [0, bound)
float RandomUnit(RandomSource& random);                                // uniform in [0, 1)

}  // namespace platform
