// provenance: which experiments of which batch a results table holds, as its manifest says,
// and what may be done with them: a seeded run completes its own batch and adds to no other
// table, and tables counted together hold no experiment twice and are of one scenario.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "dorov/study/merge.h"

namespace dorov {

// Experiment numbers are 16-bit: the last one a batch can number.
inline constexpr std::uint64_t LastExperimentNumber = 65535;

// A results table as found on the disk: how many experiments it says it holds and, when it
// has a manifest that can be read, the manifest.
struct TableOrigin {
  std::string table;
  bool exists = false;
  std::uint64_t experiments = 0;  // line 4 of the table
  std::optional<BatchManifest> manifest;
  std::string identity;         // the file itself, whatever name it was given by
  std::string manifestProblem;  // why a file of the manifest's name is none, when it is not
};

// "experiments 1 to 4 of seed 5" (with the --set values when there are any), or "12
// experiments of unknown origin" for a table whose manifest does not describe it.
std::string HeldExperiments(const TableOrigin& table);

// Whether the manifest describes the table: same number of experiments.
bool ManifestDescribes(const TableOrigin& table);

// What a seeded run does with its table, decided before its first experiment.
enum class SeededStep {
  Start,     // no experiments there: the run starts the table and its manifest
  Continue,  // the table holds the start of this batch: the run adds the rest
  Complete,  // the table holds every experiment the command names: nothing runs
  Refuse,    // the table holds other experiments: nothing runs (status 1)
};
struct SeededPlan {
  SeededStep step = SeededStep::Start;
  std::uint64_t first = 1;  // the first experiment to run
  std::uint64_t last = 1;   // the last one the command names
  std::string message;      // what the user is told (the refusal's reason), when not empty
};

// `run` is the batch the command names (its manifest, count 0), experiments run.first to
// `last` (LastExperimentNumber when the command names no end).
SeededPlan PlanSeededRun(const TableOrigin& table, const BatchManifest& run, std::uint64_t last);

// How tables given together are counted: by --summary and the report.
struct CountingPlan {
  // Indices of the tables counted together: one group, or with `bySet` one group per set of
  // scenario values given with --set (tables of unknown origin in a group of their own).
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::string> groupNames;  // the --set values of each group ("none", "unknown")
  std::vector<std::string> notes;       // what the user is told once, when not empty
};

// Refuses (the problem names the tables and the reason) the same table given twice, two
// tables holding the same experiment of one batch, tables whose manifest names another
// scenario than `scenarioInputs` (the fingerprint of the scenario counted for, when known)
// or than each other, and, without `bySet`, tables of other --set values. Tables without a
// manifest that describes them are counted as they are, and the notes say so.
base::Result<CountingPlan> PlanCounting(const std::vector<TableOrigin>& tables,
                                        const std::optional<std::string>& scenarioInputs,
                                        bool bySet);

// The columns (0 for the table's first experiment) of the experiments that ended early
// (space bar), as the manifest records them; none for a table it does not describe.
std::vector<std::uint64_t> EndedEarlyColumns(const TableOrigin& table);

}  // namespace dorov
