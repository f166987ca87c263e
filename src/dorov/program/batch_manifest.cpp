/*
 * Decides, before a run's first experiment, what becomes of the manifest beside its results table,
 * and keeps that manifest in step as the table grows. PlanBatchManifest reads the table and its
 * manifest, describes a seeded run as a manifest of its own, and compares the two into a
 * ManifestPlan. UpdateManifest then turns the plan into a write or a removal as experiments are
 * added; it changes the plan it is given, so the same plan must be passed through the whole run.
 * Manifests are written as JSON by BatchManifestJson and read back by ReadBatchManifest, and the
 * two must agree on member names and on how directories are named.
 */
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

// The directory the table lies in, absolute.
std::filesystem::path TableDirectory(const std::string& table) {
  // The error code keeps absolute from throwing: when it fails it returns an empty path, and the
  // directory is then empty too.
  std::error_code error;
  return std::filesystem::absolute(table, error).lexically_normal().parent_path();
}

// A tree below the table's directory is named relative to it, so that the two can move
// together; any other by its absolute name.
std::string TreeName(const std::string& tree, const std::string& table) {
  // The comparison is by name alone; nothing on the disk is looked at. For the table /d/t.csv the
  // tree /d/out becomes "out", while /e/out gives "../e/out", which begins with ".." and so keeps
  // its full name. Where no relative path exists, lexically_relative gives an empty one and the
  // tree is kept as given.
  const std::filesystem::path below =
      std::filesystem::path(tree).lexically_relative(TableDirectory(table));
  return !below.empty() && *below.begin() != ".." ? below.string() : tree;
}

std::string VersionName() {
#ifdef DOROV_VERSION
  return DOROV_VERSION;
#else
  return "unknown";
#endif
}

// The batch a seeded run names, as its manifest begins.
base::Result<BatchManifest> RunManifest(const Options& options, const Scenario& scenario) {
  // The count is not set here: UpdateManifest adds to it as the table takes experiments. Reading
  // the scenario's inputs is the step that can fail, and its problem ends the planning.
  BatchManifest run;
  run.version = VersionName();
  run.scenario = scenario.FileName;
  const base::Result<std::string> inputs = InputsFingerprint(scenario);
  if (!inputs) return inputs.problem();
  run.inputsHash = *inputs;
  run.cities = scenario.CityCount();
  run.citiesHash = CitiesFingerprint(scenario);
  // The sole caller comes here after finding a seed, so the 0 does not stand for an unseeded run.
  run.seed = options.seed.value_or(0);
  for (const ScenarioOverride& override : options.overrides)
    run.overrides.push_back(override.name + "=" + override.value);
  run.first = static_cast<std::uint64_t>(options.first);
  std::error_code error;
  // Made absolute and normal because the plans compare this name as a string with the one
  // ReadBatchManifest gives, which has had the same treatment.
  if (options.exportDir)
    run.exportDirectory =
        std::filesystem::absolute(*options.exportDir, error).lexically_normal().string();
  if (options.atlasDir)
    run.atlasDirectory =
        std::filesystem::absolute(*options.atlasDir, error).lexically_normal().string();
  return run;
}

// The last experiment the command names: --experiments, one for a headless run without
// keys, else as many as the numbers go.
std::uint64_t LastNamed(const Options& options) {
  // With --first 10 and --experiments 5 the last is 10 + 5 - 1 = 14. The first number is part of
  // the count, hence the 1 taken off.
  const std::uint64_t first = static_cast<std::uint64_t>(options.first);
  if (options.experiments) return first + static_cast<std::uint64_t>(*options.experiments) - 1;
  if (options.headless && !options.keys) return first;
  return LastExperimentNumber;
}

