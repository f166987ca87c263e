// Batch manifests on any text. An accepted manifest names experiments a batch can number
// (1 to 65535), and the manifest written from it reads back as the same.
#include <string>

#include "dorov/program/batch_manifest.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorov;
  if (size > MaxManifestBytes) return 0;  // refused unread
  const base::Result<BatchManifest> parsed = ParseBatchManifest(FuzzBytes(data, size));
  if (!parsed) {
    FUZZ_CHECK(!parsed.problem().message.empty(), "a refused manifest says why");
    return 0;
  }
  const BatchManifest& m = *parsed;
  FUZZ_CHECK(m.first >= 1 && m.first <= MaxExperimentNumber, "the first experiment is numbered");
  FUZZ_CHECK(m.count <= MaxExperimentNumber + 1 - m.first, "the last experiment is numbered");
  FUZZ_CHECK(m.cities <= MaxCities, "no more cities than a scenario has");
  for (const std::uint64_t early : m.endedEarly)
    FUZZ_CHECK(early >= m.first && early < m.first + m.count, "an early end is of one held");
  // Directories below the table's are written relative to it; these are not below it.
  const base::Result<BatchManifest> again =
      ParseBatchManifest(BatchManifestJson(m, "/nonexistent-fuzz-directory/t.out"));
  FUZZ_CHECK(again.ok(), "a written manifest reads back");
  FUZZ_CHECK(again->version == m.version && again->scenario == m.scenario &&
                 again->inputsHash == m.inputsHash && again->cities == m.cities &&
                 again->citiesHash == m.citiesHash && again->seed == m.seed &&
                 again->overrides == m.overrides && again->first == m.first &&
                 again->count == m.count && again->endedEarly == m.endedEarly &&
                 again->exportDirectory.has_value() == m.exportDirectory.has_value() &&
                 again->atlasDirectory.has_value() == m.atlasDirectory.has_value(),
             "a written manifest reads back as the same");
  return 0;
}
