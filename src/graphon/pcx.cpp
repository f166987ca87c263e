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

// Counts the values the image data decode to, up to `needed`, without drawing them.
class Counter {
 public:
  explicit Counter(std::uint64_t needed) : needed_(needed) {}
  bool Done() const { return decoded_ >= needed_; }
  void Put(std::uint8_t, int count) { decoded_ += static_cast<std::uint64_t>(count); }
  std::uint64_t decoded() const { return decoded_; }

 private:
  std::uint64_t needed_;
  std::uint64_t decoded_ = 0;
};

// Codes 193..255 start a run of 1..63 copies of the next byte; every other byte is one
// pixel. A run's value byte is read even when its code is the last byte of the data.
template <typename Sink>
void DecodeImage(DataReader& data, std::int64_t length, Sink& sink) {
  std::int64_t consumed = 0;
  std::uint8_t code = 0;
  while (consumed < length && !sink.Done() && data.Next(code)) {
    ++consumed;
    if (code > 192) {
      std::uint8_t value = 0;
      if (!data.Next(value)) return;
      ++consumed;
      sink.Put(value, code - 192);
    } else {
      sink.Put(code, 1);
    }
  }
}

std::string At(std::size_t offset) {
  return "byte " + std::to_string(offset);
}

// A picture file as the loaders read it: NotFound for anything but a regular file, BadFormat
// for one beyond MaxPictureBytes, a problem for one that cannot be read.
base::Result<LoadResult> ReadPictureFile(const std::string& name, std::string& bytes,
                                         std::string& reason) {
  base::RegularFile file = base::ReadRegularFile(name, MaxPictureBytes);
  switch (file.state) {
    case base::FileState::Read:
      bytes = std::move(file.bytes);
      return LoadResult::Loaded;
    case base::FileState::Missing:
      return LoadResult::NotFound;
    case base::FileState::BadName:
    case base::FileState::NotRegular:
      reason = file.problem.message;
      return LoadResult::NotFound;
    case base::FileState::TooLong:
      reason = file.problem.message;
      return LoadResult::BadFormat;
    case base::FileState::Failed:
      break;
  }
  return file.problem;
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

std::optional<std::string> MapPictureProblem(std::string_view bytes) {
  const std::size_t size = bytes.size();
  if (size < static_cast<std::size_t>(kHeaderSize))
    return "the header needs 128 bytes, the file has " + std::to_string(size);
  const auto* header = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (header[0] != 10)
    return At(0) + ": expected the PCX mark 10, found " + std::to_string(header[0]);
  if (header[2] != 1)
    return At(2) + ": expected run-length encoding (1), found " + std::to_string(header[2]);
  if (header[3] != 8 || header[65] != 1)
    return "expected 8 bits per pixel in 1 plane, found " + std::to_string(header[3]) +
           " bits in " + std::to_string(header[65]) + " planes (bytes 3 and 65)";
  const unsigned xMin = base::LittleWord(header + 4), yMin = base::LittleWord(header + 6);
  const unsigned xMax = base::LittleWord(header + 8), yMax = base::LittleWord(header + 10);
  const unsigned bytesPerLine = base::LittleWord(header + 66);
  if (xMin > xMax || yMin > yMax)
    return "bytes 4 to 11: the corners (" + std::to_string(xMin) + ", " + std::to_string(yMin) +
           ") to (" + std::to_string(xMax) + ", " + std::to_string(yMax) + ") enclose no pixel";
  const std::uint64_t width = xMax - xMin + 1, height = yMax - yMin + 1;
  if (bytesPerLine < width)
    return At(66) + ": " + std::to_string(bytesPerLine) + " bytes per line cannot hold rows of " +
           std::to_string(width) + " pixels";
  if (size < static_cast<std::size_t>(kHeaderSize + 1 + kPaletteSize + 1))
    return "the file has " + std::to_string(size) +
           " bytes, too few for image data and the 256-colour palette";
  const std::size_t marker = size - static_cast<std::size_t>(kPaletteSize) - 1;
  if (header[marker] != 12)
    return At(marker) + ": expected the palette mark 12 before the 256-colour palette, found " +
           std::to_string(header[marker]);
  // Each pair of bytes yields at most 63 values: a file too short for its rows is refused
  // before they are counted.
  const std::uint64_t needed = std::uint64_t{bytesPerLine} * height;
  const std::size_t length = marker - static_cast<std::size_t>(kHeaderSize);
  if (needed > (std::uint64_t{length} + 1) / 2 * 63)
    return "the image data (" + std::to_string(length) + " bytes) cannot hold " +
           std::to_string(height) + " rows of " + std::to_string(bytesPerLine) + " bytes";
  DataReader data(bytes, kHeaderSize);
  Counter counter(needed);
  DecodeImage(data, static_cast<std::int64_t>(length), counter);
  if (!counter.Done())
    return "the image data end in row " + std::to_string(counter.decoded() / bytesPerLine + 1) +
           " of " + std::to_string(height) + " (" + std::to_string(counter.decoded()) + " of " +
           std::to_string(needed) + " bytes decoded)";
  return std::nullopt;
}

base::Result<LoadResult> LoadPicture(sgraph::Screen& screen, const std::string& name,
                                     std::uint16_t x0, std::uint16_t y0, PictureInfo& info) {
  if (x0 >= sgraph::Width(screen) || y0 >= sgraph::Height(screen)) return LoadResult::OffScreen;
  std::string bytes, reason;
  const base::Result<LoadResult> read = ReadPictureFile(name, bytes, reason);
  if (!read || *read != LoadResult::Loaded) return read;
  return DecodePicture(screen, bytes, x0, y0, info);
}

base::Result<LoadResult> LoadMapPicture(sgraph::Screen& screen, const std::string& name,
                                        std::uint16_t x0, std::uint16_t y0, PictureInfo& info,
                                        std::string& reason) {
  reason.clear();
  if (x0 >= sgraph::Width(screen) || y0 >= sgraph::Height(screen)) return LoadResult::OffScreen;
  std::string bytes;
  const base::Result<LoadResult> read = ReadPictureFile(name, bytes, reason);
  if (!read || *read != LoadResult::Loaded) return read;
  if (const std::optional<std::string> problem = MapPictureProblem(bytes)) {
    reason = name + ": " + *problem;
    return LoadResult::BadFormat;
  }
  return DecodePicture(screen, bytes, x0, y0, info);
}

}  // namespace graphon
