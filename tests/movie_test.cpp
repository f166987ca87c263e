// The movie: the GIF encoder's frames read back by giflib, and the program's --movie read by
// ImageMagick, whose last frame is the screen the experiment ended with.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "graphon/graphon.h"
#include "support/files.h"
#include "support/pcx_writer.h"
#include "support/run_program.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
constexpr int kWidth = 640, kHeight = 480;
using Frame = std::vector<std::uint8_t>;

struct Reader {
  const std::vector<std::uint8_t>* bytes;
  std::size_t at = 0;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  const std::size_t left = reader->bytes->size() - reader->at;
  const std::size_t count = std::min<std::size_t>(left, static_cast<std::size_t>(length));
  std::copy_n(reader->bytes->data() + reader->at, count, out);
  reader->at += count;
  return static_cast<int>(count);
}

struct DecodedMovie {
  std::vector<Frame> frames;  // each as the viewer shows it, transparency applied
  std::vector<int> delays;
  std::vector<std::array<int, 4>> rectangles;  // left, top, width, height
  std::vector<int> transparent;                // index, or NO_TRANSPARENT_COLOR
  std::array<std::uint8_t, 768> palette{};
  bool loops = false;
};

DecodedMovie Decode(const std::vector<std::uint8_t>& bytes) {
  DecodedMovie movie;
  Reader reader{&bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
  if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
    ADD_FAILURE() << "giflib could not read the movie: " << GifErrorString(error);
    if (gif != nullptr) DGifCloseFile(gif, &error);
    return movie;
  }
  EXPECT_EQ(gif->SWidth, kWidth);
  EXPECT_EQ(gif->SHeight, kHeight);
  for (int i = 0; i < 256 && gif->SColorMap != nullptr; ++i) {
    movie.palette[3 * i] = gif->SColorMap->Colors[i].Red;
    movie.palette[3 * i + 1] = gif->SColorMap->Colors[i].Green;
    movie.palette[3 * i + 2] = gif->SColorMap->Colors[i].Blue;
  }
  Frame shown(kWidth * kHeight, 0);
  for (int k = 0; k < gif->ImageCount; ++k) {
    const SavedImage& image = gif->SavedImages[k];
    for (int e = 0; e < image.ExtensionBlockCount; ++e) {
      const ExtensionBlock& block = image.ExtensionBlocks[e];
      if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
          std::string(reinterpret_cast<const char*>(block.Bytes), 11) == "NETSCAPE2.0")
        movie.loops = true;
    }
    GraphicsControlBlock control{};
    DGifSavedExtensionToGCB(gif, k, &control);
    const GifImageDesc& d = image.ImageDesc;
    movie.rectangles.push_back({d.Left, d.Top, d.Width, d.Height});
    movie.delays.push_back(control.DelayTime);
    movie.transparent.push_back(control.TransparentColor);
    EXPECT_EQ(control.DisposalMode, DISPOSE_DO_NOT);
    for (int y = 0; y < d.Height; ++y)
      for (int x = 0; x < d.Width; ++x) {
        const GifByteType value = image.RasterBits[y * d.Width + x];
        if (value != control.TransparentColor)
          shown[static_cast<std::size_t>(d.Top + y) * kWidth + d.Left + x] = value;
      }
    movie.frames.push_back(shown);
  }
  DGifCloseFile(gif, &error);
  return movie;
}

