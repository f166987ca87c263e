// Properties every scenario the reader accepts must have, so that the run can use it:
// the grid on the screen, its cities and start rectangles on the grid, years that end.
#pragma once

#include <cmath>

#include "dorov/model/scenario.h"
#include "fuzz.h"

inline void CheckAcceptedScenario(const dorov::Scenario& s) {
  using namespace dorov;
  FUZZ_CHECK(GridCanBeBuilt(s), "an accepted scenario's grid can be built");
  FUZZ_CHECK(s.LandscapeCount() <= MaxLandscapes && s.EthnosCount() <= MaxEthnoses &&
                 s.CityCount() <= MaxCities,
             "list lengths within the limits");
  for (const City& city : s.Cities)
    FUZZ_CHECK(city.Column < s.GridWidth && city.Row < s.GridHeight, "a city lies on the grid");
  for (const Ethnos& ethnos : s.Ethnoses) {
    FUZZ_CHECK(ethnos.StartWidth >= 1 && ethnos.StartHeight >= 1 &&
                   ethnos.StartColumn + ethnos.StartWidth <= s.GridWidth &&
                   ethnos.StartRow + ethnos.StartHeight <= s.GridHeight,
               "a start rectangle lies on the grid");
  }
  FUZZ_CHECK(std::isfinite(s.StartYear) && std::isfinite(s.EndYear), "finite years");
  if (s.StartYear <= s.EndYear) {
    // Every year of the run is followed by a later one, or the run would never end.
    FUZZ_CHECK(s.StartYear + TimeStep > s.StartYear && s.EndYear + TimeStep > s.EndYear,
               "a year step changes every year of the run");
  }
  FUZZ_CHECK(s.RedrawPeriod >= 1, "a redraw period of at least 1 year");
}
