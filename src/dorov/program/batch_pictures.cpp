#include "dorov/program/batch_pictures.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/cp866.h"
#include "base/files.h"
#include "dorov/display/atlas_pictures.h"
#include "dorov/display/display.h"
#include "dorov/model/scenario.h"
#include "dorov/program/startup.h"
#include "dorov/study/atlas_gis.h"
#include "dorov/study/georeference.h"
#include "graphon/graphon.h"
#include "sgraph/sgraph.h"

namespace dorov {
namespace {

namespace fs = std::filesystem;

constexpr int MovieFrameDelay = 10;       // centiseconds: ten redraws a second
constexpr int MovieLastFrameDelay = 300;  // the end stays three seconds before the loop
constexpr std::uint16_t NamedShade = 5;   // the shade of an ethnos's city boxes
constexpr const char* CellRasterName = "most-likely-cells.png";
constexpr const char* CellWorldFileName = "most-likely-cells.pgw";
constexpr const char* CellRasterAuxName = "most-likely-cells.png.aux.xml";

base::Status ReplaceFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  return base::ReplaceFileAtomically(
      name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

base::Problem Refusal(const std::string& what) {
  return base::Problem{"dorov: " + what};
}

// The landscape picture at the map's origin with its palette, on a screen of its own.
base::Result<sgraph::Screen> LoadMapPicture(const Scenario& scenario) {
  sgraph::Screen screen;
  sgraph::SetVideoMode(screen, sgraph::GraphicsMode);
  graphon::PictureInfo info;
  const base::Result<graphon::LoadResult> loaded =
      graphon::LoadPicture(screen, ResolvePictureName(scenario.LandscapePicture, scenario.FileName),
                           MapOriginX, MapOriginY, info);
  if (!loaded) return loaded.problem();
  if (*loaded != graphon::LoadResult::Loaded)
    return base::Problem{base::Cp866ToUtf8(MapMessage(*loaded)) + " (" +
                         base::Cp866ToUtf8(scenario.LandscapePicture) + ")"};
  return screen;
}

base::Status WritePng(const fs::path& path, const graphon::RgbImage& image) {
  const std::vector<std::uint8_t> png = graphon::EncodePng(image);
  if (png.empty()) return Refusal(path.string() + ": no PNG could be made");
  return ReplaceFile(path.string(), png);
}

// atlas.geojson, and when the projection is one PROJ knows, most-likely-cells.png (one
// pixel per cell, the most likely ethnos's number, in the screen colours) with its world
// file and GDAL's auxiliary file naming the coordinate system and the values.
base::Status WriteGisAtlas(const fs::path& target, const Scenario& scenario,
                           const sgraph::Screen& map, const AtlasCounts& atlas,
                           const Georeference& geo) {
  if (base::Status written = base::ReplaceFileAtomically((target / "atlas.geojson").string(),
                                                         AtlasGeoJson(atlas, scenario, geo));
      !written)
    return written;
  if (!geo.projected) return {};
  graphon::IndexedImage cells;
  cells.width = atlas.gridWidth;
  cells.height = atlas.gridHeight;
  cells.pixels = MostLikelyCells(atlas);
  cells.palette.push_back({255, 255, 255});
  for (std::uint16_t e = 1; e <= scenario.EthnosCount(); ++e) {
    const std::size_t at = 3u * (ShadeColour(NamedShade, e) & 0xFF);
    cells.palette.push_back({graphon::EightBitComponent(map.palette[at]),
                             graphon::EightBitComponent(map.palette[at + 1]),
                             graphon::EightBitComponent(map.palette[at + 2])});
  }
  const std::vector<std::uint8_t> png = graphon::EncodeIndexedPng(cells);
  if (png.empty()) return Refusal((target / CellRasterName).string() + ": no PNG could be made");
  if (base::Status written = ReplaceFile((target / CellRasterName).string(), png); !written)
    return written;
  if (base::Status written = base::ReplaceFileAtomically((target / CellWorldFileName).string(),
                                                         CellWorldFile(*geo.projected));
      !written)
    return written;
  return base::ReplaceFileAtomically((target / CellRasterAuxName).string(),
                                     CellRasterAuxXml(*geo.projected, scenario));
}

// Every experiment-KKKK directory of an export tree, in the order of their names.
base::Status AddExportTree(AtlasCounts& atlas, const Scenario& scenario, const fs::path& tree) {
  std::vector<fs::path> experiments;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(tree, error)) {
    if (entry.is_directory() && entry.path().filename().string().rfind("experiment-", 0) == 0)
      experiments.push_back(entry.path());
  }
  if (error) return base::FileProblem("Read directory", tree.string(), error.value());
  if (experiments.empty()) return Refusal(tree.string() + ": holds no experiment-KKKK directory");
  std::sort(experiments.begin(), experiments.end());
  World world;
  world.scenario = scenario;
  for (const fs::path& experiment : experiments) {
    for (std::uint16_t e = 1; e <= scenario.EthnosCount(); ++e) {
      char name[32];
      std::snprintf(name, sizeof name, "field-%02u.csv", static_cast<unsigned>(e));
      const std::string path = (experiment / name).string();
      const base::Result<std::string> text = base::ReadWholeFile(path);
      if (!text) return text.problem();
      if (base::Status parsed = ParseFieldCsv(*text, path, scenario, world.grids.EthnosField[e]);
          !parsed)
        return Refusal(parsed.problem().message);
    }
    AddExperimentToAtlas(atlas, world);
  }
  return {};
}

base::Status AddCountsFile(AtlasCounts& atlas, const std::string& name) {
  const base::Result<std::string> text = base::ReadWholeFile(name);
  if (!text) return text.problem();
  AtlasCounts part;
  if (base::Status parsed = ParseAtlasCounts(*text, name, part); !parsed)
    return Refusal(parsed.problem().message);
  if (base::Status added = AddAtlasCounts(atlas, part); !added)
    return Refusal(name + ": " + added.problem().message);
  return {};
}

}  // namespace

base::Status WriteAtlas(const std::string& directory, const Scenario& scenario,
                        const fonts::BitmapFont& font, const AtlasCounts& atlas) {
  const fs::path target(directory);
  std::error_code error;
  fs::create_directories(target, error);
  if (error) return base::FileProblem("Create directory", target.string(), error.value());
  const base::Result<sgraph::Screen> map = LoadMapPicture(scenario);
  if (!map) return map.problem();
  const base::Result<std::optional<Georeference>> geo =
      ReadGeoreferenceFor(scenario.FileName, scenario);
  if (!geo) return geo.problem();
  if (base::Status written =
          base::ReplaceFileAtomically((target / AtlasCountsName).string(), AtlasCountsText(atlas));
      !written)
    return written;
  if (base::Status written =
          base::ReplaceFileAtomically((target / "atlas.csv").string(),
                                      *geo ? AtlasCsvWithPlaces(atlas, **geo) : AtlasCsv(atlas));
      !written)
    return written;
  if (*geo)
    if (base::Status written = WriteGisAtlas(target, scenario, *map, atlas, **geo); !written)
      return written;
  for (std::uint16_t e = 1; e <= scenario.EthnosCount(); ++e) {
    char name[32];
    std::snprintf(name, sizeof name, "ethnos-%02u.png", static_cast<unsigned>(e));
    if (base::Status written =
            WritePng(target / name, DrawEthnosAtlas(*map, font, scenario, atlas, e));
        !written)
      return written;
  }
  return WritePng(target / "most-likely.png", DrawMostLikelyAtlas(*map, font, scenario, atlas));
}

base::Result<int> RunAtlasFrom(Session& session) {
  const Options& options = session.options;
  Scenario& scenario = session.world.scenario;
  const base::Result<ScenarioReading> reading =
      ReadScenarioFile(options.ScenarioName, scenario, options.overrides);
  if (!reading) return reading.problem();
  if (!reading->problems.empty()) {
    for (const std::string& problem : reading->problems)
      std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  fonts::InitFont(session.font);
  if (base::Status font = LoadFontFile(session, FindFontFile()); !font) return font.problem();
  AtlasCounts atlas = EmptyAtlas(scenario);
  for (const std::string& input : options.atlasFrom) {
    std::error_code error;
    const base::Status added = fs::is_directory(input, error)
                                   ? AddExportTree(atlas, scenario, input)
                                   : AddCountsFile(atlas, input);
    if (!added) return added.problem();
  }
  const base::Status written = WriteAtlas(*options.atlasDir, scenario, session.font, atlas);
  fonts::ReleaseFont(session.font);
  if (!written) return written.problem();
  std::printf("atlas of %llu experiments written to %s\n",
              static_cast<unsigned long long>(atlas.experiments), options.atlasDir->c_str());
  return 0;
}

void StartMovie(Session& session) {
  if (!session.options.moviePath) return;
  graphon::StartGifMovie(session.movie, session.screen.palette, MovieFrameDelay,
                         MovieLastFrameDelay);
}

void RecordMovieFrame(Session& session) {
  if (session.movie.encoder != nullptr) graphon::AddGifFrame(session.movie, session.screen.memory);
}

base::Status FinishMovie(Session& session) {
  if (session.movie.encoder == nullptr) return {};
  session.screenUse.movie = false;  // filmed: the later experiments are not
  const std::vector<std::uint8_t> gif = graphon::FinishGifMovie(session.movie);
  const std::string& name = *session.options.moviePath;
  if (gif.empty()) return Refusal(name + ": no GIF could be made");
  return ReplaceFile(name, gif);
}

}  // namespace dorov
