// The georeference sidecar: the shipped scenarios' sidecars agree with their grids and
// cities, and damaged or foreign sidecars are refused naming the member at fault.
#include "dorov/study/georeference.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dorov/model/scenario.h"
#include "dorov/study/atlas_gis.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using dorov::Georeference;
using dorov::LonLat;

// The path comes from a compile definition, so the shipped files are found whatever directory the
// test is started in.
const fs::path Data = fs::path(DOROV_SOURCE_DIR) / "data";

// EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and so
// cannot stand in a function that returns one. A failed read is therefore reported here while the
// calling test goes on with whatever the scenario holds.
dorov::Scenario ReadShipped(const std::string& name) {
  dorov::Scenario scenario;
  const auto reading = dorov::ReadScenarioFile((Data / name).string(), scenario, {});
  EXPECT_TRUE(reading.ok() && reading->problems.empty()) << name;
  return scenario;
}

// Whether p lies in the quadrilateral a-b-c-d (corners in order), by the sides' cross
// products; cells are small enough that lon/lat edges are straight for this purpose.
bool InsideQuad(const LonLat& p, const LonLat& a, const LonLat& b, const LonLat& c,
                const LonLat& d) {
  const LonLat corners[] = {a, b, c, d};
  // Holds the side on which p lay at the first side that gave a nonzero cross product. Only
  // agreement matters, so the corners may run in either direction. For the unit square (0,1),
  // (1,1), (1,0), (0,0), the point (0.5,0.5) gives -0.5 at each side and is inside; (2,0.5) gives
  // -0.5, then +1, and is refused at the second side.
  int sign = 0;
  for (int k = 0; k < 4; ++k) {
    const LonLat& from = corners[k];
    const LonLat& to = corners[(k + 1) % 4];
    const double cross =
        (to.lon - from.lon) * (p.lat - from.lat) - (to.lat - from.lat) * (p.lon - from.lon);
    const int here = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
    if (here != 0 && sign != 0 && here != sign) return false;
    // A zero, p on the line through a side, decides nothing, so points on the border count as
    // inside.
    if (here != 0) sign = here;
  }
  return true;
}

// The extension is matched without regard to case and replaced in lower case. A bare ".ter" counts
// as a name without an extension, so it is kept whole.
TEST(Georeference, NameIsTheScenarioNameWithGeoJson) {
  EXPECT_EQ(dorov::GeoreferenceNameFor("data/euro.ter"), "data/euro.geo.json");
  EXPECT_EQ(dorov::GeoreferenceNameFor("EURO.TER"), "EURO.geo.json");
  EXPECT_EQ(dorov::GeoreferenceNameFor("plain"), "plain.geo.json");
  EXPECT_EQ(dorov::GeoreferenceNameFor(".ter"), ".ter.geo.json");
}

// Every city that kept its own cell (cities moved off the sea did not) lies inside that
// cell's corners; the corners run west to east and north to south across the grid.
TEST(Georeference, ShippedSidecarsPlaceEveryCityInItsCell) {
  for (const char* name : {"euro.ter", "euro-ru.ter", "steppe.ter"}) {
    SCOPED_TRACE(name);
    const dorov::Scenario scenario = ReadShipped(name);
    const auto geo = dorov::ReadGeoreferenceFor((Data / name).string(), scenario);
    ASSERT_TRUE(geo.ok()) << geo.problem().message;
    // An absent sidecar is a success without a value, so ok() alone does not permit the double
    // dereference below.
    ASSERT_TRUE(geo->has_value());
    const Georeference& g = **geo;
    EXPECT_EQ(g.scenario, name);
    ASSERT_TRUE(g.projected.has_value());
    EXPECT_NE(g.projected->proj.find("+proj=laea"), std::string::npos);
    int moved = 0;
    for (std::size_t k = 0; k < scenario.Cities.size(); ++k) {
      const auto& city = scenario.Cities[k];
      const LonLat at{g.cities[k].lon, g.cities[k].lat};
      // The coordinates in the sidecar are compared with the cell the city came from: for a moved
      // city that is movedFrom, not the scenario's cell.
      std::uint16_t c = city.Column, r = city.Row;
      if (g.cities[k].movedFrom) {
        ++moved;
        c = (*g.cities[k].movedFrom)[0];
        r = (*g.cities[k].movedFrom)[1];
        // The 16-bit operands are promoted to int before subtraction, so column 3 against 5 gives
        // -2 and a distance of 2, not a wrapped value.
        EXPECT_LE(std::abs(c - city.Column) + std::abs(r - city.Row), 4) << g.cities[k].name;
      }
      // Nodes are cell corners, one more than the cells each way, so c + 1 and r + 1 exist for the
      // last cell too. They are passed around the cell; row by row, the outline would cross
      // itself.
      EXPECT_TRUE(
          InsideQuad(at, g.Node(c, r), g.Node(c + 1, r), g.Node(c + 1, r + 1), g.Node(c, r + 1)))
          << g.cities[k].name << " is not in cell (" << c << ", " << r << ")";
    }
    // Bounds the exceptions, so that marking many cities as moved cannot hide a grid that is out
    // of place.
    EXPECT_LT(moved, 10);
    const std::uint16_t middle = g.rows / 2;
    EXPECT_LT(g.Node(0, middle).lon, g.Node(g.columns, middle).lon);
    EXPECT_GT(g.Node(g.columns / 2, 0).lat, g.Node(g.columns / 2, g.rows).lat);
    EXPECT_GT(g.kmPerCellX, 1.0);
    EXPECT_FALSE(g.graticule.empty());
  }
  const auto geo =
      dorov::ReadGeoreferenceFor((Data / "euro-ru.ter").string(), ReadShipped("euro-ru.ter"));
  ASSERT_TRUE(geo.ok() && geo->has_value());
  EXPECT_EQ((*geo)->cities[0].name, "Лондон");
}

