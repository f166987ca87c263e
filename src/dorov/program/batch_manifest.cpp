#include "dorov/program/batch_manifest.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/files.h"
#include "dorov/program/startup.h"
#include "platform/fatal.h"

namespace dorov {
namespace {

// Members in the order written, so that the file reads from the batch to its extent.
using Json = nlohmann::ordered_json;

std::string FileBytes(const std::string& name) {
  base::Result<std::string> bytes = base::ReadWholeFile(name);
  if (!bytes) throw platform::Fatal(bytes.problem().status, bytes.problem().message);
  return std::move(*bytes);
}

// The scenario file and both its pictures: shards of one batch must have run on the same.
std::string InputsFingerprint(const Scenario& scenario) {
  std::string inputs = FileBytes(scenario.FileName);
  for (const std::string* picture : {&scenario.CommunicationPicture, &scenario.LandscapePicture}) {
    const std::string bytes = FileBytes(ResolvePictureName(*picture, scenario.FileName));
    inputs += '\n' + std::to_string(bytes.size()) + '\n' + bytes;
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

[[noreturn]] void Refuse(const std::string& message) {
  throw platform::Fatal(1, message);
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

std::optional<BatchManifest> ParseBatchManifest(std::string_view text, std::string& problem) {
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    problem = "it is no JSON object";
    return std::nullopt;
  }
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
    problem = error.what();
    return std::nullopt;
  }
  if (manifest.first == 0) {
    problem = "\"first\" is 0; experiments are numbered from 1";
    return std::nullopt;
  }
  return manifest;
}

std::optional<BatchManifest> ReadBatchManifest(const std::string& table) {
  const std::string name = BatchManifestName(table);
  std::error_code error;
  if (!std::filesystem::exists(name, error)) return std::nullopt;
  std::string problem;
  std::optional<BatchManifest> manifest = ParseBatchManifest(FileBytes(name), problem);
  if (!manifest) Refuse("dorov: the manifest " + name + " cannot be read: " + problem);
  return manifest;
}

std::optional<BatchManifest> PrepareBatchManifest(const Options& options,
                                                  const Scenario& scenario) {
  const std::string& table = options.ResultsName;
  const std::string manifestName = BatchManifestName(table);
  std::error_code error;
  const bool tableExists = std::filesystem::exists(table, error);
  std::optional<BatchManifest> existing = ReadBatchManifest(table);
  if (!tableExists && existing) {
    // A manifest without its table describes nothing any more.
    std::filesystem::remove(manifestName, error);
    existing.reset();
  }
  if (existing && !options.seed)
    Refuse("dorov: " + table + " holds a seeded batch (" + manifestName +
           "); unseeded experiments would make its manifest untrue; use another results table, "
           "or remove " +
           manifestName + " to add to it without a manifest");
  if (!existing && !options.manifest) return std::nullopt;
  if (!existing && tableExists)
    Refuse("dorov: " + table +
           " already holds experiments that no manifest describes; a manifest of this run "
           "would be untrue; use another results table for --manifest");

  BatchManifest run;
  run.version = VersionName();
  run.scenario = scenario.FileName;
  run.inputsHash = InputsFingerprint(scenario);
  run.cities = scenario.CityCount();
  run.citiesHash = CitiesFingerprint(scenario);
  run.seed = *options.seed;
  for (const ScenarioOverride& override : options.overrides)
    run.overrides.push_back(override.name + "=" + override.value);
  run.first = static_cast<std::uint64_t>(options.first);
  if (options.exportDir)
    run.exportDirectory =
        std::filesystem::absolute(*options.exportDir, error).lexically_normal().string();
  if (!existing) return run;

  // A run that continues the batch keeps the manifest true, with or without --manifest.
  std::string problem;
  const std::optional<unsigned long> held = TableExperiments(table, problem);
  if (!held) Refuse(problem);
  if (auto refusal = ContinuationProblem(table, *held, *existing, run)) Refuse(*refusal);
  return existing;
}

void CountExperimentInManifest(const std::string& table, BatchManifest& manifest) {
  ++manifest.count;
  const base::Status written =
      base::ReplaceFileAtomically(BatchManifestName(table), BatchManifestJson(manifest));
  if (!written) throw platform::Fatal(written.problem().status, written.problem().message);
}

}  // namespace dorov
