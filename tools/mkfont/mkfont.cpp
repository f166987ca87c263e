// mkfont: renders a TrueType font with FreeType in monochrome into a Windows 2.0 raster
// font (.fnt) holding the characters 32..255 of code page 1251.
//
//   mkfont [--pixel-size N] [--height H] [--ascent A] [--face NAME] input.ttf output.fnt
//
// --pixel-size is the em size handed to FreeType, --height the glyph box height and
// --ascent the row of the baseline counted from the top (default: the face's ascender
// rounded). Characters the TrueType font lacks get the space's shape and width.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int kFirstChar = 32;
constexpr int kLastChar = 255;
constexpr std::size_t kCharTableAt = 118;

// Unicode of code page 1251 codes 128..191; 0 where the code page has no character.
constexpr std::array<char32_t, 64> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

char32_t Cp1251ToUnicode(int code) {
  if (code < 128) return static_cast<char32_t>(code);
  if (code < 192) return kCp1251High[static_cast<std::size_t>(code - 128)];
  return static_cast<char32_t>(0x0410 + (code - 192));  // А..я in alphabet order
}

struct Options {
  int pixelSize = 11;
  int height = 13;
  int ascent = -1;
  std::string face = "Dorov Sans";
  std::string input;
  std::string output;
};

// A glyph as the .fnt holds it: `width` columns of `height` rows, true = ink.
struct RasterGlyph {
  int width = 0;
  std::vector<bool> ink;  // row-major, width x height
};

bool ParseOptions(int argc, char** argv, Options& options) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](int& target) {
      if (i + 1 >= argc) return false;
      target = std::atoi(argv[++i]);
      return true;
    };
    if (arg == "--pixel-size") {
      if (!value(options.pixelSize)) return false;
    } else if (arg == "--height") {
      if (!value(options.height)) return false;
    } else if (arg == "--ascent") {
      if (!value(options.ascent)) return false;
    } else if (arg == "--face") {
      if (i + 1 >= argc) return false;
      options.face = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return false;
  options.input = positional[0];
  options.output = positional[1];
  return options.pixelSize > 0 && options.height > 0 && options.height < 256;
}

// Renders one character; false when the face has no glyph for it. Ink left of the pen
// position or beyond the advance widens the glyph, so nothing is cut off at the sides;
// ink that would leave the box at the top or bottom (the underscore, bars) moves in as
// far as the other edge allows, and what is still outside is cut off and sets `clipped`.
bool RenderGlyph(FT_Face face, char32_t unicode, const Options& options, int ascent,
                 RasterGlyph& glyph, bool& clipped) {
  const FT_UInt index = unicode == 0 ? 0 : FT_Get_Char_Index(face, unicode);
  if (index == 0) return false;
  if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return false;
  const FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_BITMAP) return false;
  const FT_Bitmap& bitmap = slot->bitmap;
  const int advance = static_cast<int>((slot->advance.x + 32) >> 6);
  const int rows = static_cast<int>(bitmap.rows);
  const int columns = static_cast<int>(bitmap.width);
  const int left = std::min(0, slot->bitmap_left);
  const int right = std::max(advance, slot->bitmap_left + columns);
  glyph.width = std::clamp(right - left, 1, 255);
  glyph.ink.assign(static_cast<std::size_t>(glyph.width) * options.height, false);
  int top = ascent - slot->bitmap_top;
  const int bottom = top + rows - 1;
  if (bottom >= options.height)
    top -= std::min(bottom - (options.height - 1), std::max(top, 0));
  else if (top < 0)
    top += std::min(-top, options.height - 1 - bottom);
  for (int r = 0; r < rows; ++r) {
    const int y = top + r;
    const unsigned char* line = bitmap.buffer + static_cast<std::ptrdiff_t>(r) * bitmap.pitch;
    bool any = false;
    for (int c = 0; c < columns; ++c) {
      if ((line[c / 8] & (0x80 >> (c % 8))) == 0) continue;
      any = true;
      const int x = slot->bitmap_left - left + c;
      if (y < 0 || y >= options.height || x >= glyph.width) continue;
      glyph.ink[static_cast<std::size_t>(y) * glyph.width + x] = true;
    }
    if (any && (y < 0 || y >= options.height)) clipped = true;
  }
  return true;
}

