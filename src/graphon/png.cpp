// The PNG encoders: libpng writing 8-bit RGB or palette rows into memory.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <vector>

#include "graphon/graphon.h"

namespace graphon {
namespace {

// libpng calls this for each piece of encoded output; the io pointer is the vector WriteRows
// registered, so the pieces join up in call order.
void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// A real function, because libpng replaces a null flush callback with its own, which takes the io
// pointer for a FILE.
void NoFlush(png_structp) {}

// libpng reports failures by jumping back to the setjmp below; nothing between the jump
// and its target owns resources, so the jump skips no destructor.
// `palette` is empty for RGB rows of 3 * width bytes, else the palette of rows of indices.
bool WriteRows(png_structp png, png_infop info, int width, int height,
               const std::vector<std::uint8_t>& pixels, const std::vector<png_color>& palette,
               std::vector<std::uint8_t>& out) {
  // Armed before the first libpng call here, since an error in that or a later call lands on this
  // line with a nonzero value and becomes false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &out, AppendToVector, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               palette.empty() ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette has to be set before png_write_info, which writes the chunks that precede the
  // image data.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  // At bit depth 8 an index takes a whole byte however small the palette: a width of 640 gives
  // 1920 bytes for RGB, 640 for indices.
  const std::size_t stride = static_cast<std::size_t>(width) * (palette.empty() ? 3 : 1);
  for (int y = 0; y < height; ++y)
    png_write_row(png, pixels.data() + static_cast<std::size_t>(y) * stride);
  png_write_end(png, info);
  return true;
}

std::vector<std::uint8_t> Encode(int width, int height, const std::vector<std::uint8_t>& pixels,
                                 const std::vector<png_color>& palette) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return {};
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> out;
  const bool written = info != nullptr && WriteRows(png, info, width, height, pixels, palette, out);
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  // An error can strike after some bytes were appended; clearing them makes an empty result the
  // sign of failure.
  if (!written) out.clear();
  return out;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const RgbImage& image) {
  // Widened before multiplying, so the product isn't formed in int. A negative size gives a
  // meaningless value here, but the next line rejects it.
  const std::size_t expected = static_cast<std::size_t>(image.width) * 3 * image.height;
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() != expected) return {};
  return Encode(image.width, image.height, image.pixels, {});
}

std::vector<std::uint8_t> EncodeIndexedPng(const IndexedImage& image) {
  const std::size_t expected = static_cast<std::size_t>(image.width) * image.height;
  // An empty palette must stop here: WriteRows would take it for RGB and read three bytes per
  // pixel. 256 is as many entries as a byte can index.
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() != expected ||
      image.palette.empty() || image.palette.size() > 256)
    return {};
  // Each index must name a palette entry: with 16 colours, 15 passes and 16 refuses the whole
  // image.
  for (const std::uint8_t index : image.pixels)
    if (index >= image.palette.size()) return {};
  std::vector<png_color> palette;
  for (const auto& [r, g, b] : image.palette) palette.push_back(png_color{r, g, b});
  return Encode(image.width, image.height, image.pixels, palette);
}

}  // namespace graphon
