// --set NAME=VALUE on any text, applied to a small sound scenario. An override the parser
// accepts names a value the reader knows; a scenario accepted with it is one the run can
// use, and records the override as given.
#include <string>

#include "dorov/model/overrides.h"
#include "scenario_properties.h"

namespace {

// A map of 100 x 60 pixels in cells of 10: a grid of 9 x 5 with two landscapes, two
// ethnoses and two cities.
constexpr std::string_view kScenario =
    "English\r\nrelief.pcx\r\n16 40 0.0 1.0\r\neurope.pcx\r\n100 60\r\nsquare\r\n10 10\r\n"
    "quick method\r\n0 20 10\r\nLandscapes:\r\nForest\r\n10 10 1.0\r\nSteppe\r\n81 10 1.0\r\n"
    "Ethnoses:\r\nWoodmen\r\n0 0 30 30 1 10 1.0 0.5\r\nRiders\r\n50 0 90 50 2 10 0.5 1.0\r\n"
    "Cities:\r\nCity1\r\n0 0\r\nCity2\r\n8 4\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorov;
  const std::string_view text = FuzzBytes(data, size);
  const base::Result<ScenarioOverride> parsed = ParseOverride(text);
  if (!parsed) {
    FUZZ_CHECK(!parsed.problem().message.empty(), "a refused override says why");
    return 0;
  }
  const ScenarioOverride& override = *parsed;
  FUZZ_CHECK(!override.value.empty() && override.name + "=" + override.value == text,
             "an accepted override is NAME=VALUE as given");
  FUZZ_CHECK(OverrideSpelling(override) == "--set " + std::string(text),
             "messages spell the override as given");
  Scenario scenario;
  const ScenarioReading reading = ParseScenario(kScenario, "fuzz.ter", scenario, {override});
  if (!reading.complete || !reading.problems.empty()) return 0;
  CheckAcceptedScenario(scenario);
  FUZZ_CHECK(!scenario.Overrides.empty(), "an override accepted with the scenario was applied");
  for (const AppliedOverride& applied : scenario.Overrides)
    FUZZ_CHECK(applied.name == override.name && applied.value == override.value,
               "the applied override is recorded as given");
  return 0;
}
