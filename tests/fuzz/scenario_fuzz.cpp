// The scenario reader on any bytes; what it accepts must be a scenario the run can use.
#include "scenario_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dorov::Scenario scenario;
  const dorov::ScenarioReading reading =
      dorov::ParseScenario(FuzzBytes(data, size), "fuzz.ter", scenario);
  if (reading.complete && reading.problems.empty()) CheckAcceptedScenario(scenario);
  return 0;
}