// A 1 x 1 grid with one city; each case spoils one member.
std::string Sidecar(const std::string& nodes = "[[0,1],[1,1],[0,0],[1,0]]",
                    const std::string& projection = R"({"d3":"geoMercator","proj":null})",
                    const std::string& cities = R"([{"name":"Zürich","lon":0.5,"lat":0.5}])") {
  // The arguments are pasted in as raw JSON, so a case can also pass text that is malformed or of
  // the wrong type.
  return R"({"format":"dorov-georeference","version":1,"scenario":"t.ter","projection":)" +
         projection + R"(,"grid":{"columns":1,"rows":1},"nodes":)" + nodes +
         R"(,"extent":{"lon":[0,1],"lat":[0,1]},"kmPerCell":{"x":111,"y":111},)"
         R"("graticule":[{"lon":0,"points":[[0,0],[0,1]]}],"cities":)" +
         cities + "}";
}

TEST(Georeference, ReadsAWellFormedSidecar) {
  const auto geo = dorov::ParseGeoreference(
      Sidecar("[[0,1],[1,1],[0,0],[1,0]]",
              R"({"d3":"geoMercator","proj":"+proj=merc","origin":[-5,7],"cellSize":[2,3]})"),
      "t.geo.json");
  ASSERT_TRUE(geo.ok()) << geo.problem().message;
  // Nodes are listed row by row from the north: Node(1, 0) is entry 1, [1,1], and Node(1, 1) is
  // entry 3, [1,0]. With column and row swapped, the first would be [0,0] and its longitude 0.
  EXPECT_EQ(geo->Node(1, 0).lon, 1);
  EXPECT_EQ(geo->Node(1, 1).lat, 0);
  ASSERT_TRUE(geo->projected.has_value());
  EXPECT_EQ(geo->projected->originX, -5);
  EXPECT_EQ(geo->projected->cellHeight, 3);
  EXPECT_EQ(geo->cities.at(0).name, "Zürich");
  ASSERT_EQ(geo->graticule.size(), 1u);
  EXPECT_TRUE(geo->graticule[0].isMeridian);
}

