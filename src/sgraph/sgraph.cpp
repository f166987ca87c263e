/*
 * Draws 8-bit colour indices into a linear surface held in the Screen that the caller passes in.
 * SetVideoMode has to come first with GraphicsMode: it fills the mode block from which Drawable
 * and the geometry functions read, and until then the drawing calls and SetPalette change nothing.
 * FillBox works through DrawSpan and DrawLine through PutPixel, so clipping to the surface happens
 * at those lower levels. Pixels hold indices, so loading a palette leaves surface memory alone.
 */
#include "sgraph/sgraph.h"

#include <algorithm>
#include <cstring>

namespace sgraph {
namespace {

// Words are stored low byte first: 640 is 0x0280, kept as 0x80 then 0x02.
std::uint16_t Word(const std::array<std::uint8_t, 256>& block, int offset) {
  return static_cast<std::uint16_t>(block[offset] | (block[offset + 1] << 8));
}

void SetWord(std::array<std::uint8_t, 256>& block, int offset, std::uint16_t value) {
  block[offset] = static_cast<std::uint8_t>(value & 0xFF);
  block[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The information block the adapter reports for the 640 x 480 x 256 mode; any other
// mode number (the text mode) reports an empty block, so nothing is drawn in it.
std::array<std::uint8_t, 256> ModeInformation(std::uint16_t mode) {
  std::array<std::uint8_t, 256> block{};
  if (mode == GraphicsMode) {
    SetWord(block, 6, 64);  // window size in KiB
    // Bytes per line equals the width because a pixel takes one byte and rows have no padding.
    // Screen's memory is sized for exactly that.
    SetWord(block, 16, SurfaceWidth);
    SetWord(block, 18, SurfaceWidth);
    SetWord(block, 20, SurfaceHeight);
    block[24] = 1;  // planes
    block[25] = 8;  // bits per pixel
  }
  return block;
}

}  // namespace

std::uint16_t SetVideoMode(Screen& screen, std::uint16_t mode) {
  // Replaces the whole block, so leaving graphics mode makes the screen undrawable, while memory
  // and palette keep their contents.
  screen.modeInfo = ModeInformation(mode);
  return 0;
}

void GetModeInfo(const Screen& screen, std::array<std::uint8_t, 256>& destination) {
  destination = screen.modeInfo;
}

void SelectBank(Screen& screen, std::uint16_t bank, std::uint16_t window) {
  // Linear memory: only the cache is kept, so callers see the banked behaviour's state.
  if (window < 2) screen.bankCache[window] = bank;
}

int Width(const Screen& screen) {
  return Word(screen.modeInfo, 18);
}
int Height(const Screen& screen) {
  return Word(screen.modeInfo, 20);
}
int BytesPerLine(const Screen& screen) {
  return Word(screen.modeInfo, 16);
}

bool Drawable(const Screen& screen) {
  return screen.modeInfo[24] == 1 && screen.modeInfo[25] == 8 && Width(screen) > 0 &&
         Height(screen) > 0;
}

void PutPixel(Screen& screen, int x, int y, std::uint16_t colour) {
  if (!Drawable(screen) || x < 0 || y < 0 || x >= Width(screen) || y >= Height(screen)) return;
  screen.memory[static_cast<std::size_t>(y) * BytesPerLine(screen) + x] =
      static_cast<std::uint8_t>(colour & 0xFF);
}

std::uint16_t GetPixel(const Screen& screen, int x, int y) {
  if (!Drawable(screen) || x < 0 || y < 0 || x >= Width(screen) || y >= Height(screen)) return 0;
  return screen.memory[static_cast<std::size_t>(y) * BytesPerLine(screen) + x];
}

void DrawSpan(Screen& screen, int x1, int y, int x2, std::uint16_t colour) {
  if (!Drawable(screen) || y < 0 || y >= Height(screen)) return;
  // The ends may come in either order and are clipped to the row: 700 and 630 become 630..639, ten
  // bytes. A span wholly outside ends up with start > end.
  const int start = std::max(std::min(x1, x2), 0);
  const int end = std::min(std::max(x1, x2), Width(screen) - 1);
  if (start > end) return;
  std::uint8_t* row = screen.memory.data() + static_cast<std::size_t>(y) * BytesPerLine(screen);
  std::memset(row + start, colour & 0xFF, static_cast<std::size_t>(end - start + 1));
}

void FillBox(Screen& screen, int x1, int y1, int x2, int y2, std::uint16_t colour) {
  if (!Drawable(screen)) return;
  // Rows are not reordered as the span's ends are: y1 > y2 draws nothing.
  const int first = std::max(y1, 0);
  const int last = std::min(y2, Height(screen) - 1);
  for (int y = first; y <= last; ++y) DrawSpan(screen, x1, y, x2, colour);
}

void DrawLine(Screen& screen, int x1, int y1, int x2, int y2, std::uint16_t colour) {
  // Coordinates are compared as unsigned 16-bit values, as callers pass non-negative ones.
  auto u = [](int v) { return static_cast<std::uint16_t>(v); };
  int ax = u(x1), ay = u(y1), bx = u(x2), by = u(y2);
  // Going left to right means x only ever grows, and y alone needs a signed step.
  if (ax > bx) {
    std::swap(ax, bx);
    std::swap(ay, by);
  }
  const int dx = bx - ax;
  const int dy = ay <= by ? by - ay : ay - by;
  const int ystep = ay <= by ? 1 : -1;
  // The variable e holds twice the accumulated minor-axis distance. From (0,0) to (4,2), e runs 4,
  // 8, 4, 8 before correction, and each 8 exceeds dx = 4, so y steps at x = 2 and x = 4. A tie
  // stays on the current row.
  int x = ax, y = ay, e = 0;
  PutPixel(screen, x, y, colour);
  if (dx >= dy) {
    while (x != bx) {
      ++x;
      e += 2 * dy;
      if (e > dx) {
        e -= 2 * dx;
        y += ystep;
      }
      PutPixel(screen, x, y, colour);
    }
  } else {
    // Steep lines swap the roles: y moves every time and x follows when the error passes dy.
    while (y != by) {
      y += ystep;
      e += 2 * dx;
      if (e > dy) {
        e -= 2 * dy;
        ++x;
      }
      PutPixel(screen, x, y, colour);
    }
  }
}

std::uint16_t SetPalette(Screen& screen, const PaletteEntry* table, std::size_t sizeBytes) {
  if (!Drawable(screen)) return 0;
  // Four bytes make one entry; an incomplete last entry is dropped and a longer table stops at
  // 256.
  const std::size_t entries = std::min<std::size_t>(sizeBytes / 4, 256);
  for (std::size_t i = 0; i < entries; ++i) {
    // The mask keeps the low six bits, so 64 wraps to 0 and is not clamped to 63.
    screen.palette[3 * i] = table[i].red & 63;
    screen.palette[3 * i + 1] = table[i].green & 63;
    screen.palette[3 * i + 2] = table[i].blue & 63;
  }
  return 256;
}

}  // namespace sgraph
