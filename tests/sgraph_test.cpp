#include "sgraph/sgraph.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(screen.memory[641], 0);
}

TEST(Surface, BresenhamLines) {
  struct Case {
    int x1, y1, x2, y2;
    std::vector<std::pair<int, int>> pixels;
  };
  const std::vector<Case> cases = {
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {0, 0, 2, 1, {{0, 0}, {1, 0}, {2, 1}}},
      {5, 5, 5, 5, {{5, 5}}},
      {0, 3, 1, 0, {{0, 3}, {0, 2}, {1, 1}, {1, 0}}},
  };
  for (const Case& c : cases) {
    sgraph::Screen screen = GraphicsScreen();
    sgraph::DrawLine(screen, c.x1, c.y1, c.x2, c.y2, 7);
    int set = 0;
    for (auto b : screen.memory) set += b == 7;
    EXPECT_EQ(set, static_cast<int>(c.pixels.size()));
    for (auto [x, y] : c.pixels) EXPECT_EQ(sgraph::GetPixel(screen, x, y), 7) << x << "," << y;
  }
}

}  // namespace
