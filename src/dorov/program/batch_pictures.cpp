/*
 * Sums the counts of many experiments into one atlas and writes it out as data files and pictures,
 * and films one experiment as an animated GIF. RunAtlasFrom collects the inputs: export trees are
 * read experiment by experiment and counts files are added whole, both into a single AtlasCounts
 * that goes to WriteAtlas. WriteAtlas loads the landscape picture before it writes its first file,
 * then stops at the first output that fails, leaving the earlier ones in place. The movie
 * functions share session.movie and go in the order start, frames, finish; the last two act only
 * while its encoder exists.
 */
#include "dorov/program/batch_pictures.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "base/cp866.h"
#include "base/files.h"
#include "dorov/display/atlas_pictures.h"
#include "dorov/display/display.h"
#include "dorov/display/outcome_maps.h"
#include "dorov/model/runlog.h"
#include "dorov/model/scenario.h"
#include "dorov/program/startup.h"
#include "dorov/study/atlas.h"
#include "dorov/study/atlas_gis.h"
#include "dorov/study/export_format.h"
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

// The atomic writer takes characters, so the bytes are viewed as such without copying them. The
// size is passed along because PNG and GIF data contain zero bytes that must not end the text.
base::Status ReplaceFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  return base::ReplaceFileAtomically(
      name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Puts the program's name in front, so callers pass the bare message. Messages from the parsers
// are wrapped again through here for the same reason.
base::Problem Refusal(const std::string& what) {
  return base::Problem{"dorov: " + what};
}

// An empty encoding counts as a failure and is caught before the write, so a picture already at
// that path is not replaced by an empty file.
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
  // A georeference without a projection is no failure: the GeoJSON is then the whole GIS output,
  // since the world file and the auxiliary file are both made from geo.projected.
  if (!geo.projected) return {};
  graphon::IndexedImage cells;
  cells.width = atlas.gridWidth;
  cells.height = atlas.gridHeight;
  cells.pixels = MostLikelyCells(atlas);
  // Entry 0 is white, for cells whose value is 0. It also shifts ethnos e to palette index e, so
  // the pixel values serve as palette indices and as ethnos numbers at once; the loop below must
  // therefore start at 1 and keep its order.
  cells.palette.push_back({255, 255, 255});
  for (std::uint16_t e = 1; e <= scenario.EthnosCount(); ++e) {
    // The screen palette holds three components per colour in a row. A colour whose low byte is 20
    // starts at 60, and entries 60, 61 and 62 are read.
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

// What the inputs of --atlas-from hold, so that no experiment is counted twice.
struct AtlasInputs {
  // (scenario fingerprint, seed, number) of each seeded experiment: its tree
  std::map<std::tuple<std::string, std::uint64_t, long>, std::string> seeded;
  unsigned long endedEarly = 0;      // experiments left out: the space bar ended them
  std::vector<std::string> unknown;  // inputs whose experiments cannot be told apart
};

// The seed, number and end of an exported experiment, from its run.json; nullopt for the
// seed when the run was not seeded or the file says nothing readable.
struct ExportedRun {
  std::string inputs;  // empty in exports of versions that did not record it
  std::optional<std::uint64_t> seed;
  long number = 0;
  bool endedEarly = false;
  ExportFormat format = ExportFormat::Csv;  // as run.json says; exports without the key: CSV
};
// Never fails: a run.json that is absent, too large or not a JSON object gives the defaults, that
// is no seed, not ended early, CSV. The caller then still reads the fields and marks the tree as
// one whose experiments cannot be told apart.
ExportedRun ReadExportedRun(const fs::path& experiment) {
  ExportedRun run;
  // A run.json is some kilobytes; one beyond a mebibyte is none of ours, and is not read.
  const base::Result<std::string> text =
      base::ReadWholeFile((experiment / "run.json").string(), 1u << 20);
  if (!text) return run;
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so falls out at the next test.
  const nlohmann::json json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return run;
  const auto seed = json.find("seed");
  const auto number = json.find("experiment");
  const auto ended = json.find("ended");
  const auto inputs = json.find("inputs");
  if (inputs != json.end() && inputs->is_string()) run.inputs = inputs->get<std::string>();
  // Seed and number are taken together or not at all, because neither identifies an experiment
  // alone. A negative seed or a fractional number leaves the run unseeded.
  if (seed != json.end() && seed->is_number_unsigned() && number != json.end() &&
      number->is_number_integer()) {
    run.seed = seed->get<std::uint64_t>();
    run.number = number->get<long>();
  }
  // Only an end by the space bar counts as early; another word, or no word, keeps the experiment
  // in the atlas.
  run.endedEarly = ended != json.end() && ended->is_string() &&
                   ended->get<std::string>() == RunEndWord(RunEnd::Space);
  const auto format = json.find("export_format");
  if (format != json.end() && format->is_string() && format->get<std::string>() == "npy")
    run.format = ExportFormat::Npy;
  return run;
}

// Every experiment-KKKK directory of an export tree, in the order of their names; those
// ended early are left out, and a seeded experiment another input holds is refused.
base::Status AddExportTree(AtlasCounts& atlas, AtlasInputs& inputs, const Scenario& scenario,
                           const fs::path& tree) {
  std::vector<fs::path> experiments;
  std::error_code error;
  // If the directory cannot be opened the iterator equals the end and the loop does not run. The
  // error is therefore tested before the empty list, or an unreadable directory would be reported
  // as holding no experiments.
  for (const fs::directory_entry& entry : fs::directory_iterator(tree, error)) {
    // rfind from position 0 is a prefix test: experiment-0001 passes, old-experiment-0001 does
    // not.
    if (entry.is_directory() && entry.path().filename().string().rfind("experiment-", 0) == 0)
      experiments.push_back(entry.path());
  }
  if (error) return base::FileProblem("Read directory", tree.string(), error.value());
  if (experiments.empty()) return Refusal(tree.string() + ": holds no experiment-KKKK directory");
  // The iterator gives entries in no set order. Sorting makes the first problem reported the same
  // on each run; it compares text, so experiment-10 would come before experiment-9.
  std::sort(experiments.begin(), experiments.end());
  // One World serves as the buffer for all experiments of the tree: the parsers fill its ethnos
  // fields and AddExperimentToAtlas reads them from there.
  World world;
  world.scenario = scenario;
  bool unknown = false;
  for (const fs::path& experiment : experiments) {
    const ExportedRun run = ReadExportedRun(experiment);
    // Tested before the seed is registered, so an experiment left out here cannot clash with a
    // complete one of the same seed and number.
    if (run.endedEarly) {
      ++inputs.endedEarly;
      continue;
    }
    if (run.seed) {
      // emplace leaves an existing entry alone and returns it, so held names the tree that
      // registered the experiment first. The map outlives this call, which is how a copy in a
      // later tree is found; two copies within one tree clash as well.
      const auto [held, added] =
          inputs.seeded.emplace(std::make_tuple(run.inputs, *run.seed, run.number), tree.string());
      if (!added)
        return Refusal(held->second + " and " + tree.string() + " both hold experiment " +
                       std::to_string(run.number) + " of seed " + std::to_string(*run.seed) +
                       ": it would be counted twice");
    } else {
      unknown = true;
    }
    // Tested before the add, since one more experiment would not fit into the 64-bit count.
    if (atlas.experiments == UINT64_MAX)
      return Refusal(experiment.string() + ": the counts would pass " + std::to_string(UINT64_MAX) +
                     " experiments");
    // The npy export keeps all ethnos fields in one file, parsed in a single call; the size the
    // scenario implies is passed as the read limit.
    if (run.format == ExportFormat::Npy) {
      const std::string path = (experiment / FieldsNpyName).string();
      const base::Result<std::string> bytes = base::ReadWholeFile(path, FieldsNpySize(scenario));
      if (!bytes) return bytes.problem();
      if (base::Status parsed = ParseFieldsNpy(*bytes, path, scenario, world.grids.EthnosField);
          !parsed)
        return Refusal(parsed.problem().message);
    }
    // The format test in the condition makes this loop run zero times for npy. For CSV there is
    // one file per ethnos, counted from 1: ethnos 3 is read from field-03.csv into EthnosField[3].
    for (std::uint16_t e = 1; run.format == ExportFormat::Csv && e <= scenario.EthnosCount(); ++e) {
      char name[32];
      std::snprintf(name, sizeof name, "field-%02u.csv", static_cast<unsigned>(e));
      const std::string path = (experiment / name).string();
      const base::Result<std::string> text = base::ReadWholeFile(path, FieldCsvLimit(scenario));
      if (!text) return text.problem();
      if (base::Status parsed = ParseFieldCsv(*text, path, scenario, world.grids.EthnosField[e]);
          !parsed)
        return Refusal(parsed.problem().message);
    }
    // Reached only when all fields of the experiment were parsed, so an experiment with a bad file
    // is never counted in part. Those added before it stay in the atlas, which the caller drops on
    // failure.
    AddExperimentToAtlas(atlas, world);
  }
  if (unknown) inputs.unknown.push_back(tree.string());
  return {};
}

}  // namespace

// The file is parsed into a separate part and only then added, so text that does not parse leaves
// the atlas untouched. AddAtlasCounts is not given the file name, hence the name put in front of
// its message.
base::Status AddCountsFile(AtlasCounts& atlas, const std::string& name) {
  const base::Result<std::string> text = ReadAtlasCountsText(name);
  if (!text) return text.problem();
  AtlasCounts part;
  if (base::Status parsed = ParseAtlasCounts(*text, name, part); !parsed)
    return Refusal(parsed.problem().message);
  if (base::Status added = AddAtlasCounts(atlas, part); !added)
    return Refusal(name + ": " + added.problem().message);
  return {};
}

base::Result<sgraph::Screen> LoadLandscapePicture(const Scenario& scenario) {
  sgraph::Screen screen;
  // The screen needs its mode before the picture is loaded onto it at the map's origin.
  sgraph::SetVideoMode(screen, sgraph::GraphicsMode);
  graphon::PictureInfo info;
  const base::Result<graphon::LoadResult> loaded =
      graphon::LoadPicture(screen, ResolvePictureName(scenario.LandscapePicture, scenario.FileName),
                           MapOriginX, MapOriginY, info);
  if (!loaded) return loaded.problem();
  // Loading can fail in two ways: a problem is passed on above, while a result other than Loaded
  // becomes a message here. That message and the picture's name are CP866 and are converted to
  // UTF-8.
  if (*loaded != graphon::LoadResult::Loaded)
    return base::Problem{base::Cp866ToUtf8(MapMessage(*loaded)) + " (" +
                         base::Cp866ToUtf8(scenario.LandscapePicture) + ")"};
  return screen;
}

namespace {

// The publication maps: NAME.svg and NAME@2x.png of the most likely holder, the uncertainty
// and each ethnos's share, in the colour-blind-safe palette.
base::Status WriteVectorMaps(const fs::path& target, const Scenario& scenario,
                             const sgraph::Screen& map, const fonts::BitmapFont& font,
                             const AtlasCounts& atlas, const std::optional<MapFrame>& frame) {
  MapSetting setting;
  // The setting keeps a pointer, so the scenario must outlive the drawings made from it; it does,
  // being the caller's.
  setting.scenario = &scenario;
  setting.backdrop = BackdropFromPicture(map, scenario);
  setting.subtitle = base::Cp866ToUtf8(scenario.FileName) + "  |  " +
                     std::to_string(atlas.experiments) + " experiments";
  // Each override is spelled out in the subtitle, so a map drawn with changed settings can be told
  // from one drawn with the file's own.
  for (const AppliedOverride& o : scenario.Overrides)
    setting.subtitle += "  |  --set " + o.name + "=" + o.value;
  if (frame) setting.frame = *frame;
  std::vector<std::pair<std::string, MapDrawing>> maps = {
      {"most-likely", MostLikelyMap(setting, atlas)},
      {"uncertainty", UncertaintyMap(setting, atlas)}};
  for (std::uint16_t e = 1; e <= scenario.EthnosCount(); ++e) {
    char name[32];
    std::snprintf(name, sizeof name, "ethnos-%02u", static_cast<unsigned>(e));
    maps.emplace_back(name, EthnosShareMap(setting, atlas, e));
  }
  for (const auto& [name, drawing] : maps) {
    if (base::Status written =
            base::ReplaceFileAtomically((target / (name + ".svg")).string(), MapSvg(drawing));
        !written)
      return written;
    if (base::Status written = WritePng(target / (name + "@2x.png"), MapPng(drawing, font, 2));
        !written)
      return written;
  }
  return {};
}

}  // namespace

base::Status WriteAtlas(const std::string& directory, const Scenario& scenario,
                        const fonts::BitmapFont& font, const AtlasCounts& atlas) {
  const fs::path target(directory);
  // Two levels: a failed result is a georeference that could not be read and ends the call, while
  // an empty optional means there is none and the atlas is written without places.
  const base::Result<std::optional<Georeference>> geo =
      ReadGeoreferenceFor(scenario.FileName, scenario);
  if (!geo) return geo.problem();
  std::error_code error;
  fs::create_directories(target, error);
  // The error code is tested and not the return value, because create_directories returns false
  // for a directory that already exists.
  if (error) return base::FileProblem("Create directory", target.string(), error.value());
  const base::Result<sgraph::Screen> map = LoadLandscapePicture(scenario);
  if (!map) return map.problem();
  // The counts go out before the pictures, so a picture that fails later still leaves the sums on
  // disk.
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
  if (base::Status written =
          WritePng(target / "most-likely.png", DrawMostLikelyAtlas(*map, font, scenario, atlas));
      !written)
    return written;
  return WriteVectorMaps(target, scenario, *map, font, atlas,
                         *geo ? std::optional<MapFrame>(FrameOf(**geo)) : std::nullopt);
}

// Sums all inputs before writing anything, so a refused input leaves the output directory as it
// was. Problems inside the scenario are printed here and give status 1; other failures are
// returned as a problem. options.atlasDir must be set, as it is dereferenced without a test.
base::Result<int> RunAtlasFrom(Session& session) {
  const Options& options = session.options;
  Scenario& scenario = session.world.scenario;
  const base::Result<ScenarioReading> reading =
      ReadScenarioFile(options.ScenarioName, scenario, options.overrides);
  if (!reading) return reading.problem();
  if (!reading->problems.empty()) {
    for (const std::string& problem : reading->problems) PrintError(WithProgramName(problem));
    return 1;
  }
  fonts::InitFont(session.font);
  if (base::Status font = LoadFontFile(session, FindFontFile()); !font) return font.problem();
  AtlasCounts atlas = EmptyAtlas(scenario);
  AtlasInputs inputs;
  std::vector<std::string> identities;
  for (const std::string& input : options.atlasFrom) {
    std::error_code error;
    // Resolving links and dots makes two spellings of one path equal: out/a and out/b/../a count
    // as the same input. If that fails, the path is compared as it was typed.
    const fs::path canonical = fs::weakly_canonical(input, error);
    const std::string identity = error ? input : canonical.string();
    if (std::find(identities.begin(), identities.end(), identity) != identities.end())
      return Refusal(input + " is given twice: its experiments would be counted twice");
    identities.push_back(identity);
    // What is not a directory, a missing path included, goes to AddCountsFile, whose read then
    // reports it.
    const bool tree = fs::is_directory(input, error);
    const base::Status added =
        tree ? AddExportTree(atlas, inputs, scenario, input) : AddCountsFile(atlas, input);
    if (!added) return added.problem();
    // A counts file says how many experiments it counts, not which.
    if (!tree) inputs.unknown.push_back(input);
  }
  if (inputs.endedEarly > 0)
    PrintError("dorov: " + std::to_string(inputs.endedEarly) +
               (inputs.endedEarly == 1 ? " experiment" : " experiments") +
               " ended early (space bar): counted apart, left out of the atlas");
  // A single input has no other to overlap with, so the notice needs at least two. It does not
  // change the status.
  if (!inputs.unknown.empty() && options.atlasFrom.size() > 1) {
    std::string names;
    for (const std::string& name : inputs.unknown) names += (names.empty() ? "" : ", ") + name;
    PrintError("dorov: which experiments " + names +
               " count is unknown: unchecked for experiments counted twice");
  }
  const base::Status written = WriteAtlas(*options.atlasDir, scenario, session.font, atlas);
  // Released before the result is tested, so the font is given back whether or not the atlas was
  // written.
  fonts::ReleaseFont(session.font);
  if (!written) return written.problem();
  std::printf("atlas of %llu experiments written to %s\n",
              static_cast<unsigned long long>(atlas.experiments), options.atlasDir->c_str());
  return 0;
}

// The palette is handed over here, and RecordMovieFrame passes pixels only, so the screen's
// palette must be set before this call. Without a movie path no encoder is started.
void StartMovie(Session& session) {
  if (!session.options.moviePath) return;
  graphon::StartGifMovie(session.movie, session.screen.palette, MovieFrameDelay,
                         MovieLastFrameDelay);
}

void RecordMovieFrame(Session& session) {
  if (session.movie.encoder != nullptr) graphon::AddGifFrame(session.movie, session.screen.memory);
}

// The screen use is cleared before encoding, so it ends even if the GIF cannot be made or written.
// Dereferencing moviePath is sound because StartMovie starts the encoder only when the path is
// set.
base::Status FinishMovie(Session& session) {
  if (session.movie.encoder == nullptr) return {};
  session.screenUse.movie = false;  // filmed: the later experiments are not
  const std::vector<std::uint8_t> gif = graphon::FinishGifMovie(session.movie);
  const std::string& name = *session.options.moviePath;
  if (gif.empty()) return Refusal(name + ": no GIF could be made");
  return ReplaceFile(name, gif);
}

}  // namespace dorov
