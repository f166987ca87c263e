// The outcome maps: colours every reader tells apart, labels that never overlap, the
// uncertainty of a cell, and what the SVG shows.
#include "dorov/display/outcome_maps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dorov/display/outcome_palette.h"
#include "dorov/model/scenario.h"
#include "fonts/fonts.h"

namespace {

using dorov::DeltaE2000;
using dorov::Rgb;
using dorov::RgbToLab;

// Sharma, Wu and Dalal's published test pairs of CIEDE2000, with their differences.
TEST(ColourScience, DeltaE2000MatchesThePublishedPairs) {
  // The three numbers of a colour are L, a and b, in that order.
  struct Pair {
    dorov::Lab first, second;
    double expected;
  };
  const Pair pairs[] = {
      {{50.0, 2.6772, -79.7751}, {50.0, 0.0, -82.7485}, 2.0425},
      {{50.0, -1.3802, -84.2814}, {50.0, 0.0, -82.7485}, 1.0000},
      {{50.0, 2.5, 0.0}, {73.0, 25.0, -18.0}, 27.1492},
      {{50.0, 2.5, 0.0}, {50.0, 3.2592, 0.3350}, 1.0000},
      {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
      {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
      {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
      {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
  };
  for (const Pair& pair : pairs) {
    // The tolerance matches the four decimals to which the expected differences are given.
    EXPECT_NEAR(DeltaE2000(pair.first, pair.second), pair.expected, 1e-4);
    // The difference must not depend on the order of the colours: ClosestPair below visits each
    // pair in one order only.
    EXPECT_NEAR(DeltaE2000(pair.second, pair.first), pair.expected, 1e-4);
  }
}

TEST(ColourScience, DeuteranopiaMergesRedAndGreenButKeepsBlueAndYellow) {
  // Pure red and green ramps were what two pairs of the old atlas lost.
  const auto seen = [](Rgb a, Rgb b) {
    // Both colours pass through the simulation before they are converted to Lab, so the result is
    // the difference a deuteranope is left with.
    return DeltaE2000(RgbToLab(dorov::SimulateDeuteranopia(a)),
                      RgbToLab(dorov::SimulateDeuteranopia(b)));
  };
  // Shows that the two colours are far apart to begin with, so the small difference on the next
  // line is the work of the simulation and not of a poor choice of pair.
  EXPECT_GT(DeltaE2000(RgbToLab({200, 60, 40}), RgbToLab({90, 140, 40})), 40);
  EXPECT_LT(seen({200, 60, 40}, {90, 140, 40}), 10);
  EXPECT_GT(seen({0, 90, 200}, {240, 220, 60}), 50);
  EXPECT_EQ(dorov::SimulateDeuteranopia({255, 255, 255}), (Rgb{255, 255, 255}));
}

// The smallest CIEDE2000 difference between two of `count` colours as `see` shows them.
template <typename See>
double ClosestPair(std::size_t count, See see) {
  // Larger than any colour difference, so the first pair replaces it. With a count below 2 there
  // is no pair and this value is returned.
  double closest = 1e9;
  const auto& palette = dorov::EthnosPalette();
  // Compares the first `count` colours of the palette, which must hold at least that many: 6 gives
  // 15 pairs and 10 gives 45. The inner loop starts after `a` because a colour differs from itself
  // by 0.
  for (std::size_t a = 0; a < count; ++a)
    for (std::size_t b = a + 1; b < count; ++b)
      closest = std::min(closest, DeltaE2000(RgbToLab(see(palette[a])), RgbToLab(see(palette[b]))));
  return closest;
}

// Measured: all ten at least 13.5 apart under deuteranopia, the first six at least 21.1.
TEST(EthnosPalette, EveryPairStaysApartUnderDeuteranopia) {
  const auto deuteranope = [](Rgb c) { return dorov::SimulateDeuteranopia(c); };
  const auto normal = [](Rgb c) { return c; };
  // The limits lie a little under the measured distances, so rounding does not trip them but a
  // badly chosen new colour does. The order of the palette matters too: moving a later colour
  // among the first six can break the stricter limit of 20.
  EXPECT_GE(ClosestPair(10, deuteranope), 13.0);
  EXPECT_GE(ClosestPair(6, deuteranope), 20.0);
  EXPECT_GE(ClosestPair(10, normal), 13.0);
  // Nor may an ethnos pass for the grey of the paled map or for "none".
  for (const Rgb colour : dorov::EthnosPalette())
    for (const int grey : {200, 214, 228, 236, 252}) {
      // The casts are needed because braces do not allow an int variable to be narrowed to a byte.
      const Rgb paper{static_cast<std::uint8_t>(grey), static_cast<std::uint8_t>(grey),
                      static_cast<std::uint8_t>(grey)};
      EXPECT_GE(DeltaE2000(RgbToLab(dorov::SimulateDeuteranopia(colour)), RgbToLab(paper)), 13.0);
    }
}

TEST(Ramps, RunFromEndToEndAndClampOutsideTheirRange) {
  // The ends are compared exactly, so the ramp must reach its first and last colour without a
  // rounding error.
  EXPECT_EQ(dorov::ShareRampColour(0), (Rgb{68, 1, 84}));
  EXPECT_EQ(dorov::ShareRampColour(1), (Rgb{253, 231, 37}));
  EXPECT_EQ(dorov::ShareRampColour(-3), dorov::ShareRampColour(0));
  // A NaN fails every comparison and can slip through a clamp made of them, so it has its own
  // check: it must give the colour of share 0.
  EXPECT_EQ(dorov::ShareRampColour(std::nan("")), dorov::ShareRampColour(0));
  // Lightness rises steadily along the share ramp: it reads in grey print too.
  double last = -1;
  // Samples the ramp in 21 steps of 0.05. As lightness is never negative, the start value of -1
  // lets the first sample pass.
  for (int k = 0; k <= 20; ++k) {
    const double lightness = RgbToLab(dorov::ShareRampColour(k / 20.0)).L;
    EXPECT_GT(lightness, last);
    last = lightness;
  }
}

// Builds an atlas one row high from a flat list with ethnoses + 1 counts per cell, the first of
// them for "none". The width follows from the length: 9 counts for 2 ethnoses make 9 / 3 = 3
// cells. The list must be a whole number of cells, as the division drops a remainder.
dorov::AtlasCounts Atlas(std::vector<std::uint64_t> counts, std::uint16_t ethnoses,
                         std::uint64_t experiments) {
  dorov::AtlasCounts atlas;
  atlas.gridWidth = static_cast<std::uint16_t>(counts.size() / (ethnoses + 1u));
  atlas.gridHeight = 1;
  atlas.ethnoses = ethnoses;
  atlas.experiments = experiments;
  // Comes after the width has been worked out, since the list can no longer be relied on for its
  // size once it is moved from.
  atlas.counts = std::move(counts);
  return atlas;
}

TEST(OutcomeUncertainty, IsZeroForOneOutcomeAndOneForAllAlike) {
  // Cells: always ethnos 2; all three outcomes alike; half none, half ethnos 1.
  const dorov::AtlasCounts atlas = Atlas({0, 0, 12, 4, 4, 4, 6, 6, 0}, 2, 12);
  EXPECT_DOUBLE_EQ(dorov::OutcomeUncertainty(atlas, 0), 0.0);
  EXPECT_NEAR(dorov::OutcomeUncertainty(atlas, 1), 1.0, 1e-12);
  // The measure is the entropy of the cell over the largest one possible. Two equal halves have an
  // entropy of ln 2, and three outcomes allow at most ln 3, which gives about 0.63.
  EXPECT_NEAR(dorov::OutcomeUncertainty(atlas, 2), std::log(2.0) / std::log(3.0), 1e-12);
  // With no experiments there are no shares to compute, and the result must be 0 rather than a NaN
  // from dividing by zero.
  EXPECT_DOUBLE_EQ(dorov::OutcomeUncertainty(Atlas({0, 0, 0}, 2, 0), 0), 0.0);
}

dorov::Scenario ShippedScenario(const std::string& name) {
  dorov::Scenario scenario;
  const auto read =
      dorov::ReadScenarioFile(std::string(DOROV_SOURCE_DIR) + "/data/" + name, scenario);
  // ASSERT cannot be used in a function that returns a value, so after a failed read the test is
  // marked as failed but carries on with whatever the scenario holds.
  EXPECT_TRUE(read && read->problems.empty()) << name;
  return scenario;
}

// A rectangle in the units of the drawing, with y growing downwards, so top is less than bottom.
struct LabelBox {
  double left, top, right, bottom;
};

// The comparisons are strict, so boxes that merely share an edge, one ending at 10 where the next
// begins, do not overlap.
bool Overlap(const LabelBox& a, const LabelBox& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// No label covers another label or any city's marker, and every label is on the map.
void ExpectLabelsApart(const dorov::MapDrawing& drawing) {
  const std::vector<dorov::PlacedLabel> labels = dorov::PlaceCityLabels(drawing);
  // Label number a belongs to city number a, which the indexing below depends on. A mismatch
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(labels.size(), drawing.cities.size());
  std::vector<LabelBox> boxes;
  for (const dorov::PlacedLabel& l : labels)
    boxes.push_back({l.left, l.top, l.left + l.width, l.top + l.height});
  for (std::size_t a = 0; a < boxes.size(); ++a) {
    EXPECT_GE(boxes[a].left, 0);
    EXPECT_GE(boxes[a].top, 0);
    EXPECT_LE(boxes[a].right, drawing.columns * drawing.cellWidth);
    EXPECT_LE(boxes[a].bottom, drawing.rows * drawing.cellHeight);
    // Keeps the check honest: a box narrower than its text could stay clear of the others while
    // the printed names still ran together.
    EXPECT_GE(labels[a].width, dorov::LabelWidth(drawing.cities[a].name, dorov::LabelFontSize));
    for (std::size_t b = a + 1; b < boxes.size(); ++b)
      EXPECT_FALSE(Overlap(boxes[a], boxes[b]))
          << drawing.cities[a].name << " and " << drawing.cities[b].name;
    // The label's own city is included, so a name may not cover its own marker either.
    for (const dorov::MapCity& city : drawing.cities) {
      const LabelBox marker{city.x - 2.2, city.y - 2.2, city.x + 2.2, city.y + 2.2};
      EXPECT_FALSE(Overlap(boxes[a], marker)) << drawing.cities[a].name << " covers " << city.name;
    }
  }
}

TEST(CityLabels, NeverOverlapOnTheShippedScenarios) {
  for (const char* name : {"euro.ter", "euro-ru.ter", "steppe.ter"}) {
    SCOPED_TRACE(name);
    const dorov::Scenario scenario = ShippedScenario(name);
    // The setting keeps a pointer to the scenario, which therefore has to outlive it.
    dorov::MapSetting setting{&scenario, dorov::PlainBackdrop(scenario), "", {}};
    ExpectLabelsApart(dorov::CityHoldersMap(setting, {}));
  }
}

TEST(CityLabels, MoveAwayOnLeadersWhereCitiesCrowd) {
  // Twenty long names in a 5 x 4 block of neighbouring cells in the middle of the map.
  dorov::Scenario scenario;
  scenario.GridWidth = 60;
  scenario.GridHeight = 50;
  scenario.CellWidth = scenario.CellHeight = 5;
  // k % 5 picks a column from 28 to 32 and k / 5 a row from 23 to 26; city 7 lands at column 30,
  // row 24.
  for (int k = 0; k < 20; ++k)
    scenario.Cities.push_back({"Crowded city " + std::to_string(k),
                               static_cast<std::uint16_t>(28 + k % 5),
                               static_cast<std::uint16_t>(23 + k / 5)});
  dorov::MapSetting setting{&scenario, dorov::PlainBackdrop(scenario), "", {}};
  const dorov::MapDrawing drawing = dorov::CityHoldersMap(setting, {});
  ExpectLabelsApart(drawing);
  int leadered = 0;
  for (const dorov::PlacedLabel& label : dorov::PlaceCityLabels(drawing)) leadered += label.leader;
  // Without this the test could pass on a layout that never needed a leader, and crowding would go
  // untested.
  EXPECT_GT(leadered, 0);
}

TEST(MapSvg, NamesNoneInTheLegendAndKeepsIdsOfItsOwn) {
  const dorov::Scenario scenario = ShippedScenario("euro.ter");
  dorov::MapSetting setting{
      &scenario, dorov::PlainBackdrop(scenario), "euro.ter | 3 experiments", {}};
  dorov::AtlasCounts atlas = dorov::EmptyAtlas(scenario);
  atlas.experiments = 3;
  // Gives all three experiments of a cell to one outcome and moves on by one outcome per cell:
  // cell 9 sets index 63 + 2, ethnos 2. The stride of 7 is "none" plus six ethnoses, so it depends
  // on euro.ter having six.
  for (std::size_t cell = 0; cell < atlas.Cells(); ++cell) atlas.counts[cell * 7 + cell % 7] = 3;
  const std::string likely = dorov::MapSvg(dorov::MostLikelyMap(setting, atlas));
  const std::string share = dorov::MapSvg(dorov::EthnosShareMap(setting, atlas, 2));
  EXPECT_NE(likely.find(">none</text>"), std::string::npos);
  EXPECT_NE(likely.find("Velars"), std::string::npos);
  EXPECT_NE(likely.find("euro.ter | 3 experiments"), std::string::npos);
  EXPECT_NE(likely.find(dorov::HexColour(dorov::EthnosColour(1))), std::string::npos);
  // Two maps on one page must not share a gradient or clip.
  EXPECT_NE(likely.find("id=\"ramp-most-likely\""), std::string::npos);
  EXPECT_NE(share.find("id=\"ramp-ethnos-2\""), std::string::npos);
  EXPECT_EQ(likely.find("graticule"), std::string::npos);  // no frame, no graticule
  EXPECT_EQ(likely.find("scale-bar"), std::string::npos);
}

TEST(MapSvg, DrawsTheGraticuleAndScaleBarOfAFrame) {
  const dorov::Scenario scenario = ShippedScenario("euro.ter");
  dorov::MapFrame frame;
  frame.kmPerCellX = 62.3;
  // True marks a meridian and false a parallel, each with its degrees and the points it runs
  // through, counted in cells. The sign picks the letter of the label: 30 is east, -20 is south.
  frame.graticule.push_back({true, 30, {{40.0, 0.2}, {41.5, 75.9}}});
  frame.graticule.push_back({false, -20, {{0.3, 30.0}, {76.8, 35.0}}});
  dorov::MapSetting setting{&scenario, dorov::PlainBackdrop(scenario), "", frame};
  const std::string svg = dorov::MapSvg(dorov::CityHoldersMap(setting, {}));
  // The literal is split because an E straight after \xB0 would be read as one more hexadecimal
  // digit of the escape.
  EXPECT_NE(svg.find("30\xC2\xB0"
                     "E</text>"),
            std::string::npos);
  EXPECT_NE(svg.find("20\xC2\xB0"
                     "S</text>"),
            std::string::npos);
  // 77 cells of 62.3 km: a quarter is some 1,200 km, shown as a round 1000 km.
  EXPECT_NE(svg.find(">1000 km"), std::string::npos);
}

TEST(MapPng, PaintsTheDrawingAtTwiceItsSize) {
  const dorov::Scenario scenario = ShippedScenario("euro.ter");
  fonts::BitmapFont font;
  fonts::InitFont(font);
  ASSERT_TRUE(fonts::LoadFont(font, std::string(DOROV_SOURCE_DIR) + "/data/sserif10.fnt",
                              fonts::Cp866ToCp1251));
  dorov::MapSetting setting{&scenario, dorov::PlainBackdrop(scenario), "euro.ter", {}};
  // One holder for each city, all of them ethnos 3, whose colour is looked up in the picture
  // below.
  std::vector<dorov::CityHolder> holders(scenario.Cities.size(), {3, 1.0});
  const dorov::MapDrawing drawing = dorov::CityHoldersMap(setting, holders);
  const graphon::RgbImage one = dorov::MapPng(drawing, font, 1);
  const graphon::RgbImage two = dorov::MapPng(drawing, font, 2);
  EXPECT_EQ(two.width, 2 * one.width);
  EXPECT_EQ(two.height, 2 * one.height);
  // A city's marker is filled with its holder's colour: London at its centre.
  const dorov::MapCity& london = drawing.cities.front();
  // The map starts 20 to the right and 34 down inside the picture at scale 1, and those margins
  // double along with everything else. A change to the margins must be repeated here.
  const int x = static_cast<int>(2 * (20 + london.x)), y = static_cast<int>(2 * (34 + london.y));
  // Pixels are stored row by row, three bytes each and without padding. The cast makes the
  // multiplication run in size_t instead of int.
  const std::uint8_t* at = &two.pixels[(static_cast<std::size_t>(y) * two.width + x) * 3];
  EXPECT_EQ((Rgb{at[0], at[1], at[2]}), dorov::EthnosColour(3));
  fonts::ReleaseFont(font);
}

}  // namespace
