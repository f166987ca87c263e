// display: where the 640 x 480 indexed surface is shown: a window on the desktop, or
// nothing when the program runs headless.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace platform {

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

// A window on the desktop, `scale` times 640 x 480 and resizable. When no display can be
// opened the problem says why.
base::Result<std::unique_ptr<Display>> CreateWindowDisplay(int scale);

}  // namespace platform
