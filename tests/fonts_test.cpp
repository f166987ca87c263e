/*
 * Builds small font files in memory, loads them through a temporary file and draws their glyphs on
 * a fresh graphics screen, where the pixels are read back and compared. The glyph shapes are
 * chosen so that the pixels reveal which character was drawn, where it began and which rows were
 * shifted. Other tests cover character conversion, text widths, clipping at the screen edges and
 * the refusal of damaged files. A font has to pass through InitFont before it is loaded or styled,
 * and the last test reads the shipped font from the source tree.
 */
#include "fonts/fonts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/pcx_writer.h"

namespace {

struct Glyph {
  int width = 0;
  // The first `height` bytes hold pixels 0 to 7 of every row, the next `height` bytes pixels 8 to
  // 15, and so on, with the left-most pixel in the high bit. A glyph 9 wide and 13 high takes 26
  // bytes, and row r continues in byte 13 + r.
  std::vector<std::uint8_t> bitmap;  // byte columns of `height` bytes each
};

// A font file of the 2.0 layout with the glyphs `glyphOf` gives for first..last.
std::vector<std::uint8_t> FontFile(int height, int first, int last,
                                   const std::function<Glyph(int)>& glyphOf) {
  // Header bytes that are not set below stay 0.
  std::vector<std::uint8_t> file(118, 0);
  file[0] = 0x00;
  file[1] = 0x02;
  file[88] = static_cast<std::uint8_t>(height);
  file[95] = static_cast<std::uint8_t>(first);
  file[96] = static_cast<std::uint8_t>(last);
  const std::size_t tableEnd = 118 + 4 * static_cast<std::size_t>(last - first + 1);
  // The whole table is reserved before any bitmap is appended, so the file size is the offset of
  // the next bitmap. For characters 32 to 40 the table ends at 118 + 4 * 9 = 154, where the first
  // bitmap starts.
  file.resize(tableEnd, 0);
  for (int c = first; c <= last; ++c) {
    const Glyph glyph = glyphOf(c);
    const std::size_t entry = 118 + 4 * static_cast<std::size_t>(c - first);
    file[entry] = static_cast<std::uint8_t>(glyph.width);
    // The offset is stored low byte first in 16 bits and must be taken before the bitmap is
    // appended. A font built here therefore has to stay below 64 KiB.
    file[entry + 2] = static_cast<std::uint8_t>(file.size() & 0xFF);
    file[entry + 3] = static_cast<std::uint8_t>(file.size() >> 8);
    for (std::uint8_t byte : glyph.bitmap) file.push_back(byte);
  }
  return file;
}

// Every glyph 8 pixels wide and 2 high: its code in the top row, a full bottom row.
Glyph CodeGlyph(int c) {
  return {8, {static_cast<std::uint8_t>(c), 0xFF}};
}

// One column per row set (bit r mod 8 of byte column 0), plus every odd row's pixel 8.
Glyph NinePixelGlyph(int height) {
  Glyph glyph{9, {}};
  for (int r = 0; r < height; ++r)
    glyph.bitmap.push_back(static_cast<std::uint8_t>(0x80 >> (r % 8)));
  // The seven bits beyond pixel 8 are set in every row, so a drawing routine that ignored the
  // glyph width would show them at once.
  for (int r = 0; r < height; ++r) glyph.bitmap.push_back(r % 2 == 1 ? 0xFF : 0x7F);
  return glyph;
}

// A glyph `width` pixels wide whose left-most column is set in every row.
Glyph LeftBarGlyph(int width, int height) {
  Glyph glyph{width,
              std::vector<std::uint8_t>(static_cast<std::size_t>((width + 7) / 8 * height), 0)};
  // Only the first byte column is touched. A glyph 71 pixels wide has 9 byte columns, and the
  // other 8 stay blank.
  for (int r = 0; r < height; ++r) glyph.bitmap[r] = 0x80;
  return glyph;
}

// A file name private to the running test and process: worktrees may run the suite at once.
std::string TempPath(const std::string& suffix) {
  // Null outside a running test, so the helper can only be called from within one.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return (std::filesystem::temp_directory_path() /
          (std::string("dorov_fnt_") + test->test_suite_name() + "_" + test->name() + "_" +
           std::to_string(getpid()) + suffix))
      .string();
}

fonts::BitmapFont Loaded(const std::vector<std::uint8_t>& file, std::uint8_t conversion) {
  const std::string path = TempPath(".fnt");
  testsupport::WriteFile(path, file);
  fonts::BitmapFont font;
  fonts::InitFont(font);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in a
  // function that returns one.
  EXPECT_TRUE(fonts::LoadFont(font, path, conversion));
  std::filesystem::remove(path);
  return font;
}

