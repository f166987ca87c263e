// The screenshot writer: an 8-bit uncompressed BMP with a 256-entry colour table, rows
// stored bottom-up and padded to four bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "graphon/graphon.h"
#include "platform/fatal.h"

namespace graphon {
namespace {

constexpr std::uint32_t kHeadersSize = 54;
constexpr std::uint32_t kColourTableSize = 1024;
constexpr std::uint32_t kPixelOffset = kHeadersSize + kColourTableSize;
constexpr std::size_t kOutputBufferSize = 8192;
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
BmpGeometry ComputeGeometry(int x1, int y1, int x2, int y2, const std::string& name) {
  const bool inRange = x1 >= 0 && y1 >= 0 && x2 <= kMaxCoordinate && y2 <= kMaxCoordinate;
  if (!inRange || x2 < x1 || y2 < y1) {
    throw platform::Fatal(1, "Screenshot " + name + ": the rectangle (" + std::to_string(x1) +
                                 ", " + std::to_string(y1) + ") - (" + std::to_string(x2) + ", " +
                                 std::to_string(y2) + ") is not a screen rectangle");
  }
  const std::uint64_t width = static_cast<std::uint64_t>(x2 - x1) + 1;
  const std::uint64_t height = static_cast<std::uint64_t>(y2 - y1) + 1;
  const std::uint64_t stride = (width + 3) / 4 * 4;
  const std::uint64_t pixelBytes = stride * height;
  const std::uint64_t fileSize = kPixelOffset + pixelBytes;
  if (fileSize > UINT32_MAX) {
    throw platform::Fatal(1, "Screenshot " + name + ": " + std::to_string(width) + " x " +
                                 std::to_string(height) + " pixels do not fit in one BMP file");
  }
  return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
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

// The picture is written under a unique temporary name beside the target and renamed over
// it when complete, so a failed save never leaves a truncated file under the real name.
class PendingFile {
 public:
  explicit PendingFile(const std::string& name) : name_(name) {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[24];
      std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(entropy()));
      temporary_ = name + suffix;
      descriptor_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (descriptor_ >= 0 || errno != EEXIST) break;
    }
    if (descriptor_ < 0) platform::FileFailure("Create", name_, errno);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!committed_) ::unlink(temporary_.c_str());
  }

  void Write(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
      const ssize_t written = ::write(descriptor_, bytes, count);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) platform::FileFailure("Write", name_, written < 0 ? errno : ENOSPC);
      bytes += written;
      count -= static_cast<std::size_t>(written);
    }
  }

  void Commit() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0) platform::FileFailure("Close", name_, errno);
    if (::rename(temporary_.c_str(), name_.c_str()) != 0) {
      platform::FileFailure("Rename", name_, errno);
    }
    committed_ = true;
  }

 private:
  std::string name_;
  std::string temporary_;
  int descriptor_ = -1;
  bool committed_ = false;
};

}  // namespace

void SaveScreenBmp(const sgraph::Screen& screen, int x1, int y1, int x2, int y2,
                   const std::string& name, const PictureInfo& info) {
  const BmpGeometry geometry = ComputeGeometry(x1, y1, x2, y2, name);
  PendingFile file(name);

  const std::vector<std::uint8_t> headers = Headers(geometry);
  file.Write(headers.data(), headers.size());
  const std::vector<std::uint8_t> colours = ColourTable(info);
  file.Write(colours.data(), colours.size());

  std::vector<std::uint8_t> buffer(kOutputBufferSize);
  std::size_t filled = 0;
  auto append = [&](std::uint8_t value) {
    buffer[filled++] = value;
    if (filled == buffer.size()) {
      file.Write(buffer.data(), filled);
      filled = 0;
    }
  };
  const std::uint32_t padding = geometry.rowStride - geometry.width;
  for (int y = y2; y >= y1; --y) {
    for (int x = x1; x <= x2; ++x)
      append(static_cast<std::uint8_t>(sgraph::GetPixel(screen, x, y)));
    for (std::uint32_t i = 0; i < padding; ++i) append(0);
  }
  if (filled > 0) file.Write(buffer.data(), filled);
  file.Commit();
}

}  // namespace graphon
