// The PNG encoder: libpng writing 8-bit RGB rows into memory.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <vector>

#include "graphon/graphon.h"

namespace graphon {
namespace {

void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void NoFlush(png_structp) {}

// libpng reports failures by jumping back to the setjmp below; nothing between the jump
// and its target owns resources, so the jump skips no destructor.
bool WriteRows(png_structp png, png_infop info, const RgbImage& image,
               std::vector<std::uint8_t>& out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &out, AppendToVector, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, image.pixels.data() + static_cast<std::size_t>(y) * stride);
  png_write_end(png, info);
  return true;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const RgbImage& image) {
  const std::size_t expected = static_cast<std::size_t>(image.width) * 3 * image.height;
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() != expected) return {};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return {};
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> out;
  const bool written = info != nullptr && WriteRows(png, info, image, out);
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  if (!written) out.clear();
  return out;
}

}  // namespace graphon
