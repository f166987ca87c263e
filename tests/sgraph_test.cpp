/*
 * Draws on a 640 by 480 screen held in memory and reads the result back, through pixel reads or
 * straight from the bytes. Most drawing tests start from a screen switched to graphics mode,
 * because drawing changes nothing before that. Tables of cases give a shape with the exact pixels
 * it must set, and counting the changed bytes of the whole memory exposes pixels that landed
 * elsewhere. The last tests cover the palette and the mode information, which depend on the
 * current mode as well.
 */
#include "sgraph/sgraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

sgraph::Screen GraphicsScreen() {
  sgraph::Screen screen;
  sgraph::SetVideoMode(screen, sgraph::GraphicsMode);
  return screen;
}

TEST(Surface, NothingIsDrawnBeforeTheFirstModeSwitch) {
  sgraph::Screen screen;
  sgraph::PutPixel(screen, 1, 1, 9);
  sgraph::FillBox(screen, 0, 0, 639, 479, 9);
  EXPECT_EQ(sgraph::GetPixel(screen, 1, 1), 0);
  // Byte 641 is pixel (1, 1), one row of 640 plus 1. It is looked at directly because a pixel read
  // may give 0 just for want of a surface.
  EXPECT_EQ(screen.memory[641], 0);
}

TEST(Surface, BresenhamLines) {
  struct Case {
    int x1, y1, x2, y2;
    std::vector<std::pair<int, int>> pixels;
  };
  // On a tie the line stays on the row it is on: from (0, 0) to (2, 1) the middle pixel is at
  // height 0.5 and is drawn on row 0.
  const std::vector<Case> cases = {
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {0, 0, 2, 1, {{0, 0}, {1, 0}, {2, 1}}},
      {5, 5, 5, 5, {{5, 5}}},
      {0, 3, 1, 0, {{0, 3}, {0, 2}, {1, 1}, {1, 0}}},
      {10,
       0,
       0,
       0,
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}}},
      {3, 1, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},    // drawn from its left end all the same
      {0, 0, 2, 2, {{0, 0}, {1, 1}, {2, 2}}},            // 45 degrees is x-major
      {637, 0, 641, 2, {{637, 0}, {638, 0}, {639, 1}}},  // pixels off the surface are skipped
  };
  for (const Case& c : cases) {
    sgraph::Screen screen = GraphicsScreen();
    sgraph::DrawLine(screen, c.x1, c.y1, c.x2, c.y2, 7);
    // The count covers the whole memory, so a pixel past x = 639 that wrapped to the start of the
    // next row would be noticed.
    int set = 0;
    for (auto b : screen.memory) set += b == 7;
    EXPECT_EQ(set, static_cast<int>(c.pixels.size()));
    for (auto [x, y] : c.pixels) EXPECT_EQ(sgraph::GetPixel(screen, x, y), 7) << x << "," << y;
  }
}

// Pixels set to `colour` on a row, as a list of x.
std::vector<int> RowPixels(const sgraph::Screen& screen, int y, int colour) {
  std::vector<int> xs;
  for (int x = 0; x < 640; ++x)
    if (sgraph::GetPixel(screen, x, y) == colour) xs.push_back(x);
  return xs;
}

// Both ends are included, and a first above last gives an empty list.
std::vector<int> Range(int first, int last) {
  std::vector<int> xs;
  for (int x = first; x <= last; ++x) xs.push_back(x);
  return xs;
}

TEST(Surface, SpansAreOrderedAndClipped) {
  struct Case {
    int x1, y, x2;
    std::vector<int> filled;  // on row y
  };
  // The ends may come in either order and are cut to 0..639. Row 102 starts at byte 65280, so its
  // pixel 256 is the first one beyond 64 KiB.
  const std::vector<Case> cases = {
      {10, 7, 5, Range(5, 10)},
      {-20, 7, -5, {}},
      {700, 7, 800, {}},
      {600, 7, 700, Range(600, 639)},
      {-5, 7, 3, Range(0, 3)},
      {4, 7, 4, {4}},
      {-32768, 7, 32767, Range(0, 639)},
      {0, 102, 639, Range(0, 639)},  // the row that crosses the first 64 KiB boundary
  };
  for (const Case& c : cases) {
    sgraph::Screen screen = GraphicsScreen();
    sgraph::DrawSpan(screen, c.x1, c.y, c.x2, 0x1F5);  // the low byte is the colour
    EXPECT_EQ(RowPixels(screen, c.y, 0xF5), c.filled) << c.x1 << ".." << c.x2;
    int set = 0;
    for (auto b : screen.memory) set += b != 0;
    EXPECT_EQ(set, static_cast<int>(c.filled.size())) << "only row " << c.y << " is touched";
  }
  sgraph::Screen screen = GraphicsScreen();
  for (int y : {-1, 480, 1000}) sgraph::DrawSpan(screen, 0, y, 639, 3);
  for (auto b : screen.memory) ASSERT_EQ(b, 0);
}