// A seeded run without --append: the batch it names completed on its own table.
base::Result<ManifestPlan> PlanSeededBatch(const TableOrigin& origin, const BatchManifest& run,
                                           const Options& options) {
  ManifestPlan plan;
  const SeededPlan seeded = PlanSeededRun(origin, run, LastNamed(options));
  plan.note = seeded.message;
  // Set ahead of the switch because a complete batch returns from it, and its exports may need
  // making good as well. Both sides must name an export tree, and the same one: experiments
  // exported elsewhere are not this run's to look for.
  if ((seeded.step == SeededStep::Continue || seeded.step == SeededStep::Complete) &&
      origin.manifest && origin.manifest->exportDirectory && run.exportDirectory &&
      *origin.manifest->exportDirectory == *run.exportDirectory) {
    plan.exportedFirst = origin.manifest->first;
    plan.exportedCount = origin.manifest->count;
  }
  switch (seeded.step) {
    case SeededStep::Refuse:
      return base::Problem{seeded.message};
    case SeededStep::Complete:
      plan.complete = true;
      return plan;
    case SeededStep::Start:
      // A manifest without its table describes nothing any more.
      plan.removeExisting = origin.manifest.has_value();
      plan.manifest = run;
      return plan;
    case SeededStep::Continue:
      break;
  }
  // Reached for Continue alone, and origin.manifest is used unchecked from here on, so
  // PlanSeededRun must give that step only for a table with a manifest. A manifest that counts no
  // experiments has nothing to preserve, so the run's own takes its place, with its own export and
  // atlas directories.
  if (origin.manifest->count == 0) {
    plan.manifest = run;
    return plan;
  }
  plan.manifest = origin.manifest;
  // Left empty when the run starts where the command says, so a value here means that experiments
  // already in the table are skipped.
  if (seeded.first != run.first) plan.first = seeded.first;
  // The manifest names an export tree only while that tree holds every experiment.
  if (run.exportDirectory != origin.manifest->exportDirectory)
    plan.manifest->exportDirectory.reset();
  // A run's atlas counts only its own experiments.
  plan.manifest->atlasDirectory.reset();
  return plan;
}

}  // namespace

base::Result<std::string> InputsFingerprint(const Scenario& scenario) {
  // The bytes of the files are joined in a fixed order, scenario, communication picture, landscape
  // picture, and fingerprinted as one. Changing the order or the separators changes the
  // fingerprint of unchanged inputs, so manifests already written would no longer match.
  const base::Result<std::string> scenarioBytes = base::ReadWholeFile(scenario.FileName);
  if (!scenarioBytes) return scenarioBytes.problem();
  std::string inputs = *scenarioBytes;
  for (const std::string* picture : {&scenario.CommunicationPicture, &scenario.LandscapePicture}) {
    const base::Result<std::string> bytes =
        base::ReadWholeFile(ResolvePictureName(*picture, scenario.FileName));
    if (!bytes) return bytes.problem();
    // The length ahead of each picture marks where it ends. Pictures holding "ab" and "c" give 2,
    // ab, 1, c, while "a" and "bc" give 1, a, 2, bc; without the lengths, bytes moved from one
    // file to the next could go unnoticed.
    inputs += '\n' + std::to_string(bytes->size()) + '\n' + *bytes;
  }
  return Fingerprint(inputs);
}

// Gives no problem of its own: what cannot be read is left at its default or told in
// manifestProblem, and the planning decides what that means.
TableOrigin ReadTableOrigin(const std::string& table) {
  TableOrigin origin;
  origin.table = table;
  origin.exists = base::FileExists(table);
  std::error_code error;
  // weakly_canonical also takes a path whose last parts do not exist, as for a table not yet
  // created. If it fails, the name as given serves as the identity.
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(table, error);
  origin.identity = error ? table : canonical.string();
  if (origin.exists) {
    const base::Result<unsigned long> held = TableExperiments(table);
    if (held) origin.experiments = *held;
  }
  base::Result<std::optional<BatchManifest>> read = ReadBatchManifest(table);
  if (!read)
    origin.manifestProblem = read.problem().message;
  else
    origin.manifest = std::move(read).value();
  return origin;
}

std::string BatchManifestName(const std::string& table) {
  return TableManifestName(table);
}

