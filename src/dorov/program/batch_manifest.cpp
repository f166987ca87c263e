#include "dorov/program/batch_manifest.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/files.h"
#include "dorov/program/startup.h"

namespace dorov {
namespace {

// Members in the order written, so that the file reads from the batch to its extent.
using Json = nlohmann::ordered_json;

// The scenario file and both its pictures: shards of one batch must have run on the same.
base::Result<std::string> InputsFingerprint(const Scenario& scenario) {
  const base::Result<std::string> scenarioBytes = base::ReadWholeFile(scenario.FileName);
  if (!scenarioBytes) return scenarioBytes.problem();
  std::string inputs = *scenarioBytes;
  for (const std::string* picture : {&scenario.CommunicationPicture, &scenario.LandscapePicture}) {
    const base::Result<std::string> bytes =
        base::ReadWholeFile(ResolvePictureName(*picture, scenario.FileName));
    if (!bytes) return bytes.problem();
    inputs += '\n' + std::to_string(bytes->size()) + '\n' + *bytes;
  }
  return Fingerprint(inputs);
}

std::string VersionName() {
#ifdef DOROV_VERSION
  return DOROV_VERSION;
#else
  return "unknown";
#endif
}

base::Problem Refusal(const std::string& message) {
  return base::Problem{message};
}

}  // namespace

std::string BatchManifestName(const std::string& table) {
  return table + ".json";
}

std::string BatchManifestJson(const BatchManifest& manifest) {
  Json json = Json::object();
  json["dorov"] = manifest.version;
  json["scenario"] = manifest.scenario;
  json["inputs"] = manifest.inputsHash;
  json["cities"] = manifest.cities;
  json["city_list"] = manifest.citiesHash;
  json["seed"] = manifest.seed;
  json["set"] = manifest.overrides;
  json["first"] = manifest.first;
  json["count"] = manifest.count;
  if (manifest.exportDirectory) json["export"] = *manifest.exportDirectory;
  // Names of the system's own files are bytes; a name that is no UTF-8 stays readable.
  return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

base::Result<BatchManifest> ParseBatchManifest(std::string_view text) {
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return base::Problem{"it is no JSON object"};
  BatchManifest manifest;
  try {
    manifest.version = json.at("dorov").get<std::string>();
    manifest.scenario = json.at("scenario").get<std::string>();
    manifest.inputsHash = json.at("inputs").get<std::string>();
    manifest.cities = json.at("cities").get<std::uint32_t>();
    manifest.citiesHash = json.at("city_list").get<std::string>();
    manifest.seed = json.at("seed").get<std::uint64_t>();
    manifest.overrides = json.at("set").get<std::vector<std::string>>();
    manifest.first = json.at("first").get<std::uint64_t>();
    manifest.count = json.at("count").get<std::uint64_t>();
    if (json.contains("export")) manifest.exportDirectory = json.at("export").get<std::string>();
  } catch (const Json::exception& error) {
    // The JSON library reports a missing or mistyped member only by throwing.
    return base::Problem{error.what()};
  }
  if (manifest.first == 0) return base::Problem{"\"first\" is 0; experiments are numbered from 1"};
  return manifest;
}

base::Result<std::optional<BatchManifest>> ReadBatchManifest(const std::string& table) {
  const std::string name = BatchManifestName(table);
  std::error_code error;
  if (!std::filesystem::exists(name, error)) return std::optional<BatchManifest>{};
  const base::Result<std::string> bytes = base::ReadWholeFile(name);
  if (!bytes) return bytes.problem();
  base::Result<BatchManifest> manifest = ParseBatchManifest(*bytes);
  if (!manifest)
    return Refusal("dorov: the manifest " + name +
                   " cannot be read: " + manifest.problem().message);
  return std::optional<BatchManifest>(std::move(manifest).value());
}

base::Result<std::optional<BatchManifest>> PrepareBatchManifest(const Options& options,
                                                                const Scenario& scenario) {
  const std::string& table = options.ResultsName;
  const std::string manifestName = BatchManifestName(table);
  std::error_code error;
  const bool tableExists = std::filesystem::exists(table, error);
  base::Result<std::optional<BatchManifest>> read = ReadBatchManifest(table);
  if (!read) return read.problem();
  std::optional<BatchManifest> existing = std::move(read).value();
  if (!tableExists && existing) {
    // A manifest without its table describes nothing any more.
    std::filesystem::remove(manifestName, error);
    existing.reset();
  }
  if (existing && !options.seed)
    return Refusal(
        "dorov: " + table + " holds a seeded batch (" + manifestName +
        "); unseeded experiments would make its manifest untrue; use another results table, "
        "or remove " +
        manifestName + " to add to it without a manifest");
  if (!existing && !options.manifest) return std::optional<BatchManifest>{};
  if (!existing && tableExists)
    return Refusal("dorov: " + table +
                   " already holds experiments that no manifest describes; a manifest of this run "
                   "would be untrue; use another results table for --manifest");

  BatchManifest run;
  run.version = VersionName();
  run.scenario = scenario.FileName;
  const base::Result<std::string> inputs = InputsFingerprint(scenario);
  if (!inputs) return inputs.problem();
  run.inputsHash = *inputs;
  run.cities = scenario.CityCount();
  run.citiesHash = CitiesFingerprint(scenario);
  run.seed = *options.seed;
  for (const ScenarioOverride& override : options.overrides)
    run.overrides.push_back(override.name + "=" + override.value);
  run.first = static_cast<std::uint64_t>(options.first);
  if (options.exportDir)
    run.exportDirectory =
        std::filesystem::absolute(*options.exportDir, error).lexically_normal().string();
  if (!existing) return std::optional<BatchManifest>(run);

  // A run that continues the batch keeps the manifest true, with or without --manifest.
  const base::Result<unsigned long> held = TableExperiments(table);
  if (!held) return held.problem();
  if (base::Status continued = CheckContinuation(table, *held, *existing, run); !continued)
    return continued.problem();
  return existing;
}

base::Status CountExperimentInManifest(const std::string& table, BatchManifest& manifest,
                                       int experiments) {
  manifest.count += static_cast<std::uint64_t>(experiments);
  return base::ReplaceFileAtomically(BatchManifestName(table), BatchManifestJson(manifest));
}

}  // namespace dorov