sgraph::Screen GraphicsScreen() {
  sgraph::Screen screen;
  sgraph::SetVideoMode(screen, sgraph::GraphicsMode);
  return screen;
}

// The codes of `count` code glyphs drawn from (x, y), read back off the screen.
std::vector<int> ReadCodes(const sgraph::Screen& screen, int x, int y, int count) {
  std::vector<int> codes;
  for (int i = 0; i < count; ++i) {
    int code = 0;
    // The left-most pixel is the high bit, so the eight pixels of the top row rebuild the code
    // CodeGlyph put there. The step of 8 * i holds only for glyphs 8 pixels wide.
    for (int b = 0; b < 8; ++b) code = code * 2 + (sgraph::GetPixel(screen, x + 8 * i + b, y) != 0);
    codes.push_back(code);
  }
  return codes;
}

// The set pixels of the screen inside a box, as (x, y) pairs.
std::vector<std::pair<int, int>> SetPixels(const sgraph::Screen& screen, int x1, int y1, int x2,
                                           int y2) {
  // The box includes both corners. Pixels come row by row and left to right, an order the exact
  // comparisons in the tests rely on.
  std::vector<std::pair<int, int>> pixels;
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x)
      if (sgraph::GetPixel(screen, x, y) != 0) pixels.emplace_back(x, y);
  return pixels;
}

TEST(Conversion, BlocksOfCodePage866MoveToCodePage1251) {
  fonts::BitmapFont font;
  fonts::InitFont(font);
  font.Conversion = fonts::Cp866ToCp1251;
  // The pairs sit at the ends of each block: 128 to 175 move up by 64, 176 to 223 down by 48, and
  // 224 to 239 up by 16. From 240 on, codes are mapped one by one.
  const std::pair<int, int> cp866[] = {{0, 0},     {65, 65},   {127, 127}, {128, 192}, {175, 239},
                                       {176, 128}, {223, 175}, {224, 240}, {239, 255}, {240, 168},
                                       {241, 184}, {242, 178}, {255, 191}};
  for (auto [in, out] : cp866)
    EXPECT_EQ(fonts::ConvertChar(font, static_cast<std::uint8_t>(in)), out) << in;

  font.Conversion = fonts::DigitsOnly;
  const std::string number = "-1.5E+03x 9";
  // Digits keep their codes, while '+', '-', '.' and 'E' become 58 to 61. Everything else, here
  // 'x' and the space, becomes 62.
  const std::vector<int> digits = {59, 49, 60, 53, 61, 58, 48, 51, 62, 62, 57};
  for (std::size_t i = 0; i < number.size(); ++i)
    EXPECT_EQ(fonts::ConvertChar(font, static_cast<std::uint8_t>(number[i])), digits[i])
        << number[i];

  // An unknown selector leaves the character alone, just like NoConversion. Code 131 would show a
  // conversion, since Cp866ToCp1251 turns it into 195.
  for (int selector : {int{fonts::NoConversion}, 3, 255}) {
    font.Conversion = static_cast<std::uint8_t>(selector);
    EXPECT_EQ(fonts::ConvertChar(font, 131), 131) << selector;
  }
}

TEST(DrawText, CodePage866TextIsDrawnWithItsCodePage1251Glyphs) {
  const fonts::BitmapFont font = Loaded(FontFile(2, 32, 255, CodeGlyph), fonts::Cp866ToCp1251);
  // The length of 6 is passed explicitly, because a string_view made from the bare literal would
  // stop at the 0 byte. The fifth cell reads 0 as nothing is drawn there, and the width is 4 * 8 =
  // 32.
  sgraph::Screen screen = GraphicsScreen();
  // "Год:" and, after the terminating 0 byte, text that must not be drawn.
  fonts::DrawText(screen, font, 10, 20, std::string_view("\x83\xae\xa4:\0Z", 6), 5);
  EXPECT_EQ(ReadCodes(screen, 10, 20, 5), (std::vector<int>{195, 238, 228, 58, 0}));
  EXPECT_EQ(sgraph::GetPixel(screen, 10, 21), 5);
  EXPECT_EQ(fonts::TextWidth(font, std::string_view("\x83\xae\xa4:\0Z", 6)), 32);
}

