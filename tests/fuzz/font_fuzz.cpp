// The font decoder on any bytes. An accepted font draws every character in its styles
// inside the font's data (the sanitizers watch the reads) and onto the screen,
// with widths that add up.
#include <string>
#include <vector>

#include "fonts/fonts.h"
#include "fuzz.h"
#include "sgraph/sgraph.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fonts::BitmapFont font;
  fonts::InitFont(font);
  if (!fonts::DecodeFont(font, FuzzBytes(data, size), fonts::NoConversion)) return 0;
  FUZZ_CHECK(font.FirstChar <= ' ' && ' ' <= font.LastChar && font.PixelHeight > 0,
             "an accepted font has the space and a height");
  std::string every;
  for (int c = 1; c < 256; ++c) every += static_cast<char>(c);  // a NUL ends a text
  sgraph::Screen screen;
  sgraph::SetVideoMode(screen, sgraph::GraphicsMode);
  for (const std::uint8_t conversion :
       {fonts::NoConversion, fonts::Cp866ToCp1251, fonts::DigitsOnly}) {
    font.Conversion = conversion;
    unsigned sum = 0;
    for (const char c : every)
      sum += fonts::GlyphWidth(font, fonts::ConvertChar(font, static_cast<std::uint8_t>(c)));
    FUZZ_CHECK(fonts::TextWidth(font, every) == static_cast<std::uint16_t>(sum),
               "a text is as wide as its glyphs");
  }
  // Every glyph, plain past the top-left corner and bold italic past the bottom-right one.
  font.Conversion = fonts::NoConversion;
  fonts::DrawText(screen, font, -5, -5, every, 15);
  fonts::SetFontStyle(font, fonts::Bold | fonts::Italic, 3);
  fonts::DrawText(screen, font, sgraph::SurfaceWidth - 8, sgraph::SurfaceHeight - 4, every, 15);
  return 0;
}