TEST(Georeference, RefusesDamagedSidecarsNamingTheMember) {
  // A 1 x 1 grid needs (1 + 1) x (1 + 1) = 4 corners, and latitude 91 lies beyond the pole. 1e999
  // overflows a double, so the whole text is refused as JSON before any member is looked at.
  const struct {
    std::string text, member;
  } cases[] = {
      {"[1, 2", "no JSON object"},
      {R"({"format":"other","version":1})", "\"format\""},
      {R"({"format":"dorov-georeference","version":2})", "version"},
      {Sidecar("[[0,1],[1,1],[0,0]]"), "nodes must list 4 corners"},
      {Sidecar("[[0,1],[1,1],[0,0],[1,91]]"), "nodes[3]"},
      {Sidecar("[[0,1],[1,1],[0,0],[1e999,0]]"), "no JSON object"},
      {Sidecar("[[0,1],[1,1],[0,0],[\"1\",0]]"), "nodes[3]"},
      {Sidecar("[[0,1],[1,1],[0,0],[1,0]]", R"({"d3":"geoMercator","proj":"+proj=merc"})"),
       "projection.origin"},
      {Sidecar("[[0,1],[1,1],[0,0],[1,0]]", R"({"proj":null})"), "projection.d3"},
      {Sidecar("[[0,1],[1,1],[0,0],[1,0]]", R"({"d3":"geoMercator","proj":null})", "{}"),
       "cities must be a list"},
      {Sidecar("[[0,1],[1,1],[0,0],[1,0]]", R"({"d3":"geoMercator","proj":null})",
               R"([{"name":"X","lon":0.5}])"),
       "cities[0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto geo = dorov::ParseGeoreference(c.text, "t.geo.json");
    ASSERT_FALSE(geo.ok());
    EXPECT_NE(geo.problem().message.find("t.geo.json"), std::string::npos) << geo.problem().message;
    EXPECT_NE(geo.problem().message.find(c.member), std::string::npos) << geo.problem().message;
  }
}

// A suite of its own, since GoogleTest does not let TEST and TEST_F share a suite name.
class GeoreferenceFile : public testsupport::ScratchDirectoryTest {};

TEST_F(GeoreferenceFile, AbsentIsNoneAndForeignIsRefused) {
  dorov::Scenario scenario;
  scenario.GridWidth = 1;
  scenario.GridHeight = 1;
  scenario.Cities = {{"Zürich", 0, 0}};
  // The scenario file is never written; its name serves only to find t.geo.json beside it.
  const std::string ter = (dir_ / "t.ter").string();
  const auto none = dorov::ReadGeoreferenceFor(ter, scenario);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  testsupport::WriteAll(dir_ / "t.geo.json", Sidecar());
  const auto found = dorov::ReadGeoreferenceFor(ter, scenario);
  ASSERT_TRUE(found.ok()) << found.problem().message;
  EXPECT_TRUE(found->has_value());

  scenario.GridWidth = 2;
  const auto wider = dorov::ReadGeoreferenceFor(ter, scenario);
  ASSERT_FALSE(wider.ok());
  EXPECT_NE(wider.problem().message.find("1 x 1 cells, the scenario's 2 x 1"), std::string::npos)
      << wider.problem().message;
  // The width is put back so that the city count is the only mismatch left.
  scenario.GridWidth = 1;
  scenario.Cities.push_back({"Kraków", 0, 0});
  const auto more = dorov::ReadGeoreferenceFor(ter, scenario);
  ASSERT_FALSE(more.ok());
  EXPECT_NE(more.problem().message.find("1 cities, the scenario 2"), std::string::npos);

  // A FIFO in the sidecar's place is refused, not waited on.
  fs::remove(dir_ / "t.geo.json");
  // Opening a FIFO for reading normally blocks until a writer comes, so a reader that simply
  // opened it would hang here.
  ASSERT_EQ(mkfifo((dir_ / "t.geo.json").c_str(), 0600), 0);
  EXPECT_FALSE(dorov::ReadGeoreferenceFor(ter, scenario).ok());
}

}  // namespace

namespace {

// One cell straddling the 180th meridian, a grid of two cells, two ethnoses of one name.
TEST(AtlasGis, CellsStayWholeAcrossTheAntimeridianAndNamesStayApart) {
  // Two columns and one row need 3 x 2 = 6 corners, so the column count in the text must change
  // with them.
  std::string text = Sidecar("[[179,1],[-179,1],[-177,1],[179,0],[-179,0],[-177,0]]");
  text.replace(text.find("\"columns\":1"), 11, "\"columns\":2");
  const auto geo = dorov::ParseGeoreference(text, "t.geo.json");
  ASSERT_TRUE(geo.ok()) << geo.problem().message;
  dorov::Scenario scenario;
  scenario.GridWidth = 2;
  scenario.GridHeight = 1;
  scenario.Ethnoses = {{"Borv"}, {"Borv"}};
  scenario.Cities = {{"Zurich", 1, 0}};  // as transliterated into the scenario
  dorov::AtlasCounts atlas = dorov::EmptyAtlas(scenario);
  atlas.experiments = 2;
  // Each cell has three counts, none first and then the ethnoses in order, adding up to the 2
  // experiments.
  atlas.counts = {0, 2, 0, /* cell 1 */ 1, 0, 1};
  const std::string json = dorov::AtlasGeoJson(atlas, scenario, *geo);
  // -179 is written as 181, which keeps the cell 2 degrees wide instead of 358. The ring ends on
  // its first corner, as GeoJSON requires.
  EXPECT_NE(json.find("[[179.0,1.0],[179.0,0.0],[181.0,0.0],[181.0,1.0],[179.0,1.0]]"),
            std::string::npos)
      << json;
  EXPECT_NE(
      json.find(
          "\"most_likely\":\"Borv\",\"city\":null,\"none\":0.0,\"Borv\":1.0,\"Borv (2)\":0.0"),
      std::string::npos)
      << json;
  // The name comes from the sidecar, not from the scenario's "Zurich".
  EXPECT_NE(json.find("\"city\":\"Zürich\""), std::string::npos) << json;
  const std::string csv = dorov::AtlasCsvWithPlaces(atlas, *geo);
  // The centre is taken after unwrapping: 179 and 181 give 180, where the raw 179 and -179 would
  // average to 0.
  EXPECT_NE(csv.find("\n0,0,1,1.000000,180.00000,0.50000\n"), std::string::npos) << csv;
  // None and the second ethnos tie at 1 of 2 here, and the row names ethnos 2 with a share of 0.5.
  EXPECT_NE(csv.find("\n1,0,2,0.500000,-178.00000,0.50000\n"), std::string::npos) << csv;
}

}  // namespace