TEST(GifMovie, FramesReadBackAsTheScreensThatWereGiven) {
  std::array<std::uint8_t, 768> palette{};
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<std::uint8_t>((i * 7) % 64);

  std::vector<Frame> frames;
  Frame first(kWidth * kHeight);
  for (int i = 0; i < kWidth * kHeight; ++i) first[i] = static_cast<std::uint8_t>(i / 97 % 256);
  frames.push_back(first);
  Frame second = first;  // a small change, one of its pixels in the colour it had before
  for (int y = 100; y < 120; ++y)
    for (int x = 300; x < 310; ++x) second[y * kWidth + x] = static_cast<std::uint8_t>(x + y);
  second[105 * kWidth + 303] = first[105 * kWidth + 303];
  frames.push_back(second);
  frames.push_back(second);  // nothing changed
  Frame third = second;      // every colour among the changed pixels: nothing can be spared
  for (int i = 0; i < 256; ++i) {
    third[200 * kWidth + 100 + i] = static_cast<std::uint8_t>(i);
    third[201 * kWidth + 100 + i] = static_cast<std::uint8_t>(i + 128);
  }
  third[479 * kWidth + 639] = 3;
  frames.push_back(third);

  graphon::GifMovie movie;
  graphon::StartGifMovie(movie, palette, 10, 300);
  for (const Frame& frame : frames) graphon::AddGifFrame(movie, frame);
  EXPECT_EQ(movie.frames, 4);
  const std::vector<std::uint8_t> bytes = graphon::FinishGifMovie(movie);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(movie.encoder, nullptr);

  const DecodedMovie decoded = Decode(bytes);
  ASSERT_EQ(decoded.frames.size(), frames.size());
  for (std::size_t k = 0; k < frames.size(); ++k)
    EXPECT_TRUE(decoded.frames[k] == frames[k]) << "frame " << k;
  // 6-bit components scaled as the screenshots scale them.
  for (int i = 0; i < 768; ++i) EXPECT_EQ(decoded.palette[i], palette[i] * 4) << i;
  EXPECT_TRUE(decoded.loops);
  EXPECT_EQ(decoded.delays, (std::vector<int>{10, 10, 10, 300}));
  // The unchanged pixels of a frame take a colour no changed pixel uses; the first frame
  // and one whose changes use every colour have none.
  ASSERT_EQ(decoded.transparent.size(), 4u);
  EXPECT_EQ(decoded.transparent[0], NO_TRANSPARENT_COLOR);
  EXPECT_NE(decoded.transparent[1], NO_TRANSPARENT_COLOR);
  EXPECT_NE(decoded.transparent[2], NO_TRANSPARENT_COLOR);
  EXPECT_EQ(decoded.transparent[3], NO_TRANSPARENT_COLOR);
  using Rectangle = std::array<int, 4>;
  EXPECT_EQ(decoded.rectangles,
            (std::vector<Rectangle>{
                {0, 0, kWidth, kHeight}, {300, 100, 10, 20}, {0, 0, 1, 1}, {100, 200, 540, 280}}));

  // A movie without frames gives no file.
  graphon::StartGifMovie(movie, palette, 10, 300);
  EXPECT_TRUE(graphon::FinishGifMovie(movie).empty());
}

// ImageMagick's word on a GIF: one line per frame with the page size.
std::string Identify(const fs::path& gif) {
  const fs::path out = gif.string() + ".identify";
  const std::string command =
      "identify -format '%W x %H\\n' '" + gif.string() + "' > '" + out.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::string text = testsupport::ReadAll(out);
  fs::remove(out);
  return status == 0 ? text : "identify failed: " + text;
}

std::string Repeated(const std::string& line, int times) {
  std::string text;
  for (int k = 0; k < times; ++k) text += line;
  return text;
}

class MovieProgram : public testsupport::ScratchDirectoryTest {
 protected:
  // 100 x 60 pixels, two landscapes, two ethnoses born at random in their halves; years 0
  // to 299 redrawn every 10 years: the field map at the start and after the steps to 10,
  // 20, ..., 300.
  void WriteTwoPeoples() {
    std::vector<std::uint8_t> land(100 * 60);
    for (int i = 0; i < 100 * 60; ++i) land[i] = i % 100 < 50 ? 30 : 100;
    WriteSmallMaps(land);
    testsupport::WriteAll(dir_ / "m.ter",
                          "English\r\ncomm.pcx\r\n16 40 0.0 1.0\r\nland.pcx\r\n100 60\r\nsquare\r\n"
                          "5 5\r\nQuick Method\r\n0 299 10\r\nLandscapes:\r\nPlain\r\n2 2 1.0\r\n"
                          "Hills\r\n80 2 1.0\r\nEthnoses:\r\nWest\r\n0 0 49 59 1 0 1.0 -0.5\r\n"
                          "East\r\n50 0 99 59 2 100 -0.5 1.0\r\nCities:\r\nMid\r\n9 5\r\n");
  }
};