// Left and right may be swapped but top and bottom may not: a box from row 12 to row 10 draws
// nothing, while one from x = 9 to 0 fills 0 to 9.
TEST(Surface, BoxesFillRowsTopToBottomOnly) {
  struct Case {
    int x1, y1, x2, y2;
    int firstRow, lastRow, firstX, lastX;  // firstRow > lastRow: nothing drawn
  };
  const std::vector<Case> cases = {
      {5, 10, 5, 10, 10, 10, 5, 5},
      {9, 10, 0, 12, 10, 12, 0, 9},
      {0, 12, 9, 10, 1, 0, 0, 0},
      {-50, -50, 2, 1, 0, 1, 0, 2},
      {630, 470, 700, 900, 470, 479, 630, 639},
      {0, 0, 639, 479, 0, 479, 0, 639},
  };
  for (const Case& c : cases) {
    sgraph::Screen screen = GraphicsScreen();
    sgraph::FillBox(screen, c.x1, c.y1, c.x2, c.y2, 9);
    for (int y = 0; y < 480; ++y) {
      // The pair 1, 0 for first and last row makes this false on each row, which is how a case
      // asks for an empty screen.
      const bool inside = y >= c.firstRow && y <= c.lastRow;
      ASSERT_EQ(RowPixels(screen, y, 9), inside ? Range(c.firstX, c.lastX) : std::vector<int>{})
          << "box " << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2 << " row " << y;
    }
  }
}

TEST(Surface, PixelsOutsideAreNeitherWrittenNorRead) {
  sgraph::Screen screen = GraphicsScreen();
  // With a non-zero background, a read that slipped through to memory would return 0x42 instead of
  // the 0 expected outside. Pixel (640, 0) would otherwise be the same byte as (0, 1).
  std::fill(screen.memory.begin(), screen.memory.end(), 0x42);
  for (auto [x, y] : std::vector<std::pair<int, int>>{
           {640, 0}, {0, 480}, {-1, 0}, {0, -1}, {640, 480}, {-32768, 32767}}) {
    sgraph::PutPixel(screen, x, y, 7);
    EXPECT_EQ(sgraph::GetPixel(screen, x, y), 0) << x << "," << y;
  }
  for (auto b : screen.memory) ASSERT_EQ(b, 0x42);
  // Only the low byte of the colour is stored, so 0x107 becomes 7, and the bottom right pixel is
  // the last byte of the memory.
  sgraph::PutPixel(screen, 639, 479, 0x107);
  EXPECT_EQ(sgraph::GetPixel(screen, 639, 479), 7);
  EXPECT_EQ(screen.memory.back(), 7);
  EXPECT_EQ(sgraph::GetPixel(screen, 0, 0), 0x42);
}

TEST(Surface, SetPaletteLoadsAllRegistersAndIgnoresTheSpareByte) {
  std::vector<sgraph::PaletteEntry> table(256);
  // Entries are four bytes, 1024 in all, while the registers keep three per colour, 768 in all.
  // The 255 in the fourth place must not turn up among them.
  for (int i = 0; i < 256; ++i) table[i] = {static_cast<std::uint8_t>(i / 4), 0, 0, 255};
  sgraph::Screen textScreen;
  EXPECT_EQ(sgraph::SetPalette(textScreen, table.data(), 1024), 0);  // not the 8-bit layout
  EXPECT_EQ(textScreen.palette, (std::array<std::uint8_t, 768>{}));

  sgraph::Screen screen = GraphicsScreen();
  EXPECT_EQ(sgraph::SetPalette(screen, table.data(), 1024), 256);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(screen.palette[3 * i], i / 4) << i;
    ASSERT_EQ(screen.palette[3 * i + 1], 0) << i;
    ASSERT_EQ(screen.palette[3 * i + 2], 0) << i;
  }
}

TEST(Surface, ModeInformationDescribesTheLinearSurface) {
  sgraph::Screen screen = GraphicsScreen();
  std::array<std::uint8_t, 256> info{};
  sgraph::GetModeInfo(screen, info);
  // Words are stored low byte first: 640 is the bytes 0x80, 0x02.
  auto word = [&](int at) { return info[at] | (info[at + 1] << 8); };
  EXPECT_EQ(word(6), 64);
  EXPECT_EQ(word(16), 640);
  EXPECT_EQ(word(18), 640);
  EXPECT_EQ(word(20), 480);
  EXPECT_EQ(info[24], 1);
  EXPECT_EQ(info[25], 8);
  // The text mode has no surface; the bank cache survives the switch.
  sgraph::SelectBank(screen, 3, 0);
  EXPECT_EQ(sgraph::SetVideoMode(screen, sgraph::TextMode), 0);
  // The buffer still holds the graphics answer, so comparing it with all zeros shows that the call
  // clears it in text mode.
  sgraph::GetModeInfo(screen, info);
  EXPECT_EQ(info, (std::array<std::uint8_t, 256>{}));
  EXPECT_EQ(screen.bankCache[0], 3);
  sgraph::PutPixel(screen, 1, 1, 5);
  EXPECT_EQ(sgraph::GetPixel(screen, 1, 1), 0);
}

}  // namespace