TEST(DrawText, CharactersOutsideTheFontAreSpaces) {
  // Glyphs 32..100; the space has its own width (3) and shape (bottom row set).
  auto glyphOf = [](int c) {
    return c == 32 ? Glyph{3, {0x00, 0xE0}} : Glyph{5, {static_cast<std::uint8_t>(c), 0}};
  };
  const fonts::BitmapFont font = Loaded(FontFile(2, 32, 100, glyphOf), fonts::NoConversion);
  // Code 13 lies below the first glyph, 101 just above the last and 200 far above it.
  for (int c : {13, 101, 200}) {
    sgraph::Screen screen = GraphicsScreen();
    int x = 50;
    fonts::DrawChar(screen, font, x, 10, static_cast<std::uint8_t>(c), 7);
    EXPECT_EQ(x, 53) << c;
    EXPECT_EQ(SetPixels(screen, 40, 5, 70, 20),
              (std::vector<std::pair<int, int>>{{50, 11}, {51, 11}, {52, 11}}))
        << c;
  }
  EXPECT_EQ(fonts::TextWidth(font, "A\rA"), 5 + 3 + 5);
}

TEST(DrawTextCentred, StartsHalfTheSpareWidthFromTheLeft) {
  auto glyphOf = [](int c) {
    if (c == 'W') return LeftBarGlyph(71, 4);
    if (c == 'n') return LeftBarGlyph(50, 4);
    return LeftBarGlyph(4, 4);
  };
  const fonts::BitmapFont font = Loaded(FontFile(4, 32, 127, glyphOf), fonts::NoConversion);
  EXPECT_EQ(fonts::TextWidth(font, ""), 0);
  // The 71-pixel glyph is wider than the span from 40 to 100 and sticks out on the left, starting
  // 5 pixels before 40. The 50-pixel glyph starts 5 pixels after it.
  for (auto [text, start] : {std::pair{"W", 35}, std::pair{"n", 45}}) {
    sgraph::Screen screen = GraphicsScreen();
    fonts::DrawTextCentred(screen, font, 40, 100, text, 3, 200);
    const auto pixels = SetPixels(screen, 0, 200, 639, 200);
    ASSERT_FALSE(pixels.empty()) << text;
    EXPECT_EQ(pixels.front().first, start) << text;
  }
}

TEST(DrawChar, ItalicShiftsUpperRowsRight) {
  auto glyphOf = [](int) { return LeftBarGlyph(1, 13); };
  fonts::BitmapFont font = Loaded(FontFile(13, 32, 64, glyphOf), fonts::NoConversion);
  fonts::SetFontStyle(font, fonts::Italic, 3);
  sgraph::Screen screen = GraphicsScreen();
  int x = 100;
  fonts::DrawChar(screen, font, x, 50, 'A', 1);
  EXPECT_EQ(x, 101);
  // Row r moves by (12 - r) / 3 in whole pixels: 12 / 3 = 4 for the top row, 8 / 3 = 2 for row 4,
  // and 0 for the last three. The pen still advances by the plain width of 1.
  const int shift[13] = {4, 3, 3, 3, 2, 2, 2, 1, 1, 1, 0, 0, 0};
  for (int r = 0; r < 13; ++r)
    EXPECT_EQ(SetPixels(screen, 90, 50 + r, 120, 50 + r),
              (std::vector<std::pair<int, int>>{{100 + shift[r], 50 + r}}))
        << r;
}

TEST(DrawChar, BoldGlyphsAreOnePixelWider) {
  auto glyphOf = [](int) { return Glyph{6, {0xFC, 0x84}}; };
  fonts::BitmapFont font = Loaded(FontFile(2, 32, 64, glyphOf), fonts::NoConversion);
  fonts::SetFontStyle(font, fonts::Bold, 3);
  sgraph::Screen screen = GraphicsScreen();
  int x = 20;
  fonts::DrawChar(screen, font, x, 30, 'A', 1);
  EXPECT_EQ(x, 27);
  // TextWidth adds up the stored widths, 2 * 6, without the extra pixel by which DrawChar advances
  // for a bold glyph.
  EXPECT_EQ(fonts::TextWidth(font, "AA"), 12);
  const auto top = SetPixels(screen, 0, 30, 639, 30);
  ASSERT_EQ(top.size(), 7u);
  EXPECT_EQ(top.front().first, 20);
  EXPECT_EQ(top.back().first, 26);
  // The bottom row's two set pixels (columns 0 and 5) each become two.
  EXPECT_EQ(SetPixels(screen, 0, 31, 639, 31),
            (std::vector<std::pair<int, int>>{{20, 31}, {21, 31}, {25, 31}, {26, 31}}));
}

