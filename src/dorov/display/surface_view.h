// surface_view: direct writes of small pixel blocks into the surface for the field map and
// the tension dots, clipped exactly as PutPixel clips, without a call per pixel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sgraph/sgraph.h"

namespace dorov {

class SurfaceView {
 public:
  explicit SurfaceView(sgraph::Screen& screen)
      : screen_(screen),
        drawable_(sgraph::Drawable(screen)),
        width_(sgraph::Width(screen)),
        height_(sgraph::Height(screen)),
        stride_(sgraph::BytesPerLine(screen)) {}

  // The 5 x 5 block whose top-left pixel is (x0, y0); the 25 `colours` row by row.
  void PutBlock5(int x0, int y0, const std::uint8_t* colours) {
    if (!drawable_) return;
    if (Inside(x0, y0, 5, 5)) {
      std::uint8_t* row = Address(x0, y0);
      for (int v = 0; v < 5; ++v, row += stride_) std::memcpy(row, colours + 5 * v, 5);
      return;
    }
    for (int v = 0; v < 5; ++v)
      for (int h = 0; h < 5; ++h) sgraph::PutPixel(screen_, x0 + h, y0 + v, colours[v * 5 + h]);
  }

  // The first pixel of a w x h block at (x0, y0) when all of it can be written directly;
  // null otherwise (off the surface in part, or no surface to draw on). Rows are Stride()
  // bytes apart.
  std::uint8_t* BlockAddress(int x0, int y0, int w, int h) {
    return drawable_ && Inside(x0, y0, w, h) ? Address(x0, y0) : nullptr;
  }
  int Stride() const { return stride_; }

  // The filled 3 x 3 box centred on (x, y).
  void FillBox3(int x, int y, std::uint8_t colour) {
    if (!drawable_) return;
    if (Inside(x - 1, y - 1, 3, 3)) {
      std::uint8_t* row = Address(x - 1, y - 1);
      for (int v = 0; v < 3; ++v, row += stride_) row[0] = row[1] = row[2] = colour;
      return;
    }
    sgraph::FillBox(screen_, x - 1, y - 1, x + 1, y + 1, colour);
  }

 private:
  bool Inside(int x0, int y0, int w, int h) const {
    return x0 >= 0 && y0 >= 0 && x0 <= width_ - w && y0 <= height_ - h;
  }
  std::uint8_t* Address(int x, int y) {
    return screen_.memory.data() + static_cast<std::size_t>(y) * stride_ + x;
  }

  sgraph::Screen& screen_;
  bool drawable_;
  int width_, height_, stride_;
};

}  // namespace dorov
