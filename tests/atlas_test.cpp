// The atlas: per-cell outcome counts, their file and table, the outcome pictures, and the
// program writing them during a batch and again from its exports and counts.
#include "dorov/study/atlas.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "dorov/display/atlas_pictures.h"
#include "dorov/display/display.h"
#include "support/experiment_scene.h"
#include "support/files.h"
#include "support/pcx_writer.h"
#include "support/run_program.h"
#include "support/scratch.h"

namespace dorov {
// How a colour shows in a failed expectation.
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}
}  // namespace dorov

namespace {

namespace fs = std::filesystem;
using dorov::AtlasCounts;
using dorov::Real;

// A row of three cells and two ethnoses.
dorov::World RowWorld() {
  dorov::World world;
  world.scenario.GridWidth = 3;
  world.scenario.GridHeight = 1;
  world.scenario.Ethnoses = {{"A"}, {"B"}};
  for (int e = 1; e <= 2; ++e) world.grids.EthnosField[e].assign(3, 0.0f);
  return world;
}

void SetCells(dorov::World& world, std::vector<Real> first, std::vector<Real> second) {
  world.grids.EthnosField[1] = std::move(first);
  world.grids.EthnosField[2] = std::move(second);
}

// Three experiments: cell 0 goes to A twice and to nobody once; cell 1 to A, B, B; cell 2
// is a tie of A and B every time (A, the lower number) or below the threshold.
AtlasCounts ThreeExperiments() {
  dorov::World world = RowWorld();
  AtlasCounts atlas = dorov::EmptyAtlas(world.scenario);
  SetCells(world, {0.5f, 0.5f, 0.3f}, {0.1f, 0.2f, 0.3f});
  dorov::AddExperimentToAtlas(atlas, world);
  SetCells(world, {0.5f, 0.1f, 0.3f}, {0.0f, 0.2f, 0.3f});
  dorov::AddExperimentToAtlas(atlas, world);
  SetCells(world, {0.01f, 0.1f, 0.005f}, {0.0f, 0.7f, std::nanf("")});
  dorov::AddExperimentToAtlas(atlas, world);
  return atlas;
}

TEST(AtlasCounts, EachExperimentCountsTheDominantEthnosOfEveryCell) {
  const AtlasCounts atlas = ThreeExperiments();
  EXPECT_EQ(atlas.experiments, 3u);
  const std::vector<std::vector<std::uint64_t>> expected = {{1, 2, 0}, {0, 1, 2}, {1, 2, 0}};
  for (std::size_t cell = 0; cell < 3; ++cell)
    for (std::uint16_t outcome = 0; outcome <= 2; ++outcome)
      EXPECT_EQ(atlas.Count(cell, outcome), expected[cell][outcome]) << cell << " " << outcome;
  EXPECT_DOUBLE_EQ(atlas.Share(1, 2), 2.0 / 3.0);

  // The most likely ethnos ignores "none", and a tie goes to the lower number.
  EXPECT_EQ(dorov::MostLikelyEthnos(atlas, 0).ethnos, 1);
  EXPECT_DOUBLE_EQ(dorov::MostLikelyEthnos(atlas, 0).share, 2.0 / 3.0);
  EXPECT_EQ(dorov::MostLikelyEthnos(atlas, 1).ethnos, 2);
  AtlasCounts tie = atlas;
  tie.counts[1 * 3 + 1] = 1;
  tie.counts[1 * 3 + 2] = 1;
  tie.counts[1 * 3 + 0] = 1;
  EXPECT_EQ(dorov::MostLikelyEthnos(tie, 1).ethnos, 1);
  const AtlasCounts empty = dorov::EmptyAtlas(RowWorld().scenario);
  EXPECT_EQ(dorov::MostLikelyEthnos(empty, 0).ethnos, 0);
  EXPECT_EQ(empty.Share(0, 1), 0.0);

  EXPECT_EQ(dorov::AtlasCsv(atlas),
            "column,row,ethnos,share\n"
            "0,0,0,0.333333\n0,0,1,0.666667\n0,0,2,0.000000\n"
            "1,0,0,0.000000\n1,0,1,0.333333\n1,0,2,0.666667\n"
            "2,0,0,0.333333\n2,0,1,0.666667\n2,0,2,0.000000\n");
}

TEST(AtlasCounts, FileReadsBackAndAddsUpAcrossShards) {
  const AtlasCounts atlas = ThreeExperiments();
  const std::string text = dorov::AtlasCountsText(atlas);
  EXPECT_EQ(text,
            "dorov atlas counts 1\ngrid 3 1\nethnoses 2\nexperiments 3\n1 2 0\n0 1 2\n1 2 0\n");
  AtlasCounts read;
  ASSERT_TRUE(dorov::ParseAtlasCounts(text, "a.txt", read).ok());
  EXPECT_EQ(read.counts, atlas.counts);
  EXPECT_EQ(read.experiments, 3u);
  EXPECT_EQ(dorov::AtlasCountsText(read), text);

  // CR LF line ends read the same.
  std::string crlf;
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  AtlasCounts fromCrlf;
  ASSERT_TRUE(dorov::ParseAtlasCounts(crlf, "b.txt", fromCrlf).ok());
  EXPECT_EQ(fromCrlf.counts, atlas.counts);

  ASSERT_TRUE(dorov::AddAtlasCounts(read, atlas).ok());
  EXPECT_EQ(dorov::AtlasCountsText(read),
            "dorov atlas counts 1\ngrid 3 1\nethnoses 2\n"
            "experiments 6\n2 4 0\n0 2 4\n2 4 0\n");

  AtlasCounts other = dorov::EmptyAtlas(RowWorld().scenario);
  other.gridWidth = 4;
  other.counts.resize(12);
  const AtlasCounts before = read;
  EXPECT_FALSE(dorov::AddAtlasCounts(read, other).ok());
  EXPECT_EQ(read.counts, before.counts);
  EXPECT_EQ(read.experiments, before.experiments);
}

TEST(AtlasCounts, DamagedFilesAreRefusedNamingTheLine) {
  const std::string head = "dorov atlas counts 1\ngrid 3 1\nethnoses 2\nexperiments 3\n";
  struct Case {
    std::string text;
    std::string where;
  };
  const std::vector<Case> cases = {
      {"", "c.txt:1:"},
      {"dorov atlas counts 2\n", "c.txt:1:"},
      {"dorov atlas counts 1\ngrid 3\n", "c.txt:2:"},
      {"dorov atlas counts 1\ngrid 0 1\n", "c.txt:2:"},
      {"dorov atlas counts 1\ngrid 700 500\n", "c.txt:2:"},
      {"dorov atlas counts 1\ngrid 3 1\nethnoses 11\n", "c.txt:3:"},
      {"dorov atlas counts 1\ngrid 3 1\nethnoses 2\nexperiments -3\n", "c.txt:4:"},
      {head + "1 2 0\n0 1 2\n", "c.txt:7:"},                // a cell missing
      {head + "1 2 0\n0 1 2\n1 2 0\n9 9 9\n", "c.txt:8:"},  // one too many
      {head + "1 2 0\n0 1 1\n1 2 0\n", "c.txt:6:"},         // does not add up
      {head + "1 2 0\n0 1 2 0\n1 2 0\n", "c.txt:6:"},       // a count too many
      {head + "1 2 0\n0 x 2\n1 2 0\n", "c.txt:6:"},
      {head + "1 2 0\n0 1  2\n1 2 0\n", "c.txt:6:"},
      {head + "1 2 0\n0 18446744073709551615 2\n1 2 0\n", "c.txt:6:"},
  };
  for (const Case& c : cases) {
    AtlasCounts atlas = ThreeExperiments();
    const auto problem = dorov::ParseAtlasCounts(c.text, "c.txt", atlas);
    ASSERT_FALSE(problem.ok()) << c.text;
    EXPECT_EQ(problem.problem().message.rfind(c.where, 0), 0u) << problem.problem().message;
    EXPECT_EQ(atlas.experiments, 3u) << "changed by: " << c.text;
  }
}

TEST(AtlasCounts, ExportedFieldsReadBackAsTheSameReals) {
  dorov::Scenario scenario;
  scenario.GridWidth = 3;
  scenario.GridHeight = 2;
  std::vector<Real> field;
  ASSERT_TRUE(
      dorov::ParseFieldCsv("0,0.0099999998,50\n1e-05,null,-0\n", "f.csv", scenario, field).ok());
  ASSERT_EQ(field.size(), 6u);
  EXPECT_EQ(field[1], 0.01f);
  EXPECT_EQ(field[2], 50.0f);
  EXPECT_EQ(field[3], 1e-05f);
  EXPECT_TRUE(std::isnan(field[4]));

  for (const std::string bad :
       {"0,0,0\n", "0,0,0\n0,0\n", "0,0,0\n0,0,x\n", "0,0,0\n0,,0\n", "0,0,0\n0,0,0\n0,0,0\n"}) {
    std::vector<Real> untouched = {7.0f};
    EXPECT_FALSE(dorov::ParseFieldCsv(bad, "f.csv", scenario, untouched).ok()) << bad;
    EXPECT_EQ(untouched, std::vector<Real>{7.0f});
  }
}

// ---- Pictures ----------------------------------------------------------------------------

dorov::Rgb PixelAt(const graphon::RgbImage& image, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 3;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

// The picture's pixel of screen pixel (x, y): the picture starts 30 pixels right and 15
// below the screen's origin, 10 pixels outside the map's corner.
constexpr int kPictureLeft = 30, kPictureTop = 15;

TEST(AtlasPictures, CellsBlendFromThePaledMapToTheEthnosColourByTheirShare) {
  // The golden scene's map: 60 x 76 cells of 5 pixels, the cube palette, a few cities.
  testsupport::GoldenScene scene = testsupport::MakeGoldenScene();
  sgraph::Screen map;
  sgraph::SetVideoMode(map, sgraph::GraphicsMode);
  sgraph::SetPalette(map, scene.info.Palette.data(), sizeof(scene.info.Palette));
  sgraph::FillBox(map, 40, 25, scene.world.scenario.MapRight, scene.world.scenario.MapBottom, 172);
  dorov::Scenario& scenario = scene.world.scenario;
  scenario.Cities = {{"Harbour", 15, 16}};
  const fonts::BitmapFont font = testsupport::ShippedFont();

  AtlasCounts atlas = dorov::EmptyAtlas(scenario);
  atlas.experiments = 4;
  const std::size_t full = 40 * 60 + 30, half = 40 * 60 + 40, none = 60 * 60 + 10;
  auto set = [&](std::size_t cell, std::vector<std::uint64_t> counts) {
    for (std::uint16_t k = 0; k < counts.size(); ++k) atlas.counts[cell * 4 + k] = counts[k];
  };
  for (std::size_t cell = 0; cell < atlas.Cells(); ++cell) set(cell, {4, 0, 0, 0});
  set(full, {0, 0, 4, 0});
  set(half, {1, 2, 0, 1});
  set(none, {0, 1, 1, 2});

  // Cell (c, r) has its top left screen pixel at (40 + 5c, 25 + 5r); look at its centre.
  auto centre = [&](const graphon::RgbImage& image, std::size_t cell) {
    const int c = static_cast<int>(cell % 60), r = static_cast<int>(cell / 60);
    return PixelAt(image, 42 + 5 * c - kPictureLeft, 27 + 5 * r - kPictureTop);
  };
  const dorov::Rgb paper = centre(dorov::DrawEthnosAtlas(map, font, scenario, atlas, 2), 0);
  EXPECT_EQ(paper.r, paper.g);  // the map at 0 % is grey
  EXPECT_EQ(paper.g, paper.b);
  const dorov::Rgb red{252, 0, 0};  // family 2 at shade 5: palette 180, cube (5, 0, 0)

  const graphon::RgbImage second = dorov::DrawEthnosAtlas(map, font, scenario, atlas, 2);
  EXPECT_EQ(centre(second, full), red);
  EXPECT_EQ(centre(second, half), paper);
  EXPECT_EQ(centre(second, none), dorov::ShareColour(paper, red, 0.25));
  const graphon::RgbImage first = dorov::DrawEthnosAtlas(map, font, scenario, atlas, 1);
  EXPECT_EQ(centre(first, half), dorov::ShareColour(paper, {0, 0, 252}, 0.5));

  // Most likely: cell `none` goes to ethnos 3 (2 of 4), cell `half` to ethnos 1 at 50 %.
  const graphon::RgbImage likely = dorov::DrawMostLikelyAtlas(map, font, scenario, atlas);
  EXPECT_EQ(centre(likely, full), red);
  EXPECT_EQ(centre(likely, half), dorov::ShareColour(paper, {0, 0, 252}, 0.5));
  EXPECT_EQ(centre(likely, none), dorov::ShareColour(paper, {0, 252, 0}, 0.5));
  EXPECT_EQ(centre(likely, 0), paper);

  // The city's marker (palette 200) covers its cell's centre; its name stands beside it.
  const dorov::Rgb marker{252, 152, 100};  // cube levels (5, 3, 2) through 6 bits
  EXPECT_EQ(centre(likely, 16 * 60 + 15), marker);
  // The legend right of the map holds text: dark pixels where the page is white.
  int dark = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = scenario.MapRight + 15 - kPictureLeft; x < likely.width; ++x)
      dark += PixelAt(likely, x, y) == dorov::Rgb{0, 0, 0};
  EXPECT_GT(dark, 50);
}

// ---- The program -------------------------------------------------------------------------

graphon::RgbImage ReadPng(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  graphon::RgbImage out;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  image.format = PNG_FORMAT_RGB;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) out = {};
  return out;
}