// A glyph across an edge of the surface keeps the part inside, as drawn whole elsewhere, and
// writes nothing else: plain and bold, at each of the four edges and a corner.
TEST(DrawChar, GlyphsAcrossTheEdgesAreCut) {
  auto glyphOf = [](int) { return Glyph{6, {0xFC, 0x84, 0xA4, 0xFC}}; };
  for (const std::uint8_t style : {std::uint8_t{0}, fonts::Bold}) {
    fonts::BitmapFont font = Loaded(FontFile(4, 32, 64, glyphOf), fonts::NoConversion);
    fonts::SetFontStyle(font, style, 1);
    sgraph::Screen whole = GraphicsScreen();
    int x = 300;
    fonts::DrawChar(whole, font, x, 200, 'A', 9);
    // Left, right, top and bottom edge, then the top left corner. At 636 only the first four
    // columns fit, and at (-4, -3) only the last row from column 4 on.
    for (const auto& [left, top] :
         {std::pair{-3, 100}, {636, 100}, {300, -2}, {300, 478}, {-4, -3}}) {
      SCOPED_TRACE(testing::Message() << "style " << int{style} << " at " << left << ", " << top);
      sgraph::Screen cut = GraphicsScreen();
      x = left;
      fonts::DrawChar(cut, font, x, top, 'A', 9);
      for (int py = 0; py < 480; ++py)
        for (int px = 0; px < 640; ++px) {
          // Maps each pixel of the cut screen to its place on the whole one: with left = 636,
          // pixel 639 corresponds to 303.
          const int wx = px - left + 300, wy = py - top + 200;
          // The box is wider than the glyph on all sides, so blank surroundings are compared too.
          // Pixels outside it must be 0, which catches a row that wraps round to the opposite
          // edge.
          const bool inGlyph = wx >= 290 && wx < 320 && wy >= 195 && wy < 210;
          const std::uint16_t expected = inGlyph ? sgraph::GetPixel(whole, wx, wy) : 0;
          ASSERT_EQ(sgraph::GetPixel(cut, px, py), expected) << px << ", " << py;
        }
    }
  }
}

TEST(DrawChar, NinePixelGlyphUsesOnlyTheFirstBitOfItsSecondColumn) {
  const int height = 13;
  auto glyphOf = [](int) { return NinePixelGlyph(height); };
  const fonts::BitmapFont font = Loaded(FontFile(height, 32, 64, glyphOf), fonts::NoConversion);
  sgraph::Screen screen = GraphicsScreen();
  int x = 200;
  fonts::DrawChar(screen, font, x, 100, 'A', 4);
  EXPECT_EQ(x, 209);
  for (int r = 0; r < height; ++r) {
    // Row 9, for example, sets pixel 201 from the first byte column and, being odd, pixel 208 from
    // the second.
    std::vector<std::pair<int, int>> expected = {{200 + r % 8, 100 + r}};
    if (r % 2 == 1) expected.emplace_back(208, 100 + r);
    EXPECT_EQ(SetPixels(screen, 190, 100 + r, 230, 100 + r), expected) << r;
  }
}

TEST(LoadFont, RejectsFilesThatAreNotFonts) {
  const std::vector<std::uint8_t> valid = FontFile(2, 32, 40, CodeGlyph);
  // An `at2` of 0 means no second change, so byte 0 can only be altered through `at`.
  auto with = [&](std::size_t at, std::uint8_t value, std::size_t at2 = 0,
                  std::uint8_t value2 = 0) {
    std::vector<std::uint8_t> file = valid;
    file[at] = value;
    if (at2 != 0) file[at2] = value2;
    return file;
  };
  std::vector<std::uint8_t> huge = valid;
  // One byte over the limit. The valid font is still at the front, so only the length can cause
  // the refusal.
  huge.resize(65536, 0);
  std::vector<std::uint8_t> glyphPastTheEnd = valid;
  // The last bitmap ends exactly at the end of the file, so dropping one byte cuts it short.
  glyphPastTheEnd.pop_back();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
  };
  // The table of nine entries needs 154 bytes, and the third case stops at 152. In the last case
  // the high byte of the fourth entry's offset becomes 0xF0, which points beyond 61,000 in a file
  // of 172 bytes.
  const Case cases[] = {
      {"longer than 65,535 bytes", huge},
      {"shorter than the header", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 100)},
      {"shorter than the character table",
       std::vector<std::uint8_t>(valid.begin(), valid.begin() + 118 + 4 * 8 + 2)},
      {"pixel height 0", with(88, 0)},
      {"last character below the first", with(96, 31)},
      {"no space: first character 33", with(95, 33)},
      {"no space: last character 31", with(95, 20, 96, 31)},
      {"glyph bitmap past the end of the file", glyphPastTheEnd},
      {"glyph offset past the end of the file", with(118 + 4 * 3 + 3, 0xF0)},
  };
  const std::string validPath = TempPath("_valid.fnt");
  testsupport::WriteFile(validPath, valid);
  for (const Case& c : cases) {
    fonts::BitmapFont font;
    fonts::InitFont(font);
    // Loading a valid font first gives the checks below their meaning: a failed load must empty a
    // font that held data, and a new font would be empty anyway.
    ASSERT_TRUE(fonts::LoadFont(font, validPath, fonts::NoConversion));
    const std::string path = TempPath(".fnt");
    testsupport::WriteFile(path, c.file);
    EXPECT_FALSE(fonts::LoadFont(font, path, fonts::NoConversion)) << c.what;
    EXPECT_TRUE(font.FontData.empty()) << c.what;
    EXPECT_EQ(font.FontSize, 0) << c.what;
    std::filesystem::remove(path);
  }
  fonts::BitmapFont font;
  fonts::InitFont(font);
  ASSERT_TRUE(fonts::LoadFont(font, validPath, fonts::NoConversion));
  EXPECT_FALSE(fonts::LoadFont(font, TempPath("_missing.fnt"), fonts::NoConversion));
  EXPECT_TRUE(font.FontData.empty());
  std::filesystem::remove(validPath);
}