void PutWord(std::vector<std::uint8_t>& file, std::size_t at, unsigned value) {
  file[at] = static_cast<std::uint8_t>(value & 0xFF);
  file[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

void PutLong(std::vector<std::uint8_t>& file, std::size_t at, unsigned long value) {
  PutWord(file, at, static_cast<unsigned>(value & 0xFFFF));
  PutWord(file, at + 2, static_cast<unsigned>(value >> 16));
}

// The glyph's byte columns, each `height` bytes, most significant bit left-most.
void AppendBitmap(std::vector<std::uint8_t>& file, const RasterGlyph& glyph, int height) {
  for (int g = 0; g < (glyph.width + 7) / 8; ++g) {
    for (int r = 0; r < height; ++r) {
      std::uint8_t byte = 0;
      for (int b = 0; b < 8 && 8 * g + b < glyph.width; ++b)
        if (glyph.ink[static_cast<std::size_t>(r) * glyph.width + 8 * g + b]) byte |= 0x80 >> b;
      file.push_back(byte);
    }
  }
}

std::vector<std::uint8_t> FontFile(const std::vector<RasterGlyph>& glyphs, const Options& options,
                                   int ascent) {
  const int count = kLastChar - kFirstChar + 1;
  std::vector<std::uint8_t> file(kCharTableAt + 4 * static_cast<std::size_t>(count + 1), 0);
  PutWord(file, 0, 0x0200);
  const char notice[] = "Copyright (c) 2003 by Bitstream, Inc.; DejaVu: public domain";
  std::memcpy(file.data() + 6, notice, std::min<std::size_t>(sizeof notice - 1, 60));
  PutWord(file, 66, 0);  // raster font
  PutWord(file, 68, static_cast<unsigned>(std::lround(options.pixelSize * 72.0 / 96.0)));
  PutWord(file, 70, 96);
  PutWord(file, 72, 96);
  PutWord(file, 74, static_cast<unsigned>(ascent));
  PutWord(file, 76, static_cast<unsigned>(std::max(0, options.height - options.pixelSize)));
  PutWord(file, 83, 400);  // normal weight
  file[85] = 204;          // Cyrillic character set
  PutWord(file, 86, 0);    // proportional
  PutWord(file, 88, static_cast<unsigned>(options.height));
  file[90] = 0x21;  // variable pitch, Swiss family
  int maxWidth = 0, widthBytes = 0;
  for (const RasterGlyph& glyph : glyphs) {
    maxWidth = std::max(maxWidth, glyph.width);
    widthBytes += (glyph.width + 7) / 8;
  }
  PutWord(file, 91, static_cast<unsigned>(glyphs['x' - kFirstChar].width));
  PutWord(file, 93, static_cast<unsigned>(maxWidth));
  file[95] = kFirstChar;
  file[96] = kLastChar;
  file[97] = 0;  // default and break character: the space, relative to the first
  file[98] = 0;
  PutWord(file, 99, static_cast<unsigned>(widthBytes + (widthBytes & 1)));
  const std::size_t bitsOffset = file.size();
  // Every character, then the closing entry of the table, which repeats the space.
  for (int i = 0; i <= count; ++i) {
    const RasterGlyph& glyph = glyphs[static_cast<std::size_t>(i < count ? i : 0)];
    const std::size_t entry = kCharTableAt + 4 * static_cast<std::size_t>(i);
    PutWord(file, entry, static_cast<unsigned>(glyph.width));
    PutWord(file, entry + 2, static_cast<unsigned>(file.size()));
    AppendBitmap(file, glyph, options.height);
  }
  const std::size_t faceOffset = file.size();
  for (char c : options.face) file.push_back(static_cast<std::uint8_t>(c));
  file.push_back(0);
  PutLong(file, 2, file.size());
  PutLong(file, 105, faceOffset);
  PutLong(file, 113, bitsOffset);
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::cerr << "usage: mkfont [--pixel-size N] [--height H] [--ascent A] [--face NAME] "
                 "input.ttf output.fnt\n";
    return 2;
  }
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0 ||
      FT_New_Face(library, options.input.c_str(), 0, &face) != 0) {
    std::cerr << "mkfont: cannot open " << options.input << "\n";
    return 1;
  }
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(options.pixelSize));
  const int ascent = options.ascent >= 0
                         ? options.ascent
                         : static_cast<int>((face->size->metrics.ascender + 32) >> 6);

  std::vector<RasterGlyph> glyphs(kLastChar - kFirstChar + 1);
  bool clipped = false;
  if (!RenderGlyph(face, U' ', options, ascent, glyphs[0], clipped)) {
    std::cerr << "mkfont: the font has no space character\n";
    return 1;
  }
  std::string missing, cut;
  for (int code = kFirstChar + 1; code <= kLastChar; ++code) {
    RasterGlyph& glyph = glyphs[static_cast<std::size_t>(code - kFirstChar)];
    clipped = false;
    if (!RenderGlyph(face, Cp1251ToUnicode(code), options, ascent, glyph, clipped)) {
      glyph = glyphs[0];
      missing += ' ';
      missing += std::to_string(code);
    }
    if (clipped) {
      cut += ' ';
      cut += std::to_string(code);
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  const std::vector<std::uint8_t> file = FontFile(glyphs, options, ascent);
  if (file.size() > 65535) {
    std::cerr << "mkfont: the font would be " << file.size() << " bytes, more than 65,535\n";
    return 1;
  }
  std::ofstream out(options.output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  out.close();
  if (!out) {
    std::cerr << "mkfont: cannot write " << options.output << "\n";
    return 1;
  }
  std::cerr << "mkfont: " << options.output << ": " << file.size() << " bytes, height "
            << options.height << ", ascent " << ascent
            << ", cut off at the top or bottom:" << (cut.empty() ? " none" : cut)
            << ", drawn as space:" << (missing.empty() ? " none" : missing) << "\n";
  return 0;
}
