// sgraph: the 640 x 480 surface of 8-bit colour indices, its palette registers and mode
// information, and the drawing primitives every other module draws with. The surface is
// linear memory, so bank selection has no work to do. Showing the surface is the business of
// whoever owns both it and a display.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sgraph {

inline constexpr int SurfaceWidth = 640;
inline constexpr int SurfaceHeight = 480;

inline constexpr std::uint16_t GraphicsMode = 0x101;
inline constexpr std::uint16_t TextMode = 3;

// One palette entry as handed to SetPalette: red, green, blue (0..63) and a spare byte.
struct PaletteEntry {
  std::uint8_t red = 0, green = 0, blue = 0, spare = 0;
};

struct Screen {
  std::array<std::uint8_t, 256> modeInfo{};  // mode information block of the mode last set
  std::array<std::uint16_t, 2> bankCache{};  // bank last selected per window
  std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(SurfaceWidth * SurfaceHeight);
  std::array<std::uint8_t, 768> palette{};  // DAC registers: r, g, b per index, 0..63
};

std::uint16_t SetVideoMode(Screen& screen, std::uint16_t mode);
void GetModeInfo(const Screen& screen, std::array<std::uint8_t, 256>& destination);
void SelectBank(Screen& screen, std::uint16_t bank, std::uint16_t window);

// Geometry read from the mode information; 0 before the first switch to GraphicsMode.
int Width(const Screen& screen);
int Height(const Screen& screen);
int BytesPerLine(const Screen& screen);
bool Drawable(const Screen& screen);  // one plane at 8 bits per pixel

void PutPixel(Screen& screen, int x, int y, std::uint16_t colour);
std::uint16_t GetPixel(const Screen& screen, int x, int y);
void DrawSpan(Screen& screen, int x1, int y, int x2, std::uint16_t colour);
void FillBox(Screen& screen, int x1, int y1, int x2, int y2, std::uint16_t colour);
void DrawLine(Screen& screen, int x1, int y1, int x2, int y2, std::uint16_t colour);
// `sizeBytes` is the table's size (1,024 for 256 entries). Returns the registers loaded.
std::uint16_t SetPalette(Screen& screen, const PaletteEntry* table, std::size_t sizeBytes);

}  // namespace sgraph