TEST(LoadFont, ReadsTheFieldsAndKeepsTheStyle) {
  // The last glyph's bitmap ends exactly at the end of the file.
  const std::vector<std::uint8_t> file = FontFile(2, 30, 40, CodeGlyph);
  fonts::BitmapFont font;
  fonts::InitFont(font);
  EXPECT_EQ(font.Style, 0);
  EXPECT_EQ(font.Slant, 3);
  // A slant of 0 is raised to 1.
  fonts::SetFontStyle(font, fonts::Bold, 0);
  EXPECT_EQ(font.Slant, 1);
  const std::string path = TempPath(".fnt");
  testsupport::WriteFile(path, file);
  ASSERT_TRUE(fonts::LoadFont(font, path, fonts::DigitsOnly));
  std::filesystem::remove(path);
  EXPECT_EQ(font.FontSize, file.size());
  // The data is the complete file, header and table included, so offsets in the table can index it
  // directly.
  EXPECT_EQ(font.FontData, file);
  EXPECT_EQ(font.FirstChar, 30);
  EXPECT_EQ(font.LastChar, 40);
  EXPECT_EQ(font.PixelHeight, 2);
  EXPECT_EQ(font.Conversion, fonts::DigitsOnly);
  // Style and slant were set before loading and have to survive it, whereas the conversion comes
  // from the LoadFont call.
  EXPECT_EQ(font.Style, fonts::Bold);
  EXPECT_EQ(font.Slant, 1);
  fonts::ReleaseFont(font);
  EXPECT_TRUE(font.FontData.empty());
}

TEST(ShippedFont, HoldsTheRussianAlphabet) {
  fonts::BitmapFont font;
  fonts::InitFont(font);
  // DOROV_SOURCE_DIR has to be a string literal, since it is joined with the path at compile time.
  ASSERT_TRUE(fonts::LoadFont(font, DOROV_SOURCE_DIR "/data/sserif10.fnt", fonts::Cp866ToCp1251));
  EXPECT_GE(font.PixelHeight, 11);
  EXPECT_LE(font.PixelHeight, 13);
  EXPECT_LE(font.FirstChar, 32);
  // Code 239 converts to 255, so the alphabet needs glyphs right up to the last code.
  EXPECT_EQ(font.LastChar, 255);
  auto drawn = [&](int c) {
    // A new screen and the same position for every call make the pixel lists of two letters
    // directly comparable.
    sgraph::Screen screen = GraphicsScreen();
    int x = 10;
    fonts::DrawChar(screen, font, x, 10, static_cast<std::uint8_t>(c), 1);
    return SetPixels(screen, 0, 0, 60, 40);
  };
  // Every letter, given by its code page 866 code, sets pixels: none fell back to the space.
  std::vector<int> letters;
  // In code page 866 the letters lie in two runs, 128 to 175 and 224 to 241, with other characters
  // between them.
  for (int c = 128; c < 176; ++c) letters.push_back(c);
  for (int c = 224; c < 242; ++c) letters.push_back(c);
  for (int c : {'A', 'z', '0', '9', '_'}) letters.push_back(c);
  for (int c : letters) EXPECT_FALSE(drawn(c).empty()) << c;
  EXPECT_NE(drawn(240), drawn(133));  // Ё is not Е
  EXPECT_NE(drawn(241), drawn(165));  // ё is not е
  EXPECT_NE(drawn(136), drawn(137));  // И is not Й
}

}  // namespace
