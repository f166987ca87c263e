// batch_manifest: the manifest a seeded batch keeps beside its results table (TABLE.json):
// written when the batch creates the table, brought up to date after every experiment, and
// removed when a run adds experiments it would not describe, so that a manifest always says
// truly which experiments of which batch the table holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "dorov/study/merge.h"
#include "dorov/program/options.h"

namespace dorov {

std::string BatchManifestName(const std::string& table);

// The manifest of the table `table` as JSON, one member a line.
std::string BatchManifestJson(const BatchManifest& manifest, const std::string& table);

// Reads a manifest back; the problem says why the text is not one.
base::Result<BatchManifest> ParseBatchManifest(std::string_view json);

// The manifest of the table `table`: nullopt when there is none; a manifest that cannot be
// read is a problem naming the file and the reason. Its export directory comes absolute.
base::Result<std::optional<BatchManifest>> ReadBatchManifest(const std::string& table);

// What a run does with the manifest beside its results table, decided before its first
// experiment: a seeded run creating the table keeps a fresh manifest, a seeded run
// continuing the batch keeps the existing one; any other run on a table with a manifest
// removes it once the table has taken an experiment, as it would be untrue. A table that holds
// experiments no manifest describes gets none, and a file of that name that is not a manifest is
// left.
struct ManifestPlan {
  std::optional<BatchManifest> manifest;  // counted after every experiment the table takes
  bool removeExisting = false;            // the manifest there goes with the first experiment
  std::string note;                       // what the user is told before the run, when not empty
};

base::Result<ManifestPlan> PlanBatchManifest(const Options& options, const Scenario& scenario);

// After the table took another experiment (or `experiments` more) and holds
// `tableExperiments`: the manifest counts them too, or goes when it would be untrue, as when
// another run added to the table meanwhile. Called while the table is locked.
base::Status UpdateManifest(const std::string& table, ManifestPlan& plan, int experiments,
                            unsigned long tableExperiments);

}  // namespace dorov
