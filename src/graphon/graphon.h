// graphon: pictures in and out of the surface: the PCX loader that puts a map picture and
// its palette on the screen, the BMP writer that saves a rectangle of it, the PNG encoder of
// true-colour pictures and the animated GIF encoder of whole screens.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A picture is at most this long; a longer file is refused unread.
inline constexpr std::uint64_t MaxPictureBytes = 64u << 20;

// Decodes the bytes of a PCX file onto the screen with its top-left corner at (x0, y0),
// drawing whatever they hold.
LoadResult DecodePicture(sgraph::Screen& screen, std::string_view bytes, std::uint16_t x0,
                         std::uint16_t y0, PictureInfo& info);
// DecodePicture on the named file: OffScreen for an origin off the screen and NotFound for
// a file that is not there, before anything is read. Only a regular file is a picture: a
// directory, FIFO or device reads as NotFound, a file beyond MaxPictureBytes as BadFormat.
// A file that is there but cannot be read is a problem.
base::Result<LoadResult> LoadPicture(sgraph::Screen& screen, const std::string& name,
                                     std::uint16_t x0, std::uint16_t y0, PictureInfo& info);

// Why `bytes` are no sound map picture, or nothing when they are one: the PCX mark,
// run-length encoding, 8 bits per pixel in one plane, corners that enclose pixels and fit
// the bytes per line, image data that decode to every row, and the mark 12 before the
// 256-colour palette. The reason names the byte offset where one applies.
std::optional<std::string> MapPictureProblem(std::string_view bytes);

// LoadPicture for a map picture: the file is checked whole with MapPictureProblem before
// anything is drawn, so a refused picture leaves the screen as it was. When the result is
// not Loaded, `reason` says why, naming the file (empty for a plain missing file).
base::Result<LoadResult> LoadMapPicture(sgraph::Screen& screen, const std::string& name,
                                        std::uint16_t x0, std::uint16_t y0, PictureInfo& info,
                                        std::string& reason);

// Saves the rectangle (x1, y1)-(x2, y2), corners included, as an 8-bit BMP whose colour
// table is `info`'s palette. A rectangle the format cannot hold and file failures are
// problems; either way no file is left half-written.
base::Status SaveScreenBmp(const sgraph::Screen& screen, int x1, int y1, int x2, int y2,
                           const std::string& name, const PictureInfo& info);
// The bytes SaveScreenBmp writes to `name`.
base::Result<std::string> ScreenBmpBytes(const sgraph::Screen& screen, int x1, int y1, int x2,
                                         int y2, const std::string& name, const PictureInfo& info);
// The same into `file`, whose buffer is used again.
base::Status ScreenBmpBytes(const sgraph::Screen& screen, int x1, int y1, int x2, int y2,
                            const std::string& name, const PictureInfo& info, std::string& file);
// Where in the bytes of the rectangle x1 .. x2 by y1 .. y2 (one that fits a file) the pixel
// (x1, y) is: rows are stored bottom up.
std::uint64_t ScreenBmpRowOffset(int x1, int x2, int y2, int y);

// Palette components are 6-bit; files take 8-bit ones, scaled as the screenshots scale them.
inline std::uint8_t EightBitComponent(std::uint8_t sixBit) {
  return static_cast<std::uint8_t>((sixBit & 0x3F) * 4);
}

// A true-colour picture: red, green, blue bytes per pixel, rows top to bottom.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // 3 * width * height
};

// The PNG file of `image` (8-bit RGB, no interlace). Empty when the picture has no pixels or
// the encoder runs out of memory.
std::vector<std::uint8_t> EncodePng(const RgbImage& image);

// A picture of palette indices, rows top to bottom, and its palette of 8-bit (r, g, b).
struct IndexedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height indices into `palette`
  std::vector<std::array<std::uint8_t, 3>> palette;
};

// The PNG file of `image` (8-bit palette, no interlace). Empty when the picture has no
// pixels, an index lies beyond the palette, or the encoder runs out of memory.
std::vector<std::uint8_t> EncodeIndexedPng(const IndexedImage& image);

// An animated GIF of 640 x 480 indexed frames that share the screen's palette, built in
// memory frame by frame. Each frame after the first stores only the rectangle that changed,
// with unchanged pixels transparent, so a slowly changing screen stays small.
struct GifEncoder;
struct GifEncoderRelease {
  void operator()(GifEncoder* encoder) const;
};
struct GifMovie {
  std::unique_ptr<GifEncoder, GifEncoderRelease> encoder;
  int frames = 0;  // frames handed to AddGifFrame
};

// `palette`: 256 x (r, g, b), 6-bit as the screen holds it. `delayCentiseconds` is shown
// after every frame but the last, which stays `lastDelayCentiseconds`. The movie loops.
void StartGifMovie(GifMovie& movie, const std::array<std::uint8_t, 768>& palette,
                   int delayCentiseconds, int lastDelayCentiseconds);
// `pixels`: one whole surface, kSurfaceWidth x kSurfaceHeight bytes, row-major.
void AddGifFrame(GifMovie& movie, const std::vector<std::uint8_t>& pixels);
// The finished file; the movie is empty afterwards. Empty when no frame was added.
std::vector<std::uint8_t> FinishGifMovie(GifMovie& movie);

}  // namespace graphon
