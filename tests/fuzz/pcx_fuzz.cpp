// The PCX decoder on any bytes, as the map pictures are read: checked whole, then drawn at
// the maps' origin. A picture taken as sound must be drawn from its own data alone: two
// screens that held different things before show the same picture after.
#include <algorithm>

#include "fuzz.h"
#include "graphon/graphon.h"
#include "sgraph/sgraph.h"

namespace {

constexpr std::uint16_t kX0 = 40, kY0 = 25;

sgraph::Screen ScreenOf(std::uint8_t colour) {
  sgraph::Screen screen;
  sgraph::SetVideoMode(screen, sgraph::GraphicsMode);
  std::fill(screen.memory.begin(), screen.memory.end(), colour);
  return screen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file = FuzzBytes(data, size);
  const bool sound = !graphon::MapPictureProblem(file).has_value();
  sgraph::Screen first = ScreenOf(0x55), second = ScreenOf(0xAA);
  graphon::PictureInfo firstInfo, secondInfo;
  const graphon::LoadResult firstResult = graphon::DecodePicture(first, file, kX0, kY0, firstInfo);
  if (!sound) return 0;
  graphon::DecodePicture(second, file, kX0, kY0, secondInfo);
  FUZZ_CHECK(firstResult == graphon::LoadResult::Loaded, "a sound picture loads");
  FUZZ_CHECK(first.palette == second.palette, "the palette comes from the file");
  const auto word = [&](std::size_t at) {
    return static_cast<unsigned>(data[at] | (data[at + 1] << 8));
  };
  const unsigned width = word(8) - word(4) + 1, height = word(10) - word(6) + 1;
  const int right = std::min<int>(sgraph::SurfaceWidth, kX0 + static_cast<int>(width));
  const int bottom = std::min<int>(sgraph::SurfaceHeight, kY0 + static_cast<int>(height));
  for (int y = kY0; y < bottom; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * sgraph::SurfaceWidth;
    FUZZ_CHECK(std::equal(first.memory.begin() + row + kX0, first.memory.begin() + row + right,
                          second.memory.begin() + row + kX0),
               "every pixel of a sound picture comes from its data");
  }
  return 0;
}
