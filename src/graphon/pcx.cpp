// The PCX loader: 8-bit run-length encoded pictures with the 256-colour palette after the
// image data, decoded straight into the surface.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/bytes.h"
#include "base/files.h"
#include "graphon/graphon.h"

namespace graphon {
namespace {

constexpr std::int64_t kHeaderSize = 128;
constexpr std::int64_t kPaletteSize = 768;
constexpr std::size_t kClearedBytes = 65535;  // one byte short of the first 64 KiB bank

void ReadHeader(const std::uint8_t* header, PictureInfo& info) {
  info.BitsPerPixel = header[3];
  info.Planes = header[65];
  info.BytesPerLine = base::LittleWord(header + 66);
  info.Width = static_cast<std::uint16_t>(base::LittleWord(header + 8) + 1);
  info.Height = static_cast<std::uint16_t>(base::LittleWord(header + 10) + 1);
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t* rgb = header + 16 + 3 * i;
    info.HeaderPalette[i] = (std::uint32_t{rgb[0]} << 16) | (std::uint32_t{rgb[1]} << 8) | rgb[2];
  }
}

// Where decoded values go: row by row from the origin, `bytesPerLine` values per row, values
// beyond the surface dropped.
class Placement {
 public:
  Placement(sgraph::Screen& screen, std::uint16_t x0, std::uint16_t y0, std::uint16_t bytesPerLine)
      : memory_(screen.memory.data()),
        pitch_(static_cast<std::size_t>(sgraph::BytesPerLine(screen))),
        x0_(x0),
        y_(y0),
        bytesPerLine_(bytesPerLine) {
    const int width = sgraph::Width(screen);
    const int height = sgraph::Height(screen);
    visibleColumns_ = std::min<int>(bytesPerLine_, std::max(width - x0_, 0));
    if (pitch_ > 0) {
      const std::size_t rowsInMemory = screen.memory.size() / pitch_;
      height_ =
          static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(height), rowsInMemory));
      visibleColumns_ =
          std::min<int>(visibleColumns_, std::max<int>(static_cast<int>(pitch_) - x0_, 0));
    }
  }

  // Once the placement is below the surface every further value is dropped.
  bool Done() const { return y_ >= height_; }

  void Put(std::uint8_t value, int count) {
    while (count > 0 && !Done()) {
      const int take = std::min(count, bytesPerLine_ - column_);
      const int first = column_;
      const int last = std::min(column_ + take, visibleColumns_);
      if (first < last) {
        std::memset(memory_ + static_cast<std::size_t>(y_) * pitch_ + x0_ + first, value,
                    static_cast<std::size_t>(last - first));
      }
      column_ += take;
      count -= take;
      if (column_ == bytesPerLine_) {
        column_ = 0;
        ++y_;
      }
    }
  }

 private:
  std::uint8_t* memory_;
  std::size_t pitch_;
  int x0_;
  int y_;
  int bytesPerLine_;
  int column_ = 0;
  int visibleColumns_ = 0;
  int height_ = 0;
};

// The image data one byte at a time, from `start` to the end of the file's bytes.
class DataReader {
 public:
  DataReader(std::string_view bytes, std::size_t start) : bytes_(bytes), position_(start) {}

  bool Next(std::uint8_t& byte) {
    if (position_ >= bytes_.size()) return false;
    byte = static_cast<std::uint8_t>(bytes_[position_++]);
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t position_;
};

bool LoadPalette(std::string_view bytes, sgraph::Screen& screen, PictureInfo& info) {
  if (static_cast<std::int64_t>(bytes.size()) < kPaletteSize) return false;
  const auto* triples =
      reinterpret_cast<const std::uint8_t*>(bytes.data() + bytes.size() - kPaletteSize);
  for (int i = 0; i < 256; ++i) {
    info.Palette[i] = {static_cast<std::uint8_t>(triples[3 * i] / 4),
                       static_cast<std::uint8_t>(triples[3 * i + 1] / 4),
                       static_cast<std::uint8_t>(triples[3 * i + 2] / 4), 0};
  }
  sgraph::SetPalette(screen, info.Palette.data(), sizeof(sgraph::PaletteEntry) * 256);
  return true;
}

void ClearTopOfScreen(sgraph::Screen& screen) {
  if (!sgraph::Drawable(screen)) return;
  sgraph::SelectBank(screen, 0, 0);
  std::fill_n(screen.memory.begin(), std::min(kClearedBytes, screen.memory.size()), 0);
}

// Codes 193..255 start a run of 1..63 copies of the next byte; every other byte is one
// pixel. A run's value byte is read even when its code is the last byte of the data.
void DecodeImage(DataReader& data, std::int64_t length, Placement& placement) {
  std::int64_t consumed = 0;
  std::uint8_t code = 0;
  while (consumed < length && !placement.Done() && data.Next(code)) {
    ++consumed;
    if (code > 192) {
      std::uint8_t value = 0;
      if (!data.Next(value)) return;
      ++consumed;
      placement.Put(value, code - 192);
    } else {
      placement.Put(code, 1);
    }
  }
}

}  // namespace

LoadResult DecodePicture(sgraph::Screen& screen, std::string_view bytes, std::uint16_t x0,
                         std::uint16_t y0, PictureInfo& info) {
  if (static_cast<std::int64_t>(bytes.size()) < kHeaderSize) return LoadResult::BadFormat;
  LoadResult result = LoadResult::Loaded;
  ReadHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()), info);
  const bool withPalette = info.BitsPerPixel == 8;
  if (withPalette && !LoadPalette(bytes, screen, info)) result = LoadResult::BadFormat;
  ClearTopOfScreen(screen);
  // The marker byte before the palette is neither examined nor drawn.
  const std::int64_t length =
      static_cast<std::int64_t>(bytes.size()) - kHeaderSize - (withPalette ? kPaletteSize + 1 : 0);
  // Without bytes per line the placement would never leave its first pixel.
  if (length <= 0 || info.BytesPerLine == 0) return LoadResult::BadFormat;
  DataReader data(bytes, kHeaderSize);
  Placement placement(screen, x0, y0, info.BytesPerLine);
  DecodeImage(data, length, placement);
  return result;
}

base::Result<LoadResult> LoadPicture(sgraph::Screen& screen, const std::string& name,
                                     std::uint16_t x0, std::uint16_t y0, PictureInfo& info) {
  if (x0 >= sgraph::Width(screen) || y0 >= sgraph::Height(screen)) return LoadResult::OffScreen;
  if (!base::FileExists(name)) return LoadResult::NotFound;
  const base::Result<std::string> bytes = base::ReadWholeFile(name);
  if (!bytes) return bytes.problem();
  return DecodePicture(screen, *bytes, x0, y0, info);
}

}  // namespace graphon
