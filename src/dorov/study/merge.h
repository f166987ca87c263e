// merge: shards of one seeded batch put back together. A seeded batch keeps a manifest
// beside its table saying which experiments of which batch the table holds; the merge
// orders shards by their manifests, checks that they tile the batch, and streams their
// tables into the table one run of the whole batch writes, one city line at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dorov/model/world.h"

namespace dorov {

// Experiments first .. first + count - 1 of one seeded batch. Two manifests belong to one
// batch when everything but first, count and the export and atlas directories agrees.
struct BatchManifest {
  std::string version;                    // of the dorov that ran the experiments
  std::string scenario;                   // the scenario file as named on the command line
  std::string inputsHash;                 // of the scenario file and its two pictures
  std::uint32_t cities = 0;               // cities of the scenario
  std::string citiesHash;                 // of the city names and cells
  std::uint64_t seed = 0;                 // --seed
  std::vector<std::string> overrides;     // scenario values changed on the command line, in order
  std::uint64_t first = 1;                // number of the first experiment held
  std::uint64_t count = 0;                // experiments held
  std::vector<std::uint64_t> endedEarly;  // numbers of those ended with the space bar
  std::optional<std::string> exportDirectory;  // absolute, when the batch exported
  std::optional<std::string> atlasDirectory;   // absolute: --atlas, counting every experiment
};

// 64-bit FNV-1a of `bytes`, as 16 lower-case hex digits: a fingerprint, not a secret.
std::string Fingerprint(std::string_view bytes);

// The fingerprint of the scenario's city list: names, columns and rows in order.
std::string CitiesFingerprint(const Scenario& scenario);

// Why `other` is not of the same batch as `manifest`, in words that finish "... than the
// other shard" style sentences ("another seed (2, not 1)"); nullopt when it is.
std::optional<std::string> BatchDifference(const BatchManifest& manifest,
                                           const BatchManifest& other);

// Whether a run may add its experiments to the table `table`, which holds
// `tableExperiments` and whose manifest is `existing`, and leave the manifest true: only a
// seeded run (`run`: its first experiment, count 0; null for an unseeded run) that continues
// the same batch does. The problem says why not, in words that are not yet a message ("t.out
// holds experiments 1 to 4 of seed 5, and this run is not seeded").
base::Status CheckContinuation(const std::string& table, std::uint64_t tableExperiments,
                               const BatchManifest& existing, const BatchManifest* run);

// A shard as given to the merge: its table's file name and, when it has one, its manifest.
struct ShardInput {
  std::string table;
  std::optional<BatchManifest> manifest;
};

// What the batch as a whole must be, when the command line says so.
struct BatchBounds {
  std::optional<std::uint64_t> seed;
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> count;
};

// The order of `shards` (indices) in which they tile one batch, or the problem (naming the
// file and the reason): a shard of another batch, shards with and without manifests,
// overlaps, missing experiments, or a batch other than `bounds` says. Shards without
// manifests keep the order given.
base::Result<std::vector<std::size_t>> OrderShards(const std::vector<ShardInput>& shards,
                                                   const BatchBounds& bounds);

// The manifest of the table that the shards in `order` make together.
BatchManifest MergedManifest(const std::vector<ShardInput>& shards,
                             const std::vector<std::size_t>& order);

// One table for MergeTables: its file name and, when its manifest says, how many
// experiments it must hold.
struct MergeSource {
  std::string table;
  std::optional<std::uint64_t> experiments;
};

// The number of experiments the table `table` says it holds (line 4), or the problem when
// its header is not that of a results table.
base::Result<unsigned long> TableExperiments(const std::string& table);

// Takes the next piece of the merged table, or gives the problem that kept it from it.
using MergeSink = std::function<base::Status(std::string_view)>;

// Writes through `write` the table of one run that recorded the experiments of `sources`
// one after another. Each source is read a line at a time and checked as it goes (header
// words, counts, names equal across sources, result fields); on a problem the merge stops
// and returns it, naming the file and the reason.
base::Status MergeTables(const std::vector<MergeSource>& sources, const MergeSink& write);

}  // namespace dorov
