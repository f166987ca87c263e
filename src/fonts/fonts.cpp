// Raster font loading (Windows 2.0 .fnt layout, the whole file held in memory) and text output.
#include "fonts/fonts.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/files.h"

namespace fonts {
namespace {

constexpr std::size_t kMaxFontSize = 65535;
constexpr std::size_t kPixelHeightAt = 88;
constexpr std::size_t kFirstCharAt = 95;
constexpr std::size_t kLastCharAt = 96;
constexpr std::size_t kCharTableAt = 118;
constexpr std::size_t kEntrySize = 4;
constexpr std::uint8_t kSpace = 32;

std::size_t EntryAt(std::uint8_t firstChar, std::uint8_t c) {
  return kCharTableAt + kEntrySize * static_cast<std::size_t>(c - firstChar);
}

// The bytes a glyph's drawing touches: its byte columns, but never more than 256, since a
// position inside a glyph wraps at 256.
std::size_t GlyphBytes(std::uint8_t width, std::uint8_t height) {
  const std::size_t columns = (static_cast<std::size_t>(width) + 7) / 8;
  return std::min<std::size_t>(columns * height, 256);
}

// A file the drawing can use without reading outside it: the header and the character
// table are there, the space is among the characters, and every glyph lies in the file.
bool ValidFont(const std::vector<std::uint8_t>& data) {
  if (data.size() < kCharTableAt) return false;
  const std::uint8_t height = data[kPixelHeightAt];
  const std::uint8_t first = data[kFirstCharAt];
  const std::uint8_t last = data[kLastCharAt];
  if (height == 0 || last < first || first > kSpace || last < kSpace) return false;
  if (data.size() < EntryAt(first, last) + kEntrySize) return false;
  for (int c = first; c <= last; ++c) {
    const std::size_t entry = EntryAt(first, static_cast<std::uint8_t>(c));
    const std::uint8_t width = data[entry];
    const std::size_t offset = base::LittleWord(data.data() + entry + 2);
    if (offset + GlyphBytes(width, height) > data.size()) return false;
  }
  return true;
}

}  // namespace

void InitFont(BitmapFont& font) {
  font.FontData.clear();
  font.FontSize = 0;
  SetFontStyle(font, 0, 3);
}

void SetFontStyle(BitmapFont& font, std::uint8_t style, std::uint8_t slant) {
  font.Style = style;
  font.Slant = slant == 0 ? 1 : slant;
}

void ReleaseFont(BitmapFont& font) {
  font.FontData.clear();
  font.FontData.shrink_to_fit();
  font.FontSize = 0;
}

bool DecodeFont(BitmapFont& font, std::string_view bytes, std::uint8_t conversion) {
  ReleaseFont(font);
  if (bytes.size() > kMaxFontSize) return false;
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  if (!ValidFont(data)) return false;
  font.FontSize = static_cast<std::uint16_t>(data.size());
  font.FontData = std::move(data);
  font.FirstChar = font.FontData[kFirstCharAt];
  font.LastChar = font.FontData[kLastCharAt];
  font.PixelHeight = font.FontData[kPixelHeightAt];
  font.Conversion = conversion;
  return true;
}

base::Status LoadFont(BitmapFont& font, const std::string& fileName, std::uint8_t conversion) {
  ReleaseFont(font);
  // Only a regular file is a font: a FIFO in its place is refused, not waited on.
  const base::RegularFile file = base::ReadRegularFile(fileName, kMaxFontSize);
  if (file.state == base::FileState::Failed) return file.problem;
  if (file.state == base::FileState::Missing)
    return base::Problem{"font " + fileName + ": no such file"};
  if (file.state != base::FileState::Read) return base::Problem{"font " + file.problem.message};
  if (!DecodeFont(font, file.bytes, conversion))
    return base::Problem{"font " + fileName + ": not a raster font this program can draw with"};
  return {};
}

std::uint8_t ConvertChar(const BitmapFont& font, std::uint8_t c) {
  switch (font.Conversion) {
    case Cp866ToCp1251:
      if (c < 128) return c;
      if (c < 176) return static_cast<std::uint8_t>(c + 64);
      if (c < 224) return static_cast<std::uint8_t>(c - 48);
      if (c < 240) return static_cast<std::uint8_t>(c + 16);
      // Ё and ё have their own places in code page 1251; moving them with the rest of
      // their row would draw them as the degree and plus-minus signs.
      if (c == 240) return 168;
      if (c == 241) return 184;
      return static_cast<std::uint8_t>(c - 64);
    case DigitsOnly:
      if (c >= '0' && c <= '9') return c;
      if (c == '+') return 58;
      if (c == '-') return 59;
      if (c == '.') return 60;
      if (c == 'E') return 61;
      return 62;
    default:
      return c;
  }
}

// Drawing needs a loaded font; an empty one has glyphs of width 0.
std::uint8_t GlyphWidth(const BitmapFont& font, std::uint8_t c) {
  if (font.FontData.empty()) return 0;
  if (c < font.FirstChar || c > font.LastChar) c = kSpace;
  return font.FontData[EntryAt(font.FirstChar, c)];
}

std::uint16_t GlyphOffset(const BitmapFont& font, std::uint8_t c) {
  if (font.FontData.empty()) return 0;
  if (c < font.FirstChar || c > font.LastChar) c = kSpace;
  return base::LittleWord(font.FontData.data() + EntryAt(font.FirstChar, c) + 2);
}

void DrawChar(sgraph::Screen& screen, const BitmapFont& font, int& x, int y, std::uint8_t c,
              std::uint16_t colour) {
  c = ConvertChar(font, c);
  const std::uint16_t offset = GlyphOffset(font, c);
  const int width = GlyphWidth(font, c);
  const int height = font.PixelHeight;
  const bool bold = (font.Style & Bold) != 0;
  const bool italic = (font.Style & Italic) != 0;
  const std::uint8_t* glyph = font.FontData.data() + offset;
  // PutPixel's clipping, with the surface's measures taken once for the glyph; a bold pixel
  // is that pixel and the one right of it, as a span of the two.
  const bool drawable = sgraph::Drawable(screen);
  const int surfaceWidth = sgraph::Width(screen), surfaceHeight = sgraph::Height(screen);
  const auto stride = static_cast<std::size_t>(sgraph::BytesPerLine(screen));
  const auto ink = static_cast<std::uint8_t>(colour & 0xFF);
  const auto put = [&](int px, int py) {
    if (drawable && px >= 0 && py >= 0 && px < surfaceWidth && py < surfaceHeight)
      screen.memory[static_cast<std::size_t>(py) * stride + static_cast<std::size_t>(px)] = ink;
  };
  for (int g = 0; g <= (width - 1) / 8 && width > 0; ++g) {
    const int bits = std::min(7, width - 1 - 8 * g);
    for (int b = 0; b <= bits; ++b) {
      const int mask = 0x80 >> b;
      for (int r = 0; r < height; ++r) {
        if ((glyph[(g * height + r) % 256] & mask) == 0) continue;
        const int shift = italic ? (height - 1 - r) / font.Slant : 0;
        const int px = x + 8 * g + b + shift;
        put(px, y + r);
        if (bold) put(px + 1, y + r);
      }
    }
  }
  x += width + (bold ? 1 : 0);
}

void DrawText(sgraph::Screen& screen, const BitmapFont& font, int x, int y, std::string_view text,
              std::uint16_t colour) {
  for (char c : text) {
    if (c == '\0') break;
    DrawChar(screen, font, x, y, static_cast<std::uint8_t>(c), colour);
  }
}

std::uint16_t TextWidth(const BitmapFont& font, std::string_view text) {
  std::uint16_t width = 0;
  for (char c : text) {
    if (c == '\0') break;
    width = static_cast<std::uint16_t>(
        width + GlyphWidth(font, ConvertChar(font, static_cast<std::uint8_t>(c))));
  }
  return width;
}

void DrawTextCentred(sgraph::Screen& screen, const BitmapFont& font, int left, int right,
                     std::string_view text, std::uint16_t colour, int y) {
  const auto span = static_cast<std::int16_t>(right - left - TextWidth(font, text));
  const auto x = static_cast<std::int16_t>(left + span / 2);
  DrawText(screen, font, x, y, text, colour);
}

}  // namespace fonts
