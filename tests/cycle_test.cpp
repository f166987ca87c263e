// The cycle's work between experiments: the picture loaded again and the screen writes of an
// experiment run on another thread.
#include "dorov/program/cycle.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dorov/program/batch.h"
#include "dorov/program/startup.h"
#include "sgraph/sgraph.h"
#include "support/pcx_writer.h"

namespace {

namespace fs = std::filesystem;

class Cycle : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "cycle_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { fs::remove_all(directory_); }
  fs::path directory_;
};

// The landscape picture loaded again between experiments is written again from what its
// first load wrote: the same surface, palette, bank cache and picture record as a load that
// decodes, whatever the screen held before, and a decoding again once the file changed.
TEST_F(Cycle, APictureLoadedAgainLeavesWhatADecodingLeaves) {
  std::mt19937 random(3);
  std::vector<std::uint8_t> pixels(120 * 70);
  for (std::uint8_t& pixel : pixels) pixel = static_cast<std::uint8_t>(random() % 216);
  const std::string picture = (directory_ / "land.pcx").string();
  testsupport::WritePcx(picture, pixels, 120, 70, testsupport::CubePalette());
  dorov::Session session;
  sgraph::SetVideoMode(session.screen, sgraph::GraphicsMode);
  session.world.scenario.FileName = (directory_ / "x.ter").string();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    if (round == 3) {  // another picture under the same name
      pixels[5] = static_cast<std::uint8_t>(pixels[5] + 1);
      testsupport::WritePcx(picture, pixels, 120, 70, testsupport::CubePalette());
    }
    for (std::uint8_t& byte : session.screen.memory) byte = static_cast<std::uint8_t>(random());
    for (std::uint8_t& byte : session.screen.palette)
      byte = static_cast<std::uint8_t>(random() % 64);
    sgraph::Screen decoded = session.screen;
    graphon::PictureInfo info;
    std::string reason, reloadReason;
    const auto direct = graphon::LoadMapPicture(decoded, picture, dorov::MapOriginX,
                                                dorov::MapOriginY, info, reason);
    const auto again = dorov::ReloadMapPicture(session, picture, reloadReason);
    ASSERT_TRUE(direct.ok() && again.ok());
    EXPECT_EQ(*again, *direct);
    EXPECT_TRUE(session.screen.memory == decoded.memory);
    EXPECT_TRUE(session.screen.palette == decoded.palette);
    EXPECT_TRUE(session.screen.bankCache == decoded.bankCache);
    EXPECT_EQ(std::memcmp(&session.picture, &info, sizeof info), 0);
  }
}

// The pixels an experiment drew on its own screen, found against the probe, land on another
// screen and nothing else changes there, a pixel drawn with the value it had included; any
// flag other than 0 counts as written, also in the bytes after the last whole eight.
TEST(ScreenWrites, WhatAnExperimentDrewLandsOnAnotherScreenAlone) {
  std::mt19937 random(5);
  sgraph::Screen drawn, probe, other;
  sgraph::SetVideoMode(drawn, sgraph::GraphicsMode);
  for (std::uint8_t& pixel : drawn.memory) pixel = static_cast<std::uint8_t>(random());
  other = drawn;
  for (std::uint8_t& pixel : other.memory) pixel = static_cast<std::uint8_t>(random());
  dorov::StartProbe(drawn, probe);
  const std::uint8_t kept = drawn.memory[101 * 640 + 7];
  for (sgraph::Screen* screen : {&drawn, &probe}) {
    sgraph::FillBox(*screen, 3, 5, 40, 9, 17);
    sgraph::PutPixel(*screen, 639, 479, 250);
    sgraph::PutPixel(*screen, 7, 101, kept);  // the value it had
  }
  const sgraph::Screen before = other;
  dorov::ApplyWrites(dorov::WritesSinceProbe(drawn, probe), other);
  int changed = 0;
  for (std::size_t k = 0; k < other.memory.size(); ++k) {
    const int x = static_cast<int>(k % 640), y = static_cast<int>(k / 640);
    const bool inked = (x >= 3 && x <= 40 && y >= 5 && y <= 9) || k == other.memory.size() - 1 ||
                       (x == 7 && y == 101);
    ASSERT_EQ(other.memory[k], inked ? drawn.memory[k] : before.memory[k]) << x << ", " << y;
    changed += inked ? 1 : 0;
  }
  EXPECT_EQ(changed, 38 * 5 + 2);

  dorov::ScreenWrites writes;
  writes.written = {0, 1, 2, 255, 0, 0, 1, 0, 128, 0, 3, 0, 1};
  writes.pixels.assign(13, 9);
  sgraph::Screen small;
  small.memory.assign(13, 4);
  dorov::ApplyWrites(writes, small);
  EXPECT_EQ(small.memory, (std::vector<std::uint8_t>{4, 9, 9, 9, 4, 4, 9, 4, 9, 4, 9, 4, 9}));
}

}  // namespace
