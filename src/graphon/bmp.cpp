// The screenshot writer: an 8-bit uncompressed BMP with a 256-entry colour table, rows
// stored bottom-up and padded to four bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/files.h"
#include "graphon/graphon.h"

namespace graphon {
namespace {

constexpr std::uint32_t kHeadersSize = 54;
constexpr std::uint32_t kColourTableSize = 1024;
constexpr std::uint32_t kPixelOffset = kHeadersSize + kColourTableSize;
constexpr int kMaxCoordinate = 0xFFFF;

void PutWord(std::vector<std::uint8_t>& block, std::size_t offset, std::uint16_t value) {
  block[offset] = static_cast<std::uint8_t>(value & 0xFF);
  block[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutDword(std::vector<std::uint8_t>& block, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct BmpGeometry {
  std::uint32_t width = 0;       // w
  std::uint32_t height = 0;      // h
  std::uint32_t rowStride = 0;   // s: w raised to a multiple of 4
  std::uint32_t pixelBytes = 0;  // s * h
  std::uint32_t fileSize = 0;    // 1,078 + s * h
};

// The rectangle's sizes in 64-bit arithmetic; a rectangle whose file would not fit the
// format's 32-bit size fields is refused rather than written with wrapped sizes.
base::Result<BmpGeometry> ComputeGeometry(int x1, int y1, int x2, int y2, const std::string& name) {
  const bool inRange = x1 >= 0 && y1 >= 0 && x2 <= kMaxCoordinate && y2 <= kMaxCoordinate;
  if (!inRange || x2 < x1 || y2 < y1) {
    return base::Problem{"Screenshot " + name + ": the rectangle (" + std::to_string(x1) + ", " +
                         std::to_string(y1) + ") - (" + std::to_string(x2) + ", " +
                         std::to_string(y2) + ") is not a screen rectangle"};
  }
  const std::uint64_t width = static_cast<std::uint64_t>(x2 - x1) + 1;
  const std::uint64_t height = static_cast<std::uint64_t>(y2 - y1) + 1;
  const std::uint64_t stride = (width + 3) / 4 * 4;
  const std::uint64_t pixelBytes = stride * height;
  const std::uint64_t fileSize = kPixelOffset + pixelBytes;
  if (fileSize > UINT32_MAX) {
    return base::Problem{"Screenshot " + name + ": " + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels do not fit in one BMP file"};
  }
  return BmpGeometry{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                     static_cast<std::uint32_t>(stride), static_cast<std::uint32_t>(pixelBytes),
                     static_cast<std::uint32_t>(fileSize)};
}

std::vector<std::uint8_t> Headers(const BmpGeometry& geometry) {
  std::vector<std::uint8_t> block(kHeadersSize, 0);
  block[0] = 'B';
  block[1] = 'M';
  PutDword(block, 2, geometry.fileSize);
  PutDword(block, 10, kPixelOffset);
  PutDword(block, 14, 40);
  PutDword(block, 18, geometry.width);
  PutDword(block, 22, geometry.height);
  PutWord(block, 26, 1);
  PutWord(block, 28, 8);
  PutDword(block, 34, geometry.pixelBytes);
  PutDword(block, 38, 3780);
  PutDword(block, 42, 3780);
  return block;
}

// The palette holds 6-bit components; the file holds 8-bit ones in blue, green, red order.
std::vector<std::uint8_t> ColourTable(const PictureInfo& info) {
  std::vector<std::uint8_t> block(kColourTableSize, 0);
  for (std::size_t i = 0; i < info.Palette.size(); ++i) {
    const sgraph::PaletteEntry& entry = info.Palette[i];
    block[4 * i] = static_cast<std::uint8_t>(entry.blue * 4);
    block[4 * i + 1] = static_cast<std::uint8_t>(entry.green * 4);
    block[4 * i + 2] = static_cast<std::uint8_t>(entry.red * 4);
  }
  return block;
}

}  // namespace

base::Status ScreenBmpBytes(const sgraph::Screen& screen, int x1, int y1, int x2, int y2,
                            const std::string& name, const PictureInfo& info, std::string& file) {
  const base::Result<BmpGeometry> geometry = ComputeGeometry(x1, y1, x2, y2, name);
  if (!geometry) return geometry.problem();
  file.clear();
  file.reserve(geometry->fileSize);
  for (const std::vector<std::uint8_t>& block : {Headers(*geometry), ColourTable(info)})
    file.append(block.begin(), block.end());
  // Rows bottom up, each padded; pixels beyond the screen are colour 0, those on it are
  // copied a row at a time.
  const bool drawable = sgraph::Drawable(screen);
  const int screenWidth = sgraph::Width(screen), screenHeight = sgraph::Height(screen);
  const std::size_t bytesPerLine = static_cast<std::size_t>(sgraph::BytesPerLine(screen));
  for (int y = y2; y >= y1; --y) {
    const std::size_t row = file.size();
    file.append(geometry->rowStride, '\0');
    if (!drawable || y < 0 || y >= screenHeight) continue;
    const int from = std::max(x1, 0), to = std::min(x2, screenWidth - 1);
    if (from > to) continue;
    std::memcpy(file.data() + row + (from - x1),
                screen.memory.data() + static_cast<std::size_t>(y) * bytesPerLine + from,
                static_cast<std::size_t>(to - from + 1));
  }
  return {};
}

base::Result<std::string> ScreenBmpBytes(const sgraph::Screen& screen, int x1, int y1, int x2,
                                         int y2, const std::string& name, const PictureInfo& info) {
  std::string file;
  if (base::Status made = ScreenBmpBytes(screen, x1, y1, x2, y2, name, info, file); !made)
    return made.problem();
  return file;
}

std::uint64_t ScreenBmpRowOffset(int x1, int x2, int y2, int y) {
  const std::uint64_t stride = (static_cast<std::uint64_t>(x2 - x1) + 1 + 3) / 4 * 4;
  return kPixelOffset + stride * static_cast<std::uint64_t>(y2 - y);
}

base::Status SaveScreenBmp(const sgraph::Screen& screen, int x1, int y1, int x2, int y2,
                           const std::string& name, const PictureInfo& info) {
  const base::Result<std::string> file = ScreenBmpBytes(screen, x1, y1, x2, y2, name, info);
  if (!file) return file.problem();
  // A failed save never leaves a truncated file under the real name.
  return base::ReplaceFileAtomically(name, *file);
}

}  // namespace graphon