// Members that may be absent (ended_early, export, atlas) are left out rather than written empty,
// and ParseBatchManifest takes their absence as none. The trees are named by TreeName, which
// ReadBatchManifest undoes.
std::string BatchManifestJson(const BatchManifest& manifest, const std::string& table) {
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
  if (!manifest.endedEarly.empty()) json["ended_early"] = manifest.endedEarly;
  if (manifest.exportDirectory) json["export"] = TreeName(*manifest.exportDirectory, table);
  if (manifest.atlasDirectory) json["atlas"] = TreeName(*manifest.atlasDirectory, table);
  // Names of the system's own files are bytes; a name that is no UTF-8 stays readable.
  return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

namespace {

// The whole number `key` holds, from `low` to `high`: a fraction, a sign or a number beyond
// them is refused, not rounded or wrapped.
base::Result<std::uint64_t> WholeMember(const Json& json, const char* key, std::uint64_t low,
                                        std::uint64_t high) {
  const auto member = json.find(key);
  if (member == json.end()) return base::Problem{std::string("\"") + key + "\" is missing"};
  // The parser keeps -1 as a signed number, and 1.0 or a number too big for 64 bits as a floating
  // one, so the type test refuses all three. It must stand before the get calls, which would throw
  // on a string or a list.
  if (!member->is_number_unsigned() || member->get<std::uint64_t>() < low ||
      member->get<std::uint64_t>() > high)
    return base::Problem{std::string("\"") + key + "\" is " + member->dump() +
                         ", not a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high)};
  return member->get<std::uint64_t>();
}

}  // namespace

// Works in two parts: text members are read inside the try, where a wrong one throws, and numbers
// go through WholeMember, which reports a problem with its range. Members with other names are
// ignored.
base::Result<BatchManifest> ParseBatchManifest(std::string_view text) {
  // The false turns exceptions off: text that is not JSON comes back as a discarded value, tested
  // next.
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return base::Problem{"it is no JSON object"};
  BatchManifest manifest;
  try {
    manifest.version = json.at("dorov").get<std::string>();
    manifest.scenario = json.at("scenario").get<std::string>();
    manifest.inputsHash = json.at("inputs").get<std::string>();
    manifest.citiesHash = json.at("city_list").get<std::string>();
    manifest.overrides = json.at("set").get<std::vector<std::string>>();
    if (json.contains("export")) manifest.exportDirectory = json.at("export").get<std::string>();
    if (json.contains("atlas")) manifest.atlasDirectory = json.at("atlas").get<std::string>();
  } catch (const Json::exception& error) {
    // The JSON library reports a missing or mistyped member only by throwing.
    return base::Problem{error.what()};
  }
  const base::Result<std::uint64_t> cities = WholeMember(json, "cities", 0, MaxCities);
  if (!cities) return cities.problem();
  manifest.cities = static_cast<std::uint32_t>(*cities);
  const base::Result<std::uint64_t> seed = WholeMember(json, "seed", 0, UINT64_MAX);
  if (!seed) return seed.problem();
  manifest.seed = *seed;
  // Experiments are numbered from 1 to 65535, as a batch numbers them.
  const base::Result<std::uint64_t> first = WholeMember(json, "first", 1, MaxExperimentNumber);
  if (!first) return first.problem();
  manifest.first = *first;
  // The bound depends on first, which must be checked before it: a first of 65535 leaves room for
  // 1 experiment, a first of 1 for 65535. So the last number stays within the range and the
  // subtraction cannot wrap.
  const base::Result<std::uint64_t> count =
      WholeMember(json, "count", 0, MaxExperimentNumber + 1 - manifest.first);
  if (!count) return count.problem();
  manifest.count = *count;
  if (const auto early = json.find("ended_early"); early != json.end()) {
    // The numbers of experiments the manifest holds.
    const std::uint64_t last = manifest.first + manifest.count - 1;
    if (!early->is_array()) return base::Problem{"\"ended_early\" is no list of experiments"};
    for (const Json& number : *early) {
      // With first 10 and count 5 the numbers 10 to 14 pass. With a count of 0, last is one below
      // first, so an empty list is the only one accepted. The type is tested first because get
      // would throw here, outside the try.
      if (!number.is_number_unsigned() || number.get<std::uint64_t>() < manifest.first ||
          number.get<std::uint64_t>() > last)
        return base::Problem{"\"ended_early\" holds " + number.dump() +
                             ", not the number of an experiment from " +
                             std::to_string(manifest.first) + " to " + std::to_string(last)};
      manifest.endedEarly.push_back(number.get<std::uint64_t>());
    }
  }
  return manifest;
}

base::Result<std::optional<BatchManifest>> ReadBatchManifest(const std::string& table) {
  const std::string name = BatchManifestName(table);
  const base::Result<std::optional<std::string>> bytes =
      base::ReadFileIfPresent(name, MaxManifestBytes);
  if (!bytes)
    return base::Problem{"dorov: the manifest " + name +
                         " cannot be read: " + bytes.problem().message};
  // A missing file is an ordinary answer, not a problem: the result succeeds and holds nullopt,
  // which callers must keep apart from a manifest that cannot be read.
  if (!*bytes) return std::optional<BatchManifest>{};
  base::Result<BatchManifest> manifest = ParseBatchManifest(**bytes);
  if (!manifest)
    return base::Problem{"dorov: the manifest " + name +
                         " cannot be read: " + manifest.problem().message};
  // Joining a path to an absolute one gives the absolute one, so both forms TreeName writes are
  // handled: beside /d/t.csv, "out" becomes /d/out, and /e/out stays.
  for (std::optional<std::string>* tree : {&manifest->exportDirectory, &manifest->atlasDirectory})
    if (*tree) *tree = (TableDirectory(table) / **tree).lexically_normal().string();
  return std::optional<BatchManifest>(std::move(manifest).value());
}

// Seeded runs without --append go to PlanSeededBatch if the manifest is readable or absent. What
// is left is a manifest that cannot be read, then runs that add to the table as it stands. Nothing
// on the disk is changed here.
base::Result<ManifestPlan> PlanBatchManifest(const Options& options, const Scenario& scenario) {
  const std::string& table = options.ResultsName;
  const std::string manifestName = BatchManifestName(table);
  const TableOrigin origin = ReadTableOrigin(table);
  std::optional<BatchManifest> run;
  if (options.seed) {
    base::Result<BatchManifest> named = RunManifest(options, scenario);
    if (!named) return named.problem();
    run = std::move(named).value();
  }
  if (run && !options.append && origin.manifestProblem.empty())
    return PlanSeededBatch(origin, *run, options);

  ManifestPlan plan;
  if (!origin.manifestProblem.empty()) {
    // Not a manifest of ours (or unreadable): someone else's file, kept as it is.
    if (run && !options.append && origin.exists && origin.experiments > 0) {
      // Without a readable manifest there is no telling which experiments the table holds, so the
      // run ends here whatever step is returned; only the message is used, after the reason the
      // manifest could not be read.
      const SeededPlan refused = PlanSeededRun(origin, *run, LastNamed(options));
      return base::Problem{origin.manifestProblem + "\n" + refused.message};
    }
    if (run)
      plan.note = origin.manifestProblem + "; it is left as it is, and " + table +
                  " gets no manifest from this run";
    // With neither a manifest nor removeExisting in the plan, UpdateManifest asks for no write and
    // no removal, which is what leaves the foreign file alone.
    return plan;
  }
  const std::optional<BatchManifest>& existing = origin.manifest;
  // A manifest without its table describes nothing any more.
  if (existing && !origin.exists) plan.removeExisting = true;
  // For an unseeded run the plan's manifest stays empty even on a new table, since run is empty
  // then.
  if (!existing || !origin.exists) {
    // A table that holds experiments no manifest describes gets none; a new one does.
    if (!origin.exists) plan.manifest = run;
    return plan;
  }

  // A Status tests false when it carries a problem, so !untrue below means that the manifest would
  // be untrue.
  base::Status untrue;
  if (!ManifestDescribes(origin))
    untrue =
        base::Problem{manifestName + " says " + std::to_string(existing->count) + " experiments, " +
                      table + " holds " + std::to_string(origin.experiments)};
  else
    untrue = CheckContinuation(table, origin.experiments, *existing, run ? &*run : nullptr);
  if (!untrue) {
    // Only marked here: the file goes when UpdateManifest is called for the first addition, so a
    // run that records nothing leaves it in place.
    plan.removeExisting = true;
    plan.note = "dorov: " + untrue.problem().message + "; " + manifestName +
                " is removed as this run adds to the table, since it would be untrue";
    return plan;
  }
  plan.manifest = existing;
  if (run->exportDirectory != existing->exportDirectory) plan.manifest->exportDirectory.reset();
  plan.manifest->atlasDirectory.reset();
  return plan;
}

// Must be called once for each addition to the table, with the number added and the total after
// it, since the count in the plan grows by each call.
ManifestChange UpdateManifest(const std::string& table, ManifestPlan& plan, int experiments,
                              unsigned long tableExperiments,
                              const std::vector<std::uint64_t>& endedEarly) {
  ManifestChange change;
  if (plan.removeExisting) {
    // Cleared so that the removal is asked for once. If the plan also has a manifest, the
    // operation set here is replaced further down.
    plan.removeExisting = false;
    change.op = ManifestOp::Remove;
  }
  if (!plan.manifest) return change;
  plan.manifest->count += static_cast<std::uint64_t>(experiments);
  plan.manifest->endedEarly.insert(plan.manifest->endedEarly.end(), endedEarly.begin(),
                                   endedEarly.end());
  // The plan's count and the table's total must agree: a manifest of 40 experiments and 1 more
  // makes 41, and a table then holding 43 has taken 2 from elsewhere. Dropping the manifest from
  // the plan makes later calls return early, so the message is printed once and no manifest is
  // written again in this run.
  if (plan.manifest->count != tableExperiments) {
    // Another run added to the table meanwhile: no manifest describes the table now.
    plan.manifest.reset();
    PrintError("dorov: " + table + " holds " + std::to_string(tableExperiments) +
               " experiments, of this run and another; " + BatchManifestName(table) +
               " is removed, since it would be untrue");
    // The manifest from the previous addition may still lie beside the table with its older count,
    // so it has to go, even if removeExisting was not set.
    change.op = ManifestOp::Remove;
    return change;
  }
  change.op = ManifestOp::Write;
  change.text = BatchManifestJson(*plan.manifest, table);
  return change;
}

}  // namespace dorov
