// provenance: what a table's manifest lets a run and a count do with the table.
#include "dorov/study/provenance.h"

#include <algorithm>

namespace dorov {
namespace {

// Both ends are included, so callers holding an exclusive end pass end - 1.
std::string Range(std::uint64_t first, std::uint64_t last) {
  if (first == last) return "experiment " + std::to_string(first);
  return "experiments " + std::to_string(first) + " to " + std::to_string(last);
}

// Besides being shown to the user, this text is the key by which PlanCounting groups tables. The
// values are joined in their given order, so the same values in another order make another key.
std::string Values(const std::vector<std::string>& overrides) {
  std::string text;
  for (const std::string& value : overrides) text += (text.empty() ? "" : " ") + value;
  return text.empty() ? "none" : text;
}

std::string WaysOn(const std::string& table) {
  return ": nothing is run. Name another results table for this batch, or give --append to "
         "add its experiments to " +
         table + " knowingly (the table then keeps no manifest)";
}

// The scenario's name in the manifest is not compared; the city list and the two hashes decide.
bool SameScenario(const BatchManifest& a, const BatchManifest& b) {
  return a.cities == b.cities && a.citiesHash == b.citiesHash && a.inputsHash == b.inputsHash;
}

// Only within one batch does an experiment number mean the same experiment, so PlanCounting looks
// for overlaps between such tables alone.
bool SameBatch(const BatchManifest& a, const BatchManifest& b) {
  return SameScenario(a, b) && a.seed == b.seed && a.overrides == b.overrides;
}

std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t k = 0; k < names.size(); ++k)
    text += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
  return text;
}

}  // namespace

// A manifest with another count than the table is not relied on: HeldExperiments, PlanCounting and
// EndedEarlyColumns then treat the table as one without a manifest, and PlanSeededRun refuses it.
bool ManifestDescribes(const TableOrigin& table) {
  return table.manifest && table.manifest->count == table.experiments;
}

std::string HeldExperiments(const TableOrigin& table) {
  if (!ManifestDescribes(table))
    return std::to_string(table.experiments) + " experiments of unknown origin";
  const BatchManifest& m = *table.manifest;
  // The case of no experiments is kept apart because first + count - 1 would lie before `first`.
  // With first 1 and count 4 the text names experiments 1 to 4.
  std::string held = m.count == 0 ? "no experiments" : Range(m.first, m.first + m.count - 1);
  held += " of seed " + std::to_string(m.seed);
  if (!m.overrides.empty()) held += " with --set " + Values(m.overrides);
  return held;
}

SeededPlan PlanSeededRun(const TableOrigin& table, const BatchManifest& run, std::uint64_t last) {
  SeededPlan plan;
  plan.first = run.first;
  plan.last = last;
  // Nothing to protect: the plan keeps its default step, Start. An empty table that has a manifest
  // goes on to the checks below, since it already belongs to a batch.
  if (!table.exists || (table.experiments == 0 && !table.manifest)) return plan;
  // Sets the step and the message in the shared plan and returns it, so each check below can end
  // the function with one statement.
  const auto refuse = [&](const std::string& why) {
    plan.step = SeededStep::Refuse;
    plan.message = "dorov: " + why + WaysOn(table.table);
    return plan;
  };
  if (!table.manifest)
    return refuse(table.table + " holds " + std::to_string(table.experiments) +
                  " experiments that no manifest describes (unseeded runs, or runs of other "
                  "batches), and this run is a seeded batch");
  const BatchManifest& held = *table.manifest;
  if (!ManifestDescribes(table))
    return refuse(table.table + " holds " + std::to_string(table.experiments) +
                  " experiments, its manifest says " + std::to_string(held.count));
  const std::string holds = table.table + " holds " + HeldExperiments(table) + ", and this run ";
  // The batch is compared before the ranges, because experiment numbers can only be set against
  // each other within the same batch.
  if (const std::optional<std::string> difference = BatchDifference(held, run))
    return refuse(holds + "is of " + *difference);
  const std::uint64_t end = held.first + held.count;  // the first experiment not held
  // The run may begin anywhere inside the held range or exactly at `end`. With 1 to 4 held, `end`
  // is 5: a start at 3 or 5 is accepted, while 6 would leave a gap.
  if (held.count > 0 && (run.first < held.first || run.first > end))
    return refuse(holds + "begins at experiment " + std::to_string(run.first) +
                  ", which does not continue them");
  // With no experiments held there is nothing to skip, so plan.first stays at the run's own start.
  if (held.count == 0) {
    plan.step = SeededStep::Continue;
    return plan;
  }
  // With 1 to 4 held, a command ending at 4 is complete, and one ending at 10 goes on to run 5 to
  // 10. A command without an end has LastExperimentNumber here, so it is complete only once the
  // table reaches that number.
  if (last < end) {
    plan.step = SeededStep::Complete;
    plan.message = "dorov: " + table.table + " holds " + HeldExperiments(table) +
                   ", every experiment this command names (" + Range(run.first, last) +
                   "): the batch is complete; nothing is run";
    return plan;
  }
  plan.step = SeededStep::Continue;
  plan.first = end;
  // When the run begins exactly at `end`, nothing the user asked for is skipped and no message is
  // needed.
  if (run.first < end)
    plan.message = "dorov: " + table.table + " holds " + HeldExperiments(table) +
                   ", the start of this batch: running " + Range(end, last) + " only";
  return plan;
}

