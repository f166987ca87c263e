/*
 * Writes small PCX files to the temporary directory, loads them onto an in-memory screen of 640 x
 * 480 pixels and checks the pixels, the palette and the header values that come back. Each test
 * starts from a screen filled with one background value and a known palette, so changes outside
 * the picture can be noticed. Hand-made bytes pass through a file that is deleted right after
 * loading. The last test instead has ImageMagick's convert write the picture, and is skipped where
 * that program cannot be run.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "graphon/graphon.h"
#include "support/pcx_writer.h"

namespace {

using graphon::LoadResult;
using testsupport::Rgb;

// Not 0, so that a pixel the loader left alone can be told from one it cleared.
constexpr std::uint8_t kBackground = 9;

// A file name private to the running test and process: worktrees may run the suite at once.
std::string TempPath(const std::string& suffix) {
  // GoogleTest knows a current test only while one is running, so this may not be called from a
  // static initialiser. Within one test the same suffix gives the same path again; files that
  // exist side by side need different suffixes.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return (std::filesystem::temp_directory_path() /
          (std::string("dorov_pcx_") + test->test_suite_name() + "_" + test->name() + "_" +
           std::to_string(getpid()) + suffix))
      .string();
}

sgraph::Screen FilledScreen() {
  sgraph::Screen screen;
  sgraph::SetVideoMode(screen, sgraph::GraphicsMode);
  sgraph::FillBox(screen, 0, 0, 639, 479, kBackground);
  // 256 entries of three values, each from 0 to 63. Entry 250 starts with 750 % 64 = 46, where the
  // cube palette puts 62, so a palette that was never replaced is noticed.
  for (int i = 0; i < 768; ++i) screen.palette[i] = static_cast<std::uint8_t>(i % 64);
  return screen;
}

LoadResult Load(sgraph::Screen& screen, const std::string& path, int x0, int y0,
                graphon::PictureInfo& info) {
  // The origin is narrowed to 16 bits, so callers must keep it between 0 and 65535. Values such as
  // 640 come through unchanged and are left for the loader to refuse.
  const base::Result<LoadResult> result = graphon::LoadPicture(
      screen, path, static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(y0), info);
  // Two kinds of failure are kept apart: a refusal such as NotFound is an ordinary result that a
  // test may expect, while a problem in place of a result fails the test at once.
  EXPECT_TRUE(result) << result.problem().message;
  // No test expects NoMemory, so the caller's own comparison fails as well.
  return result ? *result : LoadResult::NoMemory;
}

LoadResult LoadBytes(sgraph::Screen& screen, const std::vector<std::uint8_t>& file, int x0, int y0,
                     graphon::PictureInfo& info) {
  // Repeated calls in one test reuse this path, which works because the file is removed before
  // each return.
  const std::string path = TempPath(".pcx");
  testsupport::WriteFile(path, file);
  const LoadResult result = Load(screen, path, x0, y0, info);
  std::filesystem::remove(path);
  return result;
}

// A picture file whose image data are `data` as given, `bytesPerLine` values per row.
std::vector<std::uint8_t> RawPicture(const std::vector<std::uint8_t>& data, int bytesPerLine,
                                     int rows = 1) {
  // The line length is passed as the width too, so the rows have no padding. The data are not
  // encoded: the bytes reach the loader as the codes the test wrote.
  return testsupport::PcxFile(bytesPerLine, rows, data, testsupport::CubePalette(), bytesPerLine);
}

// The area the loader clears, counted along the rows from the top left: 102 full rows and 255
// pixels more, 102 * 640 + 255 = 65535 in all.
bool InTopClear(int x, int y) {
  return y < 102 || (y == 102 && x < 255);
}

TEST(LoadPicture, RefusalsLeaveScreenAndPaletteAlone) {
  const std::string tiny = TempPath("_tiny.pcx");
  // Shorter than the 128 bytes of a PCX header, so it can never load. That the same file gives
  // OffScreen for a bad origin shows that the origin is judged before the contents.
  testsupport::WriteFile(tiny, std::vector<std::uint8_t>(100, 5));
  struct Case {
    std::string path;
    int x0, y0;
    LoadResult expected;
  };
  // Column 640 and row 480 are the first ones outside the screen.
  const Case cases[] = {
      {tiny, 640, 25, LoadResult::OffScreen},
      {tiny, 40, 480, LoadResult::OffScreen},
      {TempPath("_missing.pcx"), 40, 25, LoadResult::NotFound},
      {tiny, 40, 25, LoadResult::BadFormat},
  };
  for (const Case& c : cases) {
    sgraph::Screen screen = FilledScreen();
    // A full copy, so that the comparison covers every pixel and not just a few samples.
    const sgraph::Screen before = screen;
    graphon::PictureInfo info;
    EXPECT_EQ(Load(screen, c.path, c.x0, c.y0, info), c.expected) << c.path;
    EXPECT_EQ(screen.memory, before.memory) << c.path;
    EXPECT_EQ(screen.palette, before.palette) << c.path;
  }
  std::filesystem::remove(tiny);
}

TEST(LoadPicture, InfoAndPaletteComeFromTheFile) {
  std::array<Rgb, 256> palette = testsupport::CubePalette();
  // The screen palette holds a quarter of each value, rounded down: 255, 128 and 3 become 63, 32
  // and 0.
  palette[5] = {255, 128, 3};
  // Three pixels wide and two rows high, but with 4 bytes per line, so that width and line length
  // cannot be mistaken for each other.
  std::vector<std::uint8_t> file = testsupport::PcxFile(3, 2, {5, 5, 5, 5, 6, 6}, palette, 4);
  // Xmax is stored low byte first: 2 + 1 * 256 = 258. The width is reported as 258 + 1 = 259, and
  // the 7 put into Xmin is not subtracted.
  file[8] = 2;  // Xmax 258 and Ymax 1 (whatever Xmin says)
  file[9] = 1;
  file[4] = 7;          // Xmin
  // The header palette starts at byte 16 with three bytes an entry, so entry 1 is at 19. It comes
  // back packed into one number with red in the highest byte.
  file[16 + 3] = 0x12;  // header palette entry 1 = (0x12, 0x34, 0x56)
  file[16 + 4] = 0x34;
  file[16 + 5] = 0x56;
  sgraph::Screen screen = FilledScreen();
  graphon::PictureInfo info;
  ASSERT_EQ(LoadBytes(screen, file, 200, 300, info), LoadResult::Loaded);
  EXPECT_EQ(info.BitsPerPixel, 8);
  EXPECT_EQ(info.Planes, 1);
  EXPECT_EQ(info.BytesPerLine, 4);
  EXPECT_EQ(info.Width, 259);
  EXPECT_EQ(info.Height, 2);
  EXPECT_EQ(info.HeaderPalette[1], 0x123456u);
  EXPECT_EQ(info.Palette[5].red, 63);
  EXPECT_EQ(info.Palette[5].green, 32);
  EXPECT_EQ(info.Palette[5].blue, 0);
  EXPECT_EQ(screen.palette[15], 63);
  EXPECT_EQ(screen.palette[16], 32);
  EXPECT_EQ(screen.palette[17], 0);
  // Grey entry 250 of the cube palette: 250 / 4.
  EXPECT_EQ(screen.palette[3 * 250], 62);
  // Bytes per line, not the width, place the values: 4 per row.
  EXPECT_EQ(sgraph::GetPixel(screen, 203, 300), 5);
  // Six values at four per line: the first four fill columns 200 to 203 and the other two open the
  // next row.
  EXPECT_EQ(sgraph::GetPixel(screen, 200, 301), 6);
  EXPECT_EQ(sgraph::GetPixel(screen, 201, 301), 6);
  EXPECT_EQ(sgraph::GetPixel(screen, 202, 301), kBackground);  // data ended mid-row
}

TEST(LoadPicture, RunCodes) {
  // 193,7: one 7; 255,3: 63 threes; 192: one pixel of 192; 12: one pixel of 12.
  sgraph::Screen screen = FilledScreen();
  graphon::PictureInfo info;
  // A code above 192 repeats the byte after it code - 192 times. The line length of 66 is exactly
  // 1 + 63 + 1 + 1 pixels, so the data end with the row and nothing may appear after it or below.
  ASSERT_EQ(LoadBytes(screen, RawPicture({193, 7, 255, 3, 192, 12}, 66), 40, 200, info),
            LoadResult::Loaded);
  EXPECT_EQ(sgraph::GetPixel(screen, 40, 200), 7);
  for (int x = 41; x < 104; ++x) EXPECT_EQ(sgraph::GetPixel(screen, x, 200), 3) << x;
  EXPECT_EQ(sgraph::GetPixel(screen, 104, 200), 192);
  // This value equals the palette marker that follows the data, so the end has to be found by
  // position and not by the first 12 met.
  EXPECT_EQ(sgraph::GetPixel(screen, 105, 200), 12);
  EXPECT_EQ(sgraph::GetPixel(screen, 106, 200), kBackground);
  EXPECT_EQ(sgraph::GetPixel(screen, 40, 201), kBackground);
}

TEST(LoadPicture, RunsContinueOnTheNextRow) {
  // Four values per row: 1, 2 and a run of three 9s that crosses into the second row.
  // The last code starts a run whose value byte is the palette marker, 12.
  sgraph::Screen screen = FilledScreen();
  graphon::PictureInfo info;
  // 195 stands for three 9s: two finish the first row and one opens the second. 194 asks for two
  // pixels, which take the marker's 12 and fall on the last place of row two and the first of row
  // three.
  ASSERT_EQ(LoadBytes(screen, RawPicture({1, 2, 195, 9, 5, 6, 194}, 4, 3), 300, 200, info),
            LoadResult::Loaded);
  // The fifth value of a row lies to the right of the picture, where nothing may be drawn.
  const std::vector<std::vector<int>> expected = {
      {1, 2, 9, 9, kBackground}, {9, 5, 6, 12, kBackground}, {12, kBackground}};
  for (std::size_t r = 0; r < expected.size(); ++r)
    for (std::size_t c = 0; c < expected[r].size(); ++c)
      EXPECT_EQ(sgraph::GetPixel(screen, 300 + static_cast<int>(c), 200 + static_cast<int>(r)),
                expected[r][c])
          << r << "," << c;
}

TEST(LoadPicture, ValuesRightOfTheScreenAreDroppedButCounted) {
  // From column 40 a row of 600 ends exactly at the right edge, column 639; a row of 700 has 100
  // values too many.
  for (int bytesPerLine : {600, 700}) {
    const int rows = 3;
    // Each row is shifted by 7 against the one above, so a row that starts at the wrong value
    // shows. If the dropped values were not counted, row 1 of the wide picture would begin with
    // value 600 of row 0, which is 30, instead of 7.
    std::vector<std::uint8_t> pixels;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < bytesPerLine; ++c)
        pixels.push_back(static_cast<std::uint8_t>((c + 7 * r) % 190));
    sgraph::Screen screen = FilledScreen();
    graphon::PictureInfo info;
    ASSERT_EQ(LoadBytes(screen,
                        RawPicture(testsupport::EncodePcxRows(pixels, bytesPerLine, rows),
                                   bytesPerLine, rows),
                        40, 125, info),
              LoadResult::Loaded);
    for (int r = 0; r < rows; ++r) {
      for (int x = 40; x < 640; ++x)
        ASSERT_EQ(sgraph::GetPixel(screen, x, 125 + r), (x - 40 + 7 * r) % 190)
            << bytesPerLine << " row " << r << " x " << x;
      EXPECT_EQ(sgraph::GetPixel(screen, 39, 125 + r), kBackground);
    }
    EXPECT_EQ(sgraph::GetPixel(screen, 40, 125 + rows), kBackground);
  }
}

TEST(LoadPicture, RowsBelowTheScreenAreDropped) {
  // From row 25 only 480 - 25 = 455 of the 500 rows fit; the last 45 must vanish without wrapping
  // round or making the load fail.
  const int width = 3, rows = 500;
  std::vector<std::uint8_t> pixels;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < width; ++c) pixels.push_back(static_cast<std::uint8_t>(r % 181));
  sgraph::Screen screen = FilledScreen();
  graphon::PictureInfo info;
  ASSERT_EQ(
      LoadBytes(screen, RawPicture(testsupport::EncodePcxRows(pixels, width, rows), width, rows),
                40, 25, info),
      LoadResult::Loaded);
  for (int y = 25; y < 480; ++y)
    for (int x = 40; x < 40 + width; ++x) ASSERT_EQ(sgraph::GetPixel(screen, x, y), (y - 25) % 181);
  EXPECT_EQ(sgraph::GetPixel(screen, 43, 479), kBackground);
}

TEST(LoadPicture, ClearsTheTopOfTheScreenWhateverTheOrigin) {
  // At row 92 the picture covers rows 92 to 111 and so straddles the lower edge of the cleared
  // area, which shows that clearing comes before drawing.
  const int width = 20, height = 20;
  std::vector<std::uint8_t> pixels(width * height, 77);
  sgraph::Screen screen = FilledScreen();
  graphon::PictureInfo info;
  ASSERT_EQ(LoadBytes(screen,
                      RawPicture(testsupport::EncodePcxRows(pixels, width, height), width, height),
                      300, 92, info),
            LoadResult::Loaded);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const bool inPicture = x >= 300 && x < 300 + width && y >= 92 && y < 92 + height;
      // The picture is asked about first because it wins over the cleared area where the two meet.
      const int expected = inPicture ? 77 : InTopClear(x, y) ? 0 : kBackground;
      // Stops at the first wrong pixel; otherwise one mistake could print a message for each of
      // 307,200 pixels.
      ASSERT_EQ(sgraph::GetPixel(screen, x, y), expected) << x << "," << y;
    }
  }
}

TEST(LoadPicture, FilesWithoutPlaceableData) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
  };
  const Case cases[] = {
      {"no image data", RawPicture({}, 4)},
      // Zero bytes per line would never move the placement off its first pixel.
      {"zero bytes per line", RawPicture({1, 2, 3, 200, 4}, 0)},
  };
  for (const Case& c : cases) {
    sgraph::Screen screen = FilledScreen();
    graphon::PictureInfo info;
    // Unlike the refusals in the first test, this one is found only after loading has begun. Entry
    // 215 started as 645 % 64 = 5, so the 63 checked next can only come from the file.
    EXPECT_EQ(LoadBytes(screen, c.file, 300, 300, info), LoadResult::BadFormat) << c.what;
    // The palette and the cleared top have already changed; nothing else has.
    EXPECT_EQ(screen.palette[3 * 215], 63) << c.what;
    EXPECT_EQ(sgraph::GetPixel(screen, 0, 0), 0) << c.what;
    EXPECT_EQ(sgraph::GetPixel(screen, 300, 300), kBackground) << c.what;
  }
}

TEST(LoadPicture, OtherDepthsKeepThePaletteAndDecodeToTheEnd) {
  // Without a 256-colour palette the data run to the end of the file; a run code as the
  // very last byte has no value and draws nothing.
  std::vector<std::uint8_t> file = RawPicture({}, 4);
  // Cuts the file down to its header, which also removes the 256-colour palette at the end.
  file.resize(128);
  // Byte 3 of the header is the bits per pixel; with 4 instead of 8 the loader looks for no
  // palette after the data.
  file[3] = 4;
  for (std::uint8_t b : {1, 2, 195, 8, 199}) file.push_back(b);
  sgraph::Screen screen = FilledScreen();
  const auto palette = screen.palette;
  graphon::PictureInfo info;
  ASSERT_EQ(LoadBytes(screen, file, 300, 300, info), LoadResult::Loaded);
  EXPECT_EQ(screen.palette, palette);
  // Laid out four to a row: 1, 2, 8, 8, then the last 8 below the 1. The background value after it
  // shows that the closing 199, a run of seven without a value, drew nothing.
  const int expected[] = {1, 2, 8, 8, 8, kBackground};
  for (int c = 0; c < 6; ++c) {
    const int x = 300 + c % 4, y = 300 + c / 4;
    EXPECT_EQ(sgraph::GetPixel(screen, x, y), expected[c]) << c;
  }
}

// A picture made by ImageMagick: every pixel must show its source colour.
TEST(LoadPicture, ReadsPicturesOfAnIndependentWriter) {
  if (std::system("convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "convert missing";
  const int width = 301, height = 120;
  const Rgb colours[] = {{255, 0, 0},   {0, 252, 0},    {0, 0, 248},    {252, 252, 0},
                         {12, 36, 56},  {200, 100, 48}, {0, 0, 0},      {255, 255, 255},
                         {128, 64, 32}, {4, 132, 200},  {96, 192, 160}, {240, 8, 120}};
  auto colourAt = [&](int x, int y) -> const Rgb& {
    // Long bands (runs over 63 and across rows) broken up by a sprinkle of other colours.
    if ((x * 7 + y * 13) % 23 == 0) return colours[(x + y) % 12];
    // Bands are 10 rows high and 100 columns wide: pixel (150, 25) takes colour 2 + 1 = 3.
    return colours[(y / 10 + x / 100) % 12];
  };
  const std::string ppm = TempPath(".ppm"), pcx = TempPath(".pcx");
  {
    // The stream lives in a block of its own so that it is closed, and the file complete, before
    // convert reads it.
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const Rgb& c = colourAt(x, y);
        out.put(static_cast<char>(c.r)).put(static_cast<char>(c.g)).put(static_cast<char>(c.b));
      }
  }
  // Asks for an indexed picture, as the checks below expect 8 bits per pixel and one byte for each
  // pixel of a line.
  const std::string command = "convert " + ppm + " -type Palette PCX:" + pcx;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  sgraph::Screen screen = FilledScreen();
  graphon::PictureInfo info;
  ASSERT_EQ(Load(screen, pcx, 40, 25, info), LoadResult::Loaded);
  EXPECT_EQ(info.BitsPerPixel, 8);
  EXPECT_EQ(info.Width, width);
  EXPECT_EQ(info.Height, height);
  ASSERT_EQ(info.BytesPerLine, width) << "rows padded: the comparison below assumes none";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The writer is free to number its colours as it likes, so the test looks up the colour
      // behind each index instead of expecting certain indexes.
      const int index = sgraph::GetPixel(screen, 40 + x, 25 + y);
      const Rgb& c = colourAt(x, y);
      ASSERT_EQ(screen.palette[3 * index], c.r / 4) << x << "," << y;
      ASSERT_EQ(screen.palette[3 * index + 1], c.g / 4) << x << "," << y;
      ASSERT_EQ(screen.palette[3 * index + 2], c.b / 4) << x << "," << y;
    }
  }
  // One pixel to the right of the last row and one below the first column. Both lie under the
  // cleared top, so they must still show the background and not 0.
  EXPECT_EQ(sgraph::GetPixel(screen, 40 + width, 25 + height - 1), kBackground);
  EXPECT_EQ(sgraph::GetPixel(screen, 40, 25 + height), kBackground);
  std::filesystem::remove(ppm);
  std::filesystem::remove(pcx);
}

}  // namespace