// A map of 100 x 60 pixels in cells of 5: a grid of 19 x 11 cells on one landscape.
// "Winner" grows everywhere and fills the grid; "Loser" dies wherever it is born. One city,
// in the corner cell (0, 0).
class AtlasProgram : public testsupport::ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    WriteSmallMaps(std::vector<std::uint8_t>(100 * 60, 30));
    testsupport::WriteAll(dir_ / "one.ter",
                          "English\r\ncomm.pcx\r\n16 40 0.0 1.0\r\nland.pcx\r\n100 60\r\nsquare\r\n"
                          "5 5\r\nQuick Method\r\n0 300 10\r\nLandscapes:\r\nPlain\r\n2 2 1.0\r\n"
                          "Ethnoses:\r\nWinner\r\n0 0 99 59 1 0 1.0\r\nLoser\r\n0 0 99 59 1 50 "
                          "-1.0\r\nCities:\r\nCorner\r\n0 0\r\n");
  }
};

constexpr int kColumns = 19, kRows = 11;

// The cells the fields of this fixture fill: all but the grid's corners, where they stay 0.
bool Interior(int column, int row) {
  return !((column == 0 || column == kColumns - 1) && (row == 0 || row == kRows - 1));
}

TEST_F(AtlasProgram, AnEthnosThatAlwaysWinsShowsAHundredPercentOnItsCells) {
  const auto run = Run({"--headless", "--seed", "5", "--experiments", "4", "--atlas", "maps",
                        "--export", "runs", "one.ter"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(
      testsupport::Entries(dir_ / "maps"),
      (std::vector<std::string>{"atlas-counts.txt", "atlas.csv", "ethnos-01.png", "ethnos-01.svg",
                                "ethnos-01@2x.png", "ethnos-02.png", "ethnos-02.svg",
                                "ethnos-02@2x.png", "most-likely.png", "most-likely.svg",
                                "most-likely@2x.png", "uncertainty.svg", "uncertainty@2x.png"}));

  // atlas.csv: Winner 1 on the filled cells, 0 in the corners; Loser 0 everywhere.
  std::string expected = "column,row,ethnos,share\n";
  for (int row = 0; row < kRows; ++row)
    for (int column = 0; column < kColumns; ++column) {
      const std::string cell = std::to_string(column) + "," + std::to_string(row) + ",";
      const bool won = Interior(column, row);
      expected += cell + "0," + (won ? "0.000000\n" : "1.000000\n");
      expected += cell + "1," + (won ? "1.000000\n" : "0.000000\n");
      expected += cell + "2,0.000000\n";
    }
  EXPECT_EQ(testsupport::ReadAll(dir_ / "maps" / "atlas.csv"), expected);

  // The pictures, read back by libpng: the filled cells in Winner's colour (family 1 at
  // shade 5: full blue) away from the city's marker and name, the corners and Loser's cells
  // paler.
  for (const std::string name : {"ethnos-01.png", "most-likely.png", "ethnos-02.png"}) {
    const graphon::RgbImage image = ReadPng(dir_ / "maps" / name);
    ASSERT_GT(image.width, 100) << name;
    const bool blue = name != "ethnos-02.png";
    for (int row = 4; row < kRows; ++row)
      for (int column = 0; column < kColumns; ++column) {
        const dorov::Rgb pixel =
            PixelAt(image, 42 + 5 * column - kPictureLeft, 27 + 5 * row - kPictureTop);
        const bool full = blue && Interior(column, row);
        EXPECT_EQ(pixel == (dorov::Rgb{0, 0, 252}), full)
            << name << " cell " << column << "," << row << " " << pixel;
        if (!full) {
          EXPECT_TRUE(pixel.r == pixel.g && pixel.g == pixel.b) << name << " " << pixel;
        }
      }
  }

  // The same atlas from the export tree, and twice the counts from two counts files.
  fs::copy_file(dir_ / "maps" / "atlas-counts.txt", dir_ / "shard.txt");
  const auto again = Run({"--atlas", "again", "--atlas-from", "runs", "one.ter"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "atlas of 4 experiments written to again\n");
  EXPECT_EQ(testsupport::ReadAll(dir_ / "again" / "atlas.csv"), expected);
  EXPECT_EQ(testsupport::ReadAll(dir_ / "again" / "atlas-counts.txt"),
            testsupport::ReadAll(dir_ / "shard.txt"));
  EXPECT_EQ(testsupport::ReadAll(dir_ / "again" / "most-likely.png"),
            testsupport::ReadAll(dir_ / "maps" / "most-likely.png"));
  const auto twice =
      Run({"--atlas=sum", "--atlas-from", "shard.txt", "--atlas-from=runs", "one.ter"});
  ASSERT_EQ(twice.status, 0) << twice.err;
  const std::string counts = testsupport::ReadAll(dir_ / "sum" / "atlas-counts.txt");
  EXPECT_EQ(counts.rfind(
                "dorov atlas counts 1\ngrid 19 11\nethnoses 2\nexperiments 8\n8 0 0\n0 8 0\n", 0),
            0u)
      << counts;
  EXPECT_EQ(testsupport::ReadAll(dir_ / "sum" / "atlas.csv"), expected);
}

TEST_F(AtlasProgram, InputsThatDoNotFitAreRefusedAndNothingIsWritten) {
  testsupport::WriteAll(dir_ / "small.txt",
                        "dorov atlas counts 1\ngrid 1 1\nethnoses 2\nexperiments 1\n1 0 0\n");
  testsupport::WriteAll(dir_ / "damaged.txt", "dorov atlas counts 1\ngrid 19 11\n");
  fs::create_directories(dir_ / "empty");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--atlas", "out", "--atlas-from", "small.txt", "one.ter"},
       1,
       "dorov: small.txt: the counts are for a grid of 1 x 1 cells"},
      {{"--atlas", "out", "--atlas-from", "damaged.txt", "one.ter"}, 1, "dorov: damaged.txt:3:"},
      {{"--atlas", "out", "--atlas-from", "empty", "one.ter"},
       1,
       "dorov: empty: holds no experiment-KKKK directory"},
      {{"--atlas", "out", "--atlas-from", "missing.txt", "one.ter"},
       1,
       "Open : missing.txt. Dos Error Code 2"},
      {{"--atlas-from", "small.txt", "one.ter"}, 2, "dorov: --atlas-from needs --atlas DIR"},
  };
  for (const Case& c : cases) {
    const auto run = Run(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments[3];
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "out")) << c.arguments[3];
  }
}

