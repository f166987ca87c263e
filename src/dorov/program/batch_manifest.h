// batch_manifest: the manifest a seeded batch keeps beside its results table (TABLE.json):
// written when the batch creates the table, brought up to date after every experiment the
// table manifests, and checked before a run adds to a table that has one, so that it always
// says truly which experiments of which batch the table holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "dorov/model/merge.h"
#include "dorov/program/options.h"

namespace dorov {

std::string BatchManifestName(const std::string& table);

// The manifest as JSON, one member a line.
std::string BatchManifestJson(const BatchManifest& manifest);

// Reads a manifest back; the problem says why the text is not one.
base::Result<BatchManifest> ParseBatchManifest(std::string_view json);

// The manifest of the table `table`: nullopt when there is none; a manifest that cannot be
// read is a problem naming the file and the reason.
base::Result<std::optional<BatchManifest>> ReadBatchManifest(const std::string& table);

// What this run manifests beside its table, decided before the first experiment: a fresh
// manifest for a seeded run creating the table, the existing one for a run continuing its
// batch, nothing otherwise. A run that would make an existing manifest untrue is refused
// with a problem before it runs anything.
base::Result<std::optional<BatchManifest>> PrepareBatchManifest(const Options& options,
                                                                const Scenario& scenario);

// After the table took another experiment (or `experiments` more): the manifest counts
// them too.
base::Status CountExperimentInManifest(const std::string& table, BatchManifest& manifest,
                                       int experiments = 1);

}  // namespace dorov
