// batch_manifest: the manifest a seeded batch keeps beside its results table (TABLE.json):
// written when the batch creates the table, brought up to date after every experiment, and
// removed when a run adds experiments it would not describe, so that a manifest always says
// truly which experiments of which batch the table holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "dorov/program/options.h"
#include "dorov/study/merge.h"
#include "dorov/study/provenance.h"
#include "dorov/study/results.h"

namespace dorov {

std::string BatchManifestName(const std::string& table);

// A manifest is a few hundred bytes and its directory names; a larger file is none of ours.
inline constexpr std::uint64_t MaxManifestBytes = 1u << 20;
// The last number an experiment of a batch has.
inline constexpr std::uint64_t MaxExperimentNumber = 65535;

// The manifest of the table `table` as JSON, one member a line.
std::string BatchManifestJson(const BatchManifest& manifest, const std::string& table);

// Reads a manifest back; the problem says why the text is not one.
base::Result<BatchManifest> ParseBatchManifest(std::string_view json);

// The manifest of the table `table`: nullopt when there is none; a manifest that cannot be
// read is a problem naming the file and the reason. Its export directory comes absolute.
base::Result<std::optional<BatchManifest>> ReadBatchManifest(const std::string& table);

// The table `table` as found: its experiments and its manifest (a file of the manifest's
// name that is no manifest is named in manifestProblem and counts as none).
TableOrigin ReadTableOrigin(const std::string& table);

// The fingerprint of the scenario file and both its pictures, as manifests record it.
base::Result<std::string> InputsFingerprint(const Scenario& scenario);

// What a run does with its results table and the manifest beside it, decided before its
// first experiment. A seeded run completes the batch it names: on a new table it keeps a
// fresh manifest; on a table holding the start of its batch it runs only the experiments
// the table lacks (from `first`) and keeps the manifest; on a table holding all of them it
// runs nothing (`complete`); a table holding other experiments is refused (status 1)
// unless --append. Any other run (unseeded, or seeded with --append) adds to the table as
// the format always has, and removes a manifest there once the table has taken an
// experiment, as it would be untrue. A file of the manifest's name that is not a manifest
// is left.
struct ManifestPlan {
  std::optional<BatchManifest> manifest;  // counted after every experiment the table takes
  bool removeExisting = false;            // the manifest there goes with the first experiment
  std::string note;                       // what the user is told before the run, when not empty
  bool complete = false;                  // the table holds every experiment the run names
  std::optional<std::uint64_t> first;     // the first experiment to run, when not --first
  // The experiments the table holds whose export tree is this run's: a killed run may have
  // recorded some of them without showing their export.
  std::uint64_t exportedFirst = 1, exportedCount = 0;
};

base::Result<ManifestPlan> PlanBatchManifest(const Options& options, const Scenario& scenario);

// As the table takes another experiment (or `experiments` more, of which those numbered in
// `endedEarly` ended with the space bar) and comes to hold `tableExperiments`: the manifest
// that goes with it, counting them too, or none when it would be untrue, as when another run
// added to the table meanwhile. Called while the table is locked; the change is part of the
// record the table takes.
ManifestChange UpdateManifest(const std::string& table, ManifestPlan& plan, int experiments,
                              unsigned long tableExperiments,
                              const std::vector<std::uint64_t>& endedEarly = {});

}  // namespace dorov
