/*
 * Turns a scenario into a written description of the model: titled sections of paragraphs,
 * followed by the growth coefficients as a table. Names are first converted from code page 866 to
 * UTF-8, and those lists serve both the prose and the table's labels. Sections appear in the order
 * they are added. Much of the prose is fixed text about how the model works, so a change to the
 * model itself has to be carried over here by hand.
 */
#include "dorov/study/model_description.h"

#include <cstdio>

#include "base/cp866.h"

namespace dorov {
namespace {

// %g gives up to six significant digits and drops trailing zeros: 50 stays "50" and 0.25 stays
// "0.25", while 1234567 becomes "1.23457e+06".
std::string Value(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string Utf8(const std::string& cp866) {
  return base::Cp866ToUtf8(cp866);
}

// Commas between names and "and" before the last: three names give "a, b and c", two "a and b",
// one just "a". An empty list gives an empty text.
std::string List(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += k + 1 == names.size() ? " and " : ", ";
    out += names[k];
  }
  return out;
}

// Only a count of 1 takes the singular; 0 takes the plural.
std::string Plural(std::size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

ModelDescription DescribeModel(const Scenario& s) {
  ModelDescription d;
  // Both lists keep the scenario's order, so index e means the same ethnos here and in s.Ethnoses;
  // the births text and the table rely on that.
  std::vector<std::string> ethnoses, landscapes;
  for (const Ethnos& e : s.Ethnoses) ethnoses.push_back(Utf8(e.Name));
  for (const Landscape& l : s.Landscapes) landscapes.push_back(Utf8(l.Name));
  const std::string method =
      s.Method == Method::Quick ? "quick (explicit)" : "precise (semi-implicit)";
  // Converted to double before subtracting, so the difference is formed in floating point whatever
  // the type of the years.
  const double years = static_cast<double>(s.EndYear) - static_cast<double>(s.StartYear);

  d.sections.push_back(
      {"Overview",
       {"Purpose: how " + Plural(ethnoses.size(), "ethnos", "ethnoses") + " (" + List(ethnoses) +
            ") arise, spread and compete over the map of " + Utf8(s.FileName) +
            ", and which of them holds each city when the simulated time ends.",
        "Scales: a grid of " + std::to_string(s.GridWidth) + " x " + std::to_string(s.GridHeight) +
            " cells of " + std::to_string(s.CellWidth) + " x " + std::to_string(s.CellHeight) +
            " map pixels; time runs from year " + Value(s.StartYear) + " to year " +
            Value(s.EndYear) + " (" + Value(years) + " yearly steps)."}});
  // The threshold 0.01 is part of the sentence and not read from the scenario: it has to be kept
  // equal to the one the model uses.
  d.sections.push_back(
      {"Entities and state variables",
       {"Cells: each has a landscape (one of " +
            Plural(landscapes.size(), "landscape", "landscapes") + ": " + List(landscapes) +
            ") and a communication class that sets how fast fields spread through it.",
        "Ethnoses: each has a field, one intensity per cell, a birth cell and year, and a drift "
        "vector.",
        "Cities: " + Plural(s.Cities.size(), "city", "cities") +
            " at fixed cells; a city is held by the ethnos with the largest field above 0.01 in "
            "its cell, or by none."}});
  // The method, the number of ethnoses and the redraw period come from the scenario. The birth
  // intensity of 50 is literal text, as is the order of the yearly steps.
  d.sections.push_back(
      {"Process overview and scheduling",
       {"Every year each ethnos in turn (1 to " + std::to_string(ethnoses.size()) +
            ") is advanced by one step of the " + method +
            " method: its field diffuses at the rates of the communication map, drifts, grows or "
            "declines by the landscape's coefficient and its age, and competes with the fields "
            "stepped before it.",
        "Ethnoses whose birth year has come are born: their birth cell receives 50. The field "
        "map is redrawn every " +
            Value(s.RedrawPeriod) + " years. At the end each city's holder is recorded."}});
  std::string births;
  for (std::size_t e = 0; e < s.Ethnoses.size(); ++e) {
    const Ethnos& ethnos = s.Ethnoses[e];
    if (e > 0) births += "; ";
    // Start rectangles are shown with inclusive ends, hence the - 1: column 10 with width 5 reads
    // "10-14".
    births += ethnoses[e] + " in cells " + std::to_string(ethnos.StartColumn) + "-" +
              std::to_string(ethnos.StartColumn + ethnos.StartWidth - 1) + " x " +
              std::to_string(ethnos.StartRow) + "-" +
              std::to_string(ethnos.StartRow + ethnos.StartHeight - 1) + " within " +
              Value(ethnos.MaxBirthDelay) + " years";
  }
  d.sections.push_back(
      {"Initialisation",
       {"Every field starts at zero. Each ethnos is born at a random cell of its start "
        "rectangle whose landscape its mask allows, after a random delay: " +
            births + ".",
        "Each experiment draws these from its own random source; a seeded batch makes the draws "
        "of experiment k the same on every run."}});
  d.sections.push_back(
      {"Input data",
       {"The landscape picture " + Utf8(s.LandscapePicture) + " and the communication picture " +
        Utf8(s.CommunicationPicture) +
        " (each cell takes the colour most of its pixels have); "
        "communication colours " +
        std::to_string(s.ClassColourFirst) + " to " + std::to_string(s.ClassColourLast) +
        " stand for rates " + Value(s.ClassValueFirst) + " to " + Value(s.ClassValueLast) + "."}});
  // Each override reads "name = value", with the file's own value in brackets when there is one.
  std::string overrides;
  for (const AppliedOverride& o : s.Overrides)
    overrides += (overrides.empty() ? "" : ", ") + o.name + " = " + o.value +
                 (o.fileValue.empty() ? "" : " (file: " + o.fileValue + ")");
  // Held in a variable rather than added at once, because the paragraph on overrides is appended
  // only when there are some. Its "table below" means the coefficients filled in at the end.
  DescriptionSection submodels{
      "Submodels",
      {"Diffusion: a field spreads between neighbouring cells at the rate of their communication "
       "classes, explicitly (quick) or by a semi-implicit step (precise). Growth: per year by the "
       "ethnos's coefficient on the cell's landscape (table below), negative values meaning "
       "decline."}};
  if (!overrides.empty())
    submodels.paragraphs.push_back("Values set for this run: " + overrides + ".");
  d.sections.push_back(submodels);

  // Landscapes label the columns of `coefficients` and ethnoses its rows, both in scenario order.
  d.landscapes = landscapes;
  d.ethnoses = ethnoses;
  for (const Ethnos& e : s.Ethnoses) {
    std::vector<double> row;
    // Landscapes are numbered from 1 in Coefficient, so entry 0 is not read. Coefficient[l] lands
    // in column l - 1, under landscapes[l - 1]; starting at 0 would shift each value one landscape
    // to the right.
    for (std::size_t l = 1; l <= s.Landscapes.size(); ++l) row.push_back(e.Coefficient[l]);
    d.coefficients.push_back(row);
  }
  return d;
}

}  // namespace dorov
