// fonts: the raster font (Windows 2.0 .fnt layout) held in memory, and text drawn with it
// on the surface in one colour over a transparent background.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sgraph/sgraph.h"

namespace fonts {

inline constexpr std::uint8_t Bold = 1;
inline constexpr std::uint8_t Italic = 2;

inline constexpr std::uint8_t NoConversion = 0;
inline constexpr std::uint8_t Cp866ToCp1251 = 1;
inline constexpr std::uint8_t DigitsOnly = 2;

struct BitmapFont {
  std::uint16_t FontSize = 0;
  std::vector<std::uint8_t> FontData;  // empty while the font holds no file
  std::uint8_t FirstChar = 0;
  std::uint8_t LastChar = 0;
  std::uint8_t PixelHeight = 0;
  std::uint8_t Style = 0;
  std::uint8_t Slant = 3;
  std::uint8_t Conversion = NoConversion;
};

void InitFont(BitmapFont& font);
// Takes the font from the bytes of a .fnt file; false, with `font` empty, when they hold no
// font the drawing can use without reading outside it.
bool DecodeFont(BitmapFont& font, std::string_view bytes, std::uint8_t conversion);
// DecodeFont on the named file. A file that is not there or holds no usable font is a
// problem with fileError 0; a file that is there but cannot be read, the file service's.
base::Status LoadFont(BitmapFont& font, const std::string& fileName, std::uint8_t conversion);
void ReleaseFont(BitmapFont& font);
void SetFontStyle(BitmapFont& font, std::uint8_t style, std::uint8_t slant);

std::uint8_t ConvertChar(const BitmapFont& font, std::uint8_t c);
std::uint8_t GlyphWidth(const BitmapFont& font, std::uint8_t c);
std::uint16_t GlyphOffset(const BitmapFont& font, std::uint8_t c);

// Texts are code page 866 byte strings (converted per the font's Conversion).
void DrawChar(sgraph::Screen& screen, const BitmapFont& font, int& x, int y, std::uint8_t c,
              std::uint16_t colour);
void DrawText(sgraph::Screen& screen, const BitmapFont& font, int x, int y, std::string_view text,
              std::uint16_t colour);
void DrawTextCentred(sgraph::Screen& screen, const BitmapFont& font, int left, int right,
                     std::string_view text, std::uint16_t colour, int y);
std::uint16_t TextWidth(const BitmapFont& font, std::string_view text);

}  // namespace fonts
