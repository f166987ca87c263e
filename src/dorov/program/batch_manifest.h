// batch_manifest: the manifest a seeded batch keeps beside its results table (TABLE.json):
// written when the batch creates the table, brought up to date after every experiment the
// table manifests, and checked before a run adds to a table that has one, so that it always
// says truly which experiments of which batch the table holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dorov/model/merge.h"
#include "dorov/program/options.h"

namespace dorov {

std::string BatchManifestName(const std::string& table);

// The manifest as JSON, one member a line.
std::string BatchManifestJson(const BatchManifest& manifest);

// Reads a manifest back; nullopt with the reason in `problem` when it is not one.
std::optional<BatchManifest> ParseBatchManifest(std::string_view json, std::string& problem);

// The manifest of the table `table`: nullopt when there is none; a manifest that cannot be read
// throws platform::Fatal (status 1) naming the file and the reason.
std::optional<BatchManifest> ReadBatchManifest(const std::string& table);

// What this run manifests beside its table, decided before the first experiment: a fresh
// manifest for a seeded run creating the table, the existing one for a run continuing its
// batch, nothing otherwise. A run that would make an existing manifest untrue is refused
// (platform::Fatal, status 1) before it runs anything.
std::optional<BatchManifest> PrepareBatchManifest(const Options& options, const Scenario& scenario);

// After the table took another experiment: the manifest counts it too.
void CountExperimentInManifest(const std::string& table, BatchManifest& manifest);

}  // namespace dorov
