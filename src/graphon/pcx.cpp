// The PCX loader: 8-bit run-length encoded pictures with the 256-colour palette after the
// image data, decoded straight into the surface.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "graphon/graphon.h"
#include "platform/fatal.h"

namespace graphon {
namespace {

constexpr std::int64_t kHeaderSize = 128;
constexpr std::int64_t kPaletteSize = 768;
constexpr std::size_t kClearedBytes = 65535;  // one byte short of the first 64 KiB bank
constexpr std::size_t kReadChunk = 64 * 1024;

// The file is open only for the duration of one load.
class PictureFile {
 public:
  explicit PictureFile(const std::string& name) : name_(name) {
    descriptor_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0) platform::FileFailure("Open", name_, errno);
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) Fail("Size");
    size_ = status.st_size;
  }
  ~PictureFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  PictureFile(const PictureFile&) = delete;
  PictureFile& operator=(const PictureFile&) = delete;

  std::int64_t Size() const { return size_; }

  // Reads up to `count` bytes at `position`; fewer only at the end of the file.
  std::size_t ReadAt(std::int64_t position, std::uint8_t* destination, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t got = ::pread(descriptor_, destination + done, count - done,
                                  static_cast<off_t>(position) + static_cast<off_t>(done));
      if (got < 0) {
        if (errno == EINTR) continue;
        Fail("Read");
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

 private:
  [[noreturn]] void Fail(std::string_view operation) {
    const int error = errno;
    ::close(descriptor_);
    descriptor_ = -1;
    platform::FileFailure(operation, name_, error);
  }

  std::string name_;
  int descriptor_ = -1;
  std::int64_t size_ = 0;
};

bool FileExists(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

std::uint16_t Word(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

void ReadHeader(const std::uint8_t* header, PictureInfo& info) {
  info.BitsPerPixel = header[3];
  info.Planes = header[65];
  info.BytesPerLine = Word(header + 66);
  info.Width = static_cast<std::uint16_t>(Word(header + 8) + 1);
  info.Height = static_cast<std::uint16_t>(Word(header + 10) + 1);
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

// Reads the image data in chunks, one byte at a time for the decoder.
class DataReader {
 public:
  DataReader(PictureFile& file, std::int64_t start) : file_(file), position_(start) {}

  bool Next(std::uint8_t& byte) {
    if (next_ == filled_) {
      buffer_.resize(kReadChunk);
      filled_ = file_.ReadAt(position_, buffer_.data(), buffer_.size());
      position_ += static_cast<std::int64_t>(filled_);
      next_ = 0;
      if (filled_ == 0) return false;
    }
    byte = buffer_[next_++];
    return true;
  }

 private:
  PictureFile& file_;
  std::int64_t position_;
  std::vector<std::uint8_t> buffer_;
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
};

bool LoadPalette(PictureFile& file, sgraph::Screen& screen, PictureInfo& info) {
  if (file.Size() < kPaletteSize) return false;
  std::uint8_t triples[kPaletteSize];
  if (file.ReadAt(file.Size() - kPaletteSize, triples, sizeof triples) != sizeof triples)
    return false;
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

void LoadPicture(sgraph::Screen& screen, const std::string& name, std::uint16_t x0,
                 std::uint16_t y0, PictureInfo& info, LoadResult& result) {
  result = LoadResult::Loaded;
  std::array<std::uint8_t, 256> mode{};
  sgraph::GetModeInfo(screen, mode);
  const int width = Word(mode.data() + 18);
  const int height = Word(mode.data() + 20);
  if (x0 >= width || y0 >= height) {
    result = LoadResult::OffScreen;
    return;
  }
  if (!FileExists(name)) {
    result = LoadResult::NotFound;
    return;
  }
  PictureFile file(name);
  std::uint8_t header[kHeaderSize];
  if (file.ReadAt(0, header, sizeof header) < sizeof header) {
    result = LoadResult::BadFormat;
    return;
  }
  ReadHeader(header, info);
  const bool withPalette = info.BitsPerPixel == 8;
  if (withPalette && !LoadPalette(file, screen, info)) result = LoadResult::BadFormat;
  ClearTopOfScreen(screen);
  // The marker byte before the palette is neither examined nor drawn.
  const std::int64_t length = file.Size() - kHeaderSize - (withPalette ? kPaletteSize + 1 : 0);
  // Without bytes per line the placement would never leave its first pixel.
  if (length <= 0 || info.BytesPerLine == 0) {
    result = LoadResult::BadFormat;
    return;
  }
  DataReader data(file, kHeaderSize);
  Placement placement(screen, x0, y0, info.BytesPerLine);
  DecodeImage(data, length, placement);
}

}  // namespace graphon
