// Writes 8-bit PCX pictures for test fixtures and benchmarks: run-length encoded rows of
// `bytesPerLine` values and the 256-colour palette (8-bit components) after the marker byte 12.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// Encodes `pixels` (width x height, row-major) as PCX image data, one row at a time.
inline std::vector<std::uint8_t> EncodePcxRows(const std::vector<std::uint8_t>& pixels, int width,
                                               int height) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < height; ++y) {
    int x = 0;
    while (x < width) {
      const std::uint8_t value = pixels[static_cast<std::size_t>(y) * width + x];
      int run = 1;
      while (x + run < width && run < 63 &&
             pixels[static_cast<std::size_t>(y) * width + x + run] == value)
        ++run;
      if (run > 1 || value > 192) {
        out.push_back(static_cast<std::uint8_t>(192 + run));
      }
      out.push_back(value);
      x += run;
    }
  }
  return out;
}

// A complete file: header (bytesPerLine = width), `data` as given, marker and palette.
inline std::vector<std::uint8_t> PcxFile(int width, int height,
                                         const std::vector<std::uint8_t>& data,
                                         const std::array<Rgb, 256>& palette,
                                         int bytesPerLine = -1) {
  std::vector<std::uint8_t> file;
  file.reserve(128 + data.size() + 769);
  file.resize(128, 0);
  if (bytesPerLine < 0) bytesPerLine = width;
  file[0] = 10;  // manufacturer
  file[1] = 5;   // version
  file[2] = 1;   // run-length encoding
  file[3] = 8;   // bits per pixel
  file[8] = static_cast<std::uint8_t>((width - 1) & 0xFF);
  file[9] = static_cast<std::uint8_t>((width - 1) >> 8);
  file[10] = static_cast<std::uint8_t>((height - 1) & 0xFF);
  file[11] = static_cast<std::uint8_t>((height - 1) >> 8);
  file[65] = 1;  // planes
  file[66] = static_cast<std::uint8_t>(bytesPerLine & 0xFF);
  file[67] = static_cast<std::uint8_t>(bytesPerLine >> 8);
  for (std::uint8_t byte : data) file.push_back(byte);
  file.push_back(12);
  for (const Rgb& c : palette) {
    file.push_back(c.r);
    file.push_back(c.g);
    file.push_back(c.b);
  }
  return file;
}

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The picture `pixels` (width x height) with `palette`, written to `path`.
inline void WritePcx(const std::string& path, const std::vector<std::uint8_t>& pixels, int width,
                     int height, const std::array<Rgb, 256>& palette) {
  WriteFile(path, PcxFile(width, height, EncodePcxRows(pixels, width, height), palette));
}

// Entries 0..215 the six-level colour cube, the rest grey.
inline std::array<Rgb, 256> CubePalette() {
  std::array<Rgb, 256> palette{};
  for (int i = 0; i < 216; ++i)
    palette[i] = {static_cast<std::uint8_t>(51 * (i / 36)),
                  static_cast<std::uint8_t>(51 * (i / 6 % 6)),
                  static_cast<std::uint8_t>(51 * (i % 6))};
  for (int i = 216; i < 256; ++i)
    palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                  static_cast<std::uint8_t>(i)};
  return palette;
}

}  // namespace testsupport