TEST_F(MovieProgram, OneFramePerFieldMapOfTheFirstExperimentEndingOnItsLastScreen) {
  WriteTwoPeoples();
  const auto run = Run({"--headless", "--seed", "3", "--experiments", "2", "--movie", "m.gif",
                        "--snapshot", "end%d.bmp", "m.ter"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Identify(dir_ / "m.gif"), Repeated("640 x 480\n", 31));

  // The last frame, as ImageMagick puts the frames together, is the first experiment's
  // final screen, pixel for pixel in the same colours as its snapshot.
  const std::string convert = "cd '" + dir_.string() +
                              "' && convert m.gif -coalesce frame-%02d.png && compare -metric AE "
                              "frame-30.png end1.bmp null: 2> differ.txt";
  EXPECT_EQ(std::system(convert.c_str()), 0) << testsupport::ReadAll(dir_ / "differ.txt");
  EXPECT_EQ(testsupport::ReadAll(dir_ / "differ.txt"), "0");
  EXPECT_TRUE(fs::exists(dir_ / "end2.bmp"));
}

TEST_F(MovieProgram, TwoThousandYearsOfTheDefaultScenarioStayUnderFiveMegabytes) {
  for (const char* name : {"euro.ter", "eurocom.pcx", "euroland.pcx", "sserif10.fnt"})
    fs::copy_file(fs::path(DOROV_SOURCE_DIR) / "data" / name, dir_ / name);
  const auto run = Run({"--headless", "--seed", "1", "--experiments", "1", "--set",
                        "years.end=2000", "--movie", "euro.gif", "euro.ter"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Years 0 to 2,000 redrawn every 10 years: the start and 200 redraws.
  EXPECT_EQ(Identify(dir_ / "euro.gif"), Repeated("640 x 480\n", 201));
  EXPECT_LT(fs::file_size(dir_ / "euro.gif"), 5'000'000u);
}

TEST_F(MovieProgram, AParallelBatchFilmsAndMapsAsOneAtATimeDoes) {
  WriteTwoPeoples();
  for (const std::string jobs : {"1", "3"}) {
    const auto run =
        Run({"--headless", "--seed", "8", "--experiments", "5", "--jobs", jobs, "--movie",
             "j" + jobs + ".gif", "--atlas", "j" + jobs, "m.ter", "j" + jobs + ".out"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const std::string movie = testsupport::ReadAll(dir_ / "j1.gif");
  EXPECT_TRUE(movie == testsupport::ReadAll(dir_ / "j3.gif"));
  // Nothing else shows the screen of this run; the movie does, so the experiment draws.
  const DecodedMovie decoded = Decode(std::vector<std::uint8_t>(movie.begin(), movie.end()));
  ASSERT_EQ(decoded.frames.size(), 31u);
  EXPECT_FALSE(decoded.frames.front() == decoded.frames.back());
  const std::vector<std::string> maps = testsupport::Entries(dir_ / "j1");
  // Counts, csv, and the SVG and PNGs of two ethnoses, the most likely and the uncertainty.
  EXPECT_EQ(maps.size(), 13u);
  EXPECT_EQ(testsupport::Entries(dir_ / "j3"), maps);
  for (const std::string& name : maps)
    EXPECT_TRUE(testsupport::ReadAll(dir_ / "j1" / name) ==
                testsupport::ReadAll(dir_ / "j3" / name))
        << name;
  EXPECT_NE(testsupport::ReadAll(dir_ / "j3" / "atlas-counts.txt").find("\nexperiments 5\n"),
            std::string::npos);
}

}  // namespace
