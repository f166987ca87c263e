/*
 * Writes rectangles of an indexed 640 x 480 screen as 8-bit BMP files through
 * graphon::SaveScreenBmp and checks the result byte by byte. Tests that look at pixels draw a
 * known pattern, save part of it into a fresh scratch directory, then read the file back and
 * compare headers, colour table and rows with the screen and palette in memory. Others cover
 * replacement of an old file, a path that cannot be created and refused rectangles. The last one
 * hands the file to an external decoder, so a misreading of the format shared by writer and tests
 * would still show.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "graphon/graphon.h"

namespace {

namespace fs = std::filesystem;

// Owns one scratch directory for the length of a test. The destructor removes it with its contents
// even when an ASSERT returns early from the test body.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::path(::testing::TempDir()) / "bmp_test.XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer, and `pattern` holds the real name only after the call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() { fs::remove_all(path); }
};

// A file that cannot be opened yields an empty vector, so callers assert the size before they
// index into the bytes.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian: the bytes 96 CB 03 00 give 248726. The top byte is widened to unsigned first,
// because shifting it as an int could reach the sign bit. There is no bounds check on `at`.
std::uint32_t Dword(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t Word(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

sgraph::Screen PatternScreen() {
  sgraph::Screen screen;
  sgraph::SetVideoMode(screen, sgraph::GraphicsMode);
  // Values run from 1 to 251 and are never 0, so a zero in a saved file can only be padding or a
  // pixel from outside the screen. Neighbours differ by 7 across and 13 down (modulo 251), which
  // exposes shifted or swapped rows.
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) sgraph::PutPixel(screen, x, y, (x * 7 + y * 13) % 251 + 1);
  return screen;
}

// Components stay in the palette's 0 to 63 range; entry 100 is (36, 25, 27). The fourth byte is
// deliberately not zero, as it must not leak into the file.
graphon::PictureInfo RampPalette() {
  graphon::PictureInfo info;
  for (int i = 0; i < 256; ++i) {
    info.Palette[i] = {static_cast<std::uint8_t>(i % 64), static_cast<std::uint8_t>((i / 4) % 64),
                       static_cast<std::uint8_t>((255 - i) % 64), 0xAB};
  }
  return info;
}

TEST(ScreenBmp, HeadersAndSizes) {
  struct Case {
    int x1, y1, x2, y2;
    std::uint32_t width, height, stride, fileSize;
  };
  // Corners are inclusive and each row is padded to a multiple of 4 bytes. For x 10 to 14 and y 20
  // to 21 the width is 5, the stride 8, and the file 1078 + 8 * 2 = 1094 bytes.
  const Case cases[] = {
      {3, 4, 3, 4, 1, 1, 4, 1082},
      {0, 0, 3, 1, 4, 2, 4, 1086},
      {10, 20, 14, 21, 5, 2, 8, 1094},
      {38, 22, 602, 457, 565, 436, 568, 248726},  // a 560 x 430 map with its frame
  };
  TempDir dir;
  const sgraph::Screen screen = PatternScreen();
  const graphon::PictureInfo info = RampPalette();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const fs::path file = dir.path / "shot.bmp";
    ASSERT_TRUE(graphon::SaveScreenBmp(screen, c.x1, c.y1, c.x2, c.y2, file.string(), info));
    const std::vector<std::uint8_t> b = ReadBytes(file);
    ASSERT_EQ(b.size(), c.fileSize);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(Dword(b, 2), c.fileSize);
    EXPECT_EQ(Dword(b, 6), 0u);
    // Pixels start after 14 bytes of file header, 40 of info header and 256 colour entries of 4
    // bytes: 1078.
    EXPECT_EQ(Dword(b, 10), 1078u);
    EXPECT_EQ(Dword(b, 14), 40u);
    EXPECT_EQ(Dword(b, 18), c.width);
    EXPECT_EQ(Dword(b, 22), c.height);
    EXPECT_EQ(Word(b, 26), 1);
    EXPECT_EQ(Word(b, 28), 8);
    EXPECT_EQ(Dword(b, 30), 0u);
    EXPECT_EQ(Dword(b, 34), c.stride * c.height);
    EXPECT_EQ(Dword(b, 38), 3780u);
    EXPECT_EQ(Dword(b, 42), 3780u);
    EXPECT_EQ(Dword(b, 46), 0u);
    EXPECT_EQ(Dword(b, 50), 0u);
    // Rows run bottom-up: the first stored byte is (x1, y2), the last stored row is y1.
    for (std::uint32_t row = 0; row < c.height; ++row) {
      const int y = c.y2 - static_cast<int>(row);
      const std::size_t start = 1078 + row * c.stride;
      for (std::uint32_t i = 0; i < c.width; ++i)
        ASSERT_EQ(b[start + i], sgraph::GetPixel(screen, c.x1 + static_cast<int>(i), y))
            << "row " << row << " byte " << i;
      for (std::uint32_t i = c.width; i < c.stride; ++i) ASSERT_EQ(b[start + i], 0) << "padding";
    }
  }
}

TEST(ScreenBmp, ColourTableIsThePaletteWidenedToEightBits) {
  graphon::PictureInfo info;
  info.Palette[0] = {0, 0, 0, 0xFF};  // black stays four zero bytes despite the spare byte
  info.Palette[1] = {63, 32, 0, 0};   // a picture colour (255, 128, 3)
  info.Palette[255] = {1, 2, 3, 0x55};
  TempDir dir;
  const fs::path file = dir.path / "pal.bmp";
  ASSERT_TRUE(graphon::SaveScreenBmp(PatternScreen(), 0, 0, 0, 0, file.string(), info));
  const std::vector<std::uint8_t> b = ReadBytes(file);
  ASSERT_EQ(b.size(), 1082u);
  // Entry i sits at 54 + 4 * i and is stored blue, green, red, zero. Each component is multiplied
  // by 4, so 63 becomes 252 and not 255.
  const std::vector<std::uint8_t> entry0(b.begin() + 54, b.begin() + 58);
  const std::vector<std::uint8_t> entry1(b.begin() + 58, b.begin() + 62);
  const std::vector<std::uint8_t> entry255(b.begin() + 54 + 1020, b.begin() + 54 + 1024);
  EXPECT_EQ(entry0, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(entry1, (std::vector<std::uint8_t>{0, 128, 252, 0}));
  EXPECT_EQ(entry255, (std::vector<std::uint8_t>{12, 8, 4, 0}));
}

TEST(ScreenBmp, PixelsOutsideTheScreenAreColourZero) {
  TempDir dir;
  const fs::path file = dir.path / "edge.bmp";
  const sgraph::Screen screen = PatternScreen();
  // Columns 640 and 641 and row 480 lie past the screen's last pixel (639, 479). The width of 4
  // needs no padding, so each zero expected below comes from an outside pixel.
  ASSERT_TRUE(graphon::SaveScreenBmp(screen, 638, 478, 641, 480, file.string(), RampPalette()));
  const std::vector<std::uint8_t> b = ReadBytes(file);
  ASSERT_EQ(b.size(), 1078u + 4 * 3);
  const std::vector<std::uint8_t> pixels(b.begin() + 1078, b.end());
  const auto p = [&](int x, int y) {
    return static_cast<std::uint8_t>(sgraph::GetPixel(screen, x, y));
  };
  const std::vector<std::uint8_t> expected = {0,           0,           0, 0,  // row 480
                                              p(638, 479), p(639, 479), 0, 0,
                                              p(638, 478), p(639, 478), 0, 0};
  EXPECT_EQ(pixels, expected);
  // Guards the comparison above: if the pattern were 0 here, inside and outside pixels would look
  // alike.
  EXPECT_NE(p(638, 479), 0);
}

TEST(ScreenBmp, ReplacesAnExistingFileAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path file = dir.path / "pic1.bmp";
  // The old file is longer than the new one, so leftover bytes would show in the size: 1078 + 2
  // rows of 4 is 1086.
  std::ofstream(file, std::ios::binary) << std::string(5000, 'x');
  ASSERT_TRUE(graphon::SaveScreenBmp(PatternScreen(), 0, 0, 1, 1, file.string(), RampPalette()));
  EXPECT_EQ(fs::file_size(file), 1078u + 8);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(ScreenBmp, UncreatableFileIsAFileServiceFailure) {
  TempDir dir;
  const std::string name = (dir.path / "missing" / "pic1.bmp").string();
  const base::Status saved =
      graphon::SaveScreenBmp(PatternScreen(), 0, 0, 1, 1, name, RampPalette());
  // Must be an ASSERT, since problem() is only meaningful once the save has failed.
  ASSERT_FALSE(saved) << "no failure reported";
  EXPECT_EQ(saved.problem().status, 1);
  EXPECT_EQ(saved.problem().message.rfind("Create : " + name + ". Dos Error Code 2", 0), 0u)
      << saved.problem().message;
  // Also shows that the save did not create the absent parent directory.
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(ScreenBmp, RectanglesTheFormatCannotHoldAreRefused) {
  TempDir dir;
  const std::string name = (dir.path / "big.bmp").string();
  const sgraph::Screen screen = PatternScreen();
  const graphon::PictureInfo info = RampPalette();
  // 65536 x 65536 pixels take 2^32 bytes, one more than a 32-bit size field can hold. The next two
  // rectangles have a width of 0 and a negative left edge; running past the right or bottom edge
  // is allowed, as tested above.
  EXPECT_FALSE(graphon::SaveScreenBmp(screen, 0, 0, 65535, 65535, name, info));
  EXPECT_FALSE(graphon::SaveScreenBmp(screen, 5, 0, 4, 0, name, info));
  EXPECT_FALSE(graphon::SaveScreenBmp(screen, -1, 0, 4, 0, name, info));
  EXPECT_FALSE(fs::exists(name));
}

// Returns what the command prints to standard output, and an empty string if the pipe cannot be
// opened. The exit status is dropped, so callers must judge success from the text.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  ::pclose(pipe);
  return output;
}

// ImageMagick decodes the file on its own and must see the same pixels in the same colours.
TEST(ScreenBmp, ImageMagickReadsTheSamePicture) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  TempDir dir;
  const fs::path file = dir.path / "shot.bmp";
  const sgraph::Screen screen = PatternScreen();
  const graphon::PictureInfo info = RampPalette();
  const int x1 = 100, y1 = 200, x2 = 136, y2 = 222;  // 37 x 23: rows need padding
  ASSERT_TRUE(graphon::SaveScreenBmp(screen, x1, y1, x2, y2, file.string(), info));
  // Standard error is merged in, so a decoder's complaint reaches the parser below and fails there
  // with its text shown.
  std::istringstream text(RunCommand("convert '" + file.string() + "' -depth 8 txt:- 2>&1"));
  std::string line;
  int seen = 0;
  while (std::getline(text, line)) {
    if (line.empty() || line[0] == '#') continue;
    int x = -1, y = -1, r = -1, g = -1, b = -1;
    // Each pixel line starts like "3,2: (r,g,b", with coordinates relative to the saved rectangle
    // and row 0 at the top, hence the offsets x1 and y1 below.
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d: (%d,%d,%d", &x, &y, &r, &g, &b), 5) << line;
    const auto index = sgraph::GetPixel(screen, x1 + x, y1 + y);
    const sgraph::PaletteEntry& entry = info.Palette[index];
    ASSERT_EQ(r, entry.red * 4) << line;
    ASSERT_EQ(g, entry.green * 4) << line;
    ASSERT_EQ(b, entry.blue * 4) << line;
    ++seen;
  }
  // Without this count, empty output would skip the loop and pass.
  EXPECT_EQ(seen, 37 * 23);
}

}  // namespace
