// graphon: pictures in and out of the surface: the PCX loader that puts a map picture and
// its palette on the screen, and the BMP writer that saves a rectangle of it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sgraph/sgraph.h"

namespace graphon {

enum class LoadResult : std::uint8_t {
  NotFound = 0,
  BadFormat = 1,
  NoMemory = 2,
  OffScreen = 3,
  Loaded = 4,
};

struct PictureInfo {
  std::uint8_t BitsPerPixel = 0;
  std::uint8_t Planes = 0;
  std::uint16_t BytesPerLine = 0;
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  std::array<std::uint32_t, 16> HeaderPalette{};
  std::array<sgraph::PaletteEntry, 256> Palette{};
};

// Decodes the bytes of a PCX file onto the screen with its top-left corner at (x0, y0).
LoadResult DecodePicture(sgraph::Screen& screen, std::string_view bytes, std::uint16_t x0,
                         std::uint16_t y0, PictureInfo& info);
// DecodePicture on the named file: OffScreen for an origin off the screen and NotFound for
// a file that is not there, before anything is read. A file that is there but cannot be
// read is a problem.
base::Result<LoadResult> LoadPicture(sgraph::Screen& screen, const std::string& name,
                                     std::uint16_t x0, std::uint16_t y0, PictureInfo& info);

// Saves the rectangle (x1, y1)-(x2, y2), corners included, as an 8-bit BMP whose colour
// table is `info`'s palette. A rectangle the format cannot hold and file failures are
// problems; either way no file is left half-written.
base::Status SaveScreenBmp(const sgraph::Screen& screen, int x1, int y1, int x2, int y2,
                           const std::string& name, const PictureInfo& info);

}  // namespace graphon