// A georeference beside the scenario that is damaged or of another grid is found before any
// experiment runs: no table, no atlas.
TEST_F(AtlasProgram, AGeoreferenceThatCannotServeStopsTheBatchBeforeItStarts) {
  std::string counts = "dorov atlas counts 1\ngrid 19 11\nethnoses 2\nexperiments 1\n";
  for (int cell = 0; cell < kColumns * kRows; ++cell) counts += "0 1 0\n";
  testsupport::WriteAll(dir_ / "counts.txt", counts);
  for (const char* sidecar : {"{\"format\": \"dorov-georeference\", \"version\": 1}", "not JSON"}) {
    testsupport::WriteAll(dir_ / "one.geo.json", sidecar);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--headless", "--seed", "1", "--experiments", "2", "--atlas",
                                   "out", "one.ter", "OUT"},
          std::vector<std::string>{"--atlas", "out", "--atlas-from", "counts.txt", "one.ter"}}) {
      const auto run = Run(arguments);
      EXPECT_EQ(run.status, 1) << sidecar;
      EXPECT_EQ(run.err.rfind("dorov: the georeference one.geo.json cannot be read: ", 0), 0u)
          << run.err;
      EXPECT_FALSE(fs::exists(dir_ / "out"));
      EXPECT_FALSE(fs::exists(dir_ / "OUT"));
    }
  }
}

}  // namespace