base::Result<CountingPlan> PlanCounting(const std::vector<TableOrigin>& tables,
                                        const std::optional<std::string>& scenarioInputs,
                                        bool bySet) {
  CountingPlan plan;
  std::vector<std::string> unknown;
  const TableOrigin* reference = nullptr;  // the first table a manifest describes
  std::vector<std::size_t> unknownGroup;
  for (std::size_t k = 0; k < tables.size(); ++k) {
    const TableOrigin& table = tables[k];
    for (std::size_t j = 0; j < k; ++j) {
      // Identity, not the name, shows that two paths lead to one file. An empty identity matches
      // nothing, so such tables pass this check.
      if (!table.identity.empty() && tables[j].identity == table.identity)
        return base::Problem{
            "dorov: " + table.table + " is given twice" +
            (tables[j].table != table.table ? " (as " + tables[j].table + ")" : "") +
            ": its experiments would be counted twice"};
    }
    if (!ManifestDescribes(table)) {
      // Without a manifest to rely on, the checks of scenario, overlap and values below cannot be
      // made, so the table skips them. Without `bySet` it joins the single group; with it, its
      // index waits so that the unknown tables form the last group.
      unknown.push_back(table.table);
      if (bySet)
        unknownGroup.push_back(k);
      else if (plan.groups.empty())
        plan.groups.emplace_back().push_back(k);
      else
        plan.groups.front().push_back(k);
      continue;
    }
    const BatchManifest& manifest = *table.manifest;
    if (scenarioInputs && manifest.inputsHash != *scenarioInputs)
      return base::Problem{"dorov: " + table.table + " was made from another scenario (" +
                           manifest.scenario +
                           " with other contents or pictures, its manifest says): it is not "
                           "counted with this one"};
    // Comparing with the first described table is enough: tables that all equal it also equal one
    // another.
    if (reference && !SameScenario(*reference->manifest, manifest))
      return base::Problem{"dorov: " + table.table + " and " + reference->table +
                           " were made from other scenarios: they are not counted together"};
    if (!reference) reference = &table;
    for (std::size_t j = 0; j < k; ++j) {
      if (!ManifestDescribes(tables[j]) || !SameBatch(*tables[j].manifest, manifest)) continue;
      const BatchManifest& other = *tables[j].manifest;
      // The overlap of two ranges with exclusive ends. Experiments 1 to 4 and 4 to 6 give first 4
      // and end 5, so experiment 4 is held twice; 1 to 4 and 5 to 6 give 5 and 5, which is no
      // overlap.
      const std::uint64_t first = std::max(other.first, manifest.first);
      const std::uint64_t end =
          std::min(other.first + other.count, manifest.first + manifest.count);
      if (first < end)
        return base::Problem{"dorov: " + tables[j].table + " and " + table.table + " both hold " +
                             Range(first, end - 1) + " of seed " + std::to_string(manifest.seed) +
                             ": they would be counted twice"};
    }
    // The group of its --set values.
    const std::string values = Values(manifest.overrides);
    // A linear search; `group` ends at groupNames.size() when these values have not been seen yet.
    std::size_t group = 0;
    while (group < plan.groupNames.size() && plan.groupNames[group] != values) ++group;
    if (group == plan.groupNames.size()) {
      if (!plan.groupNames.empty() && !bySet)
        return base::Problem{"dorov: " + table.table +
                             " holds experiments of other scenario values (--set " + values +
                             ", not " + plan.groupNames.front() + " as in " + reference->table +
                             "): they are not counted together; count them apart, or give "
                             "--by-set to show them side by side"};
      plan.groupNames.push_back(values);
      // Without `bySet` an earlier table of unknown origin may already have opened the single
      // group, which then only gets its name here. With `bySet` names and groups grow together, so
      // their indices agree.
      if (bySet || plan.groups.empty()) plan.groups.emplace_back();
    }
    plan.groups[bySet ? group : 0].push_back(k);
  }
  if (bySet && !unknownGroup.empty()) {
    plan.groups.push_back(unknownGroup);
    plan.groupNames.push_back("unknown");
  }
  // Reached without a name only when no table had a usable manifest and `bySet` is off; the single
  // group still needs a name to match it.
  if (plan.groupNames.empty() && !plan.groups.empty()) plan.groupNames.push_back("unknown");
  if (!unknown.empty())
    plan.notes.push_back("dorov: the origin of " + Listed(unknown) +
                         " is unknown (no manifest describes " +
                         (unknown.size() == 1 ? "it" : "them") +
                         "): counted as before, unchecked for experiments counted twice");
  return plan;
}

std::vector<std::uint64_t> EndedEarlyColumns(const TableOrigin& table) {
  std::vector<std::uint64_t> columns;
  if (!ManifestDescribes(table)) return columns;
  const BatchManifest& manifest = *table.manifest;
  // The lower bound is tested first because the unsigned subtraction would wrap for a smaller
  // number. With first 5 and count 4, experiment 6 becomes column 1, and 9 is dropped because it
  // lies past the last one, 8.
  for (const std::uint64_t number : manifest.endedEarly)
    if (number >= manifest.first && number - manifest.first < manifest.count)
      columns.push_back(number - manifest.first);
  std::sort(columns.begin(), columns.end());
  // unique removes only neighbouring duplicates, which is why the sort has to come before it.
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  return columns;
}

}  // namespace dorov
