/*
 * Merges the result tables of several shards into one table, and on request their export trees and
 * atlas counts too. RunMerge settles and reads each input first, then has OrderShards give the
 * sequence in which the helpers walk the shards, as indices into the vector of inputs. The export
 * copies are planned and the atlas counts summed before the merged table is begun, so a refusal
 * there comes before those outputs are written. The table is then written to a replacement file,
 * the experiment directories and atlas counts are put in place, and the table and its manifest
 * follow last.
 */
#include "dorov/program/merge_command.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "dorov/program/batch_manifest.h"
#include "dorov/program/output_paths.h"
#include "dorov/study/atlas.h"
#include "dorov/study/export.h"
#include "dorov/study/export_tree.h"
#include "dorov/study/merge.h"
#include "dorov/study/results.h"

namespace dorov {
namespace {

namespace fs = std::filesystem;

base::Problem Refusal(const std::string& message) {
  return base::Problem{message};
}

// One experiment directory to be copied into the merged export tree.
struct ExportCopy {
  // Both paths end in the same experiment directory name; only the tree above it differs.
  fs::path from;
  fs::path to;
};

base::Problem ExportRefusal(const ShardInput& shard, const std::string& why) {
  return Refusal("dorov: cannot merge the export of " + shard.table + ": " + why);
}

// Plans the gathering of every shard's experiment directories into `target`; refuses a
// shard without an export tree, a tree that lacks one of the shard's experiments or holds
// anything but plain files in them, and an entry already in `target` that is not the same
// experiment directory as the shard's.
base::Result<std::vector<ExportCopy>> PlanExportCopies(const std::vector<ShardInput>& shards,
                                                       const std::vector<std::size_t>& order,
                                                       const fs::path& target) {
  std::vector<ExportCopy> copies;
  std::error_code error;
  // The format of the first experiment: a merged tree holds one, as a batch's does.
  std::optional<std::pair<ExportFormat, std::string>> format;
  // Nothing is copied in this loop: it only reads and compares, so a refusal at the last shard
  // leaves no directories of the earlier ones behind in the target.
  for (const std::size_t k : order) {
    const ShardInput& shard = shards[k];
    if (!shard.manifest || !shard.manifest->exportDirectory)
      return ExportRefusal(shard, "its manifest names no export directory");
    const fs::path source(*shard.manifest->exportDirectory);
    // With an error code this call does not throw: a target that does not exist yet gives false,
    // and the shard's experiments are then planned as copies.
    const bool inPlace = fs::equivalent(source, target, error);
    // The end is exclusive: first 101 and count 50 visit experiments 101 to 150, and a count of 0
    // visits none.
    for (std::uint64_t e = shard.manifest->first; e < shard.manifest->first + shard.manifest->count;
         ++e) {
      const std::string name = ExperimentDirectoryName(static_cast<int>(e));
      const std::string from = (source / name).string(), to = (target / name).string();
      // Read before the in-place test below, so that a shard whose tree is the target itself is
      // still checked for missing experiments and for its format.
      const base::Result<std::vector<std::string>> files = ExperimentFiles(from);
      if (!files) return ExportRefusal(shard, files.problem().message);
      const ExportFormat held = ExportFormatOf(*files);
      // The path is kept beside the format so that a later refusal can name both directories that
      // disagree.
      if (!format) format.emplace(held, from);
      if (held != format->first)
        return ExportRefusal(shard, from + " holds its fields as " + ExportFormatText(held) +
                                        " and " + format->second + " as " +
                                        ExportFormatText(format->first) +
                                        ": a merged export holds one format");
      if (inPlace) continue;
      // There are three answers besides a problem: no value means the name is free and the copy is
      // planned, false means something other than a plain directory holds it, and true means a
      // directory is there to be compared.
      const base::Result<std::optional<bool>> there = IsPlainDirectory(to);
      if (!there) return there.problem();
      if (!*there) {
        copies.push_back({from, to});
        continue;
      }
      if (!**there)
        return ExportRefusal(shard, to + " is there already and is no experiment directory");
      // An equal directory already in the target is accepted and not planned again, so a merge
      // repeated after some of its copies were made carries on with the rest.
      const base::Result<bool> same = SameExperiment(to, from);
      if (!same) return ExportRefusal(shard, same.problem().message);
      if (!*same) return ExportRefusal(shard, to + " is there already and differs from " + from);
    }
  }
  // Experiments of other batches already in the tree count too.
  if (format)
    if (const std::optional<std::string> other =
            ExperimentOfOtherFormat(target.string(), format->first))
      return Refusal("dorov: cannot merge the exports into " + target.string() + ": " + *other +
                     " holds its fields as " +
                     ExportFormatText(format->first == ExportFormat::Npy ? ExportFormat::Csv
                                                                         : ExportFormat::Npy) +
                     " and " + format->second + " as " + ExportFormatText(format->first) +
                     ": a merged export holds one format");
  return copies;
}

// Each experiment directory is copied under a passing name and then renamed, so that the
// tree never shows half an experiment.
base::Status CopyExports(const std::vector<ExportCopy>& copies, const fs::path& target) {
  std::error_code error;
  // Missing parents are made too, and a directory that is already there is no error. This runs
  // even with no copies planned, so the target named in the manifest exists.
  fs::create_directories(target, error);
  if (error) return base::FileProblem("Create directory", target.string(), error.value());
  // The first failure ends the copying, and directories copied before it stay where they are; the
  // next plan compares them with their sources.
  for (const ExportCopy& copy : copies)
    if (base::Status copied = CopyExperiment(copy.from.string(), copy.to.string()); !copied)
      return copied;
  return {};
}

// The export directory every shard shares, if they all share one.
std::optional<std::string> SharedExportDirectory(const std::vector<ShardInput>& shards,
                                                 const std::vector<std::size_t>& order) {
  // Each shard in `order` must have a manifest and `order` must not be empty, since both are used
  // here without a test.
  const std::optional<std::string>& first = shards[order.front()].manifest->exportDirectory;
  // The paths are compared as recorded, so two spellings of one directory count as different. Two
  // absent ones are equal, so shards that all name no export give no value as well.
  for (const std::size_t k : order)
    if (shards[k].manifest->exportDirectory != first) return std::nullopt;
  return first;
}

// The sum of the shards' atlas counts; each shard's manifest must name its atlas directory,
// whose counts must count exactly the shard's experiments.
base::Result<AtlasCounts> GatherAtlas(const std::vector<ShardInput>& shards,
                                      const std::vector<std::size_t>& order) {
  AtlasCounts total;
  for (const std::size_t k : order) {
    const ShardInput& shard = shards[k];
    if (!shard.manifest || !shard.manifest->atlasDirectory)
      return Refusal("dorov: cannot merge the atlas of " + shard.table +
                     ": its manifest names no atlas directory (--atlas DIR, in the run that made "
                     "the whole table)");
    const std::string name = (fs::path(*shard.manifest->atlasDirectory) / AtlasCountsName).string();
    const base::Result<std::string> text = ReadAtlasCountsText(name);
    if (!text)
      return Refusal("dorov: cannot merge the atlas of " + shard.table + ": " +
                     text.problem().message);
    AtlasCounts part;
    if (base::Status parsed = ParseAtlasCounts(*text, name, part); !parsed)
      return Refusal("dorov: cannot merge the atlas of " + shard.table + ": " +
                     parsed.problem().message);
    // Counts of 40 experiments beside a table of 50 are refused: added up, they would give a total
    // that does not match the merged table.
    if (part.experiments != shard.manifest->count)
      return Refusal("dorov: cannot merge the atlas of " + shard.table + ": " + name + " counts " +
                     std::to_string(part.experiments) + " experiments, the table holds " +
                     std::to_string(shard.manifest->count));
    // The first shard's counts become the total as they are, and only the later ones go through
    // AddAtlasCounts, which can refuse a part that does not fit.
    if (k == order.front()) {
      total = std::move(part);
    } else if (base::Status added = AddAtlasCounts(total, part); !added) {
      return Refusal("dorov: cannot merge the atlas of " + shard.table + ": " + name + ": " +
                     added.problem().message);
    }
  }
  return total;
}

// Only what the user gave is set as a bound; the other fields keep the defaults of BatchBounds.
BatchBounds BoundsFrom(const Options& options) {
  BatchBounds bounds;
  bounds.seed = options.seed;
  // `options.first` holds a number whether or not it was given, so the flag decides if it counts
  // as a bound.
  if (options.firstGiven) bounds.first = static_cast<std::uint64_t>(options.first);
  if (options.experiments) bounds.count = static_cast<std::uint64_t>(*options.experiments);
  return bounds;
}

}  // namespace

// Needs `options.mergeOutput` to be set. Gives 0 once the merge is complete, and otherwise the
// problem of the first step that failed.
base::Result<int> RunMerge(const Options& options) {
  const std::string& out = *options.mergeOutput;
  // Comes before the loop because settling a table may already change files.
  if (base::Status paths = CheckMergeOutputs(options); !paths) return paths.problem();
  std::vector<ShardInput> shards;
  std::vector<std::string> identities;
  for (const std::string& table : options.mergeInputs) {
    // The same table twice would hold its experiments twice, manifest or not.
    const std::string identity = ReadTableOrigin(table).identity;
    if (std::find(identities.begin(), identities.end(), identity) != identities.end())
      return Refusal("dorov: cannot merge " + table +
                     ": it is given twice, and its experiments would be counted twice");
    identities.push_back(identity);
    // A journal a shard's writer left is folded first, so that its manifest agrees with it.
    if (const base::Status settled = SettleTable(table); !settled) return settled.problem();
    // A table without a manifest is no problem here: it gives an empty optional, and the shard is
    // kept without one.
    base::Result<std::optional<BatchManifest>> manifest = ReadBatchManifest(table);
    if (!manifest) return manifest.problem();
    shards.push_back({table, std::move(manifest).value()});
  }

  const base::Result<std::vector<std::size_t>> order = OrderShards(shards, BoundsFrom(options));
  if (!order) return order.problem();
  // Taken from the first shard, this decides for the whole merge whether exports and atlas counts
  // can be gathered and whether a manifest is written or removed.
  const bool recorded = shards.front().manifest.has_value();

  std::vector<ExportCopy> copies;
  std::error_code error;
  // Made absolute because this path also goes into the merged manifest, where it must not depend
  // on the working directory. The normalising works on the text alone: run in /data,
  // "runs/../merged" becomes "/data/merged".
  const std::optional<fs::path> exportTarget =
      options.exportDir
          ? std::optional<fs::path>(fs::absolute(*options.exportDir, error).lexically_normal())
          : std::nullopt;
  if (exportTarget) {
    if (!recorded)
      return Refusal("dorov: cannot merge export trees: the tables have no manifests to find them");
    base::Result<std::vector<ExportCopy>> planned = PlanExportCopies(shards, *order, *exportTarget);
    if (!planned) return planned.problem();
    copies = std::move(planned).value();
  }

  std::optional<AtlasCounts> atlas;
  if (options.atlasDir) {
    if (!recorded)
      return Refusal("dorov: cannot merge atlas counts: the tables have no manifests to find them");
    base::Result<AtlasCounts> gathered = GatherAtlas(shards, *order);
    if (!gathered) return gathered.problem();
    atlas = std::move(gathered).value();
  }

  std::vector<MergeSource> sources;
  // The tables are listed in batch order, not in the order given on the command line, each with
  // its manifest's count where it has one.
  for (const std::size_t k : *order) {
    const ShardInput& shard = shards[k];
    sources.push_back(
        {shard.table, shard.manifest ? std::optional(shard.manifest->count) : std::nullopt});
  }
  // The merged table and its manifest take their places together, under the table's lock.
  base::Result<std::unique_ptr<TableHold>> hold = HoldTable(out);
  // The hold lives until the function returns, so it spans the writing of the table, the copies
  // and the final Replace.
  if (!hold) return hold.problem();
  base::FileReplacement table(out);
  if (const base::Status begun = table.Begin(); !begun) return begun.problem();
  Fnv64 fingerprint;
  // Each piece is hashed as it is written, so the fingerprint handed to Replace covers the merged
  // bytes without reading the file again.
  const MergeSink sink = [&](std::string_view bytes) {
    fingerprint.Add(bytes);
    return table.Write(bytes);
  };
  if (const base::Status merged = MergeTables(sources, sink); !merged) return merged.problem();

  // Done before the table is replaced: if a copy fails, the merge returns here and no new table or
  // manifest refers to exports that did not arrive.
  if (exportTarget) {
    if (const base::Status copied = CopyExports(copies, *exportTarget); !copied)
      return copied.problem();
  }
  const fs::path atlasTarget =
      options.atlasDir ? fs::absolute(*options.atlasDir, error).lexically_normal() : fs::path();
  if (atlas) {
    fs::create_directories(atlasTarget, error);
    if (error) return base::FileProblem("Create directory", atlasTarget.string(), error.value());
    if (const base::Status written = base::ReplaceFileAtomically(
            (atlasTarget / AtlasCountsName).string(), AtlasCountsText(*atlas));
        !written)
      return written.problem();
  }
  ManifestChange manifest;
  // Declared outside the branch because the closing message reads its range and seed.
  BatchManifest merged;
  if (recorded) {
    merged = MergedManifest(shards, *order);
    // Without a new target the exports stay where they are, and one directory can be named only if
    // the shards agree: two shards in /data/exp keep it, while /data/a and /data/b leave the field
    // empty.
    merged.exportDirectory = exportTarget ? std::optional(exportTarget->string())
                                          : SharedExportDirectory(shards, *order);
    if (atlas) merged.atlasDirectory = atlasTarget.string();
    manifest = {ManifestOp::Write, BatchManifestJson(merged, out)};
  } else {
    // A manifest left from an earlier table of this name would now be untrue.
    manifest.op = ManifestOp::Remove;
  }
  // The last change to the outputs, made when the exports and atlas counts that the manifest names
  // are already in place.
  if (const base::Status replaced = (*hold)->Replace(table, fingerprint.Hex(), manifest); !replaced)
    return replaced.problem();

  if (!recorded) {
    std::fprintf(stderr,
                 "dorov: the tables have no manifests: merged %zu tables in the order given, "
                 "without checking that they tile one batch, into %s\n",
                 sources.size(), out.c_str());
    return 0;
  }
  // The last experiment is first + count - 1, so first 1 and count 300 print as 1 to 300. The
  // casts make the 64-bit values match %llu on platforms where their type is not unsigned long
  // long.
  std::fprintf(stderr, "dorov: merged %zu tables, experiments %llu to %llu of seed %llu, into %s\n",
               sources.size(), static_cast<unsigned long long>(merged.first),
               static_cast<unsigned long long>(merged.first + merged.count - 1),
               static_cast<unsigned long long>(merged.seed), out.c_str());
  // Only the counts were merged, so the message gives the command that draws the maps from them.
  if (atlas)
    std::fprintf(stderr,
                 "dorov: their atlas counts in %s; the maps: dorov --atlas %s --atlas-from %s "
                 "SCENARIO\n",
                 (atlasTarget / AtlasCountsName).c_str(), atlasTarget.c_str(),
                 (atlasTarget / AtlasCountsName).c_str());
  return 0;
}

}  // namespace dorov
