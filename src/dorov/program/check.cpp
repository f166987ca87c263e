/*
 * Goes through font, scenario file, pictures and maps and gathers what it finds in a CheckReport,
 * which is then printed with a verdict. Findings go to lines, warnings or problems, and only
 * problems turn the verdict and the exit status. A returned Problem is something else: it ends the
 * check and no report is printed. The font and the screen mode are set up before the pictures are
 * loaded, and each later stage runs only if the earlier ones left enough to work on.
 */
#include "dorov/program/check.h"

#include <cstdio>
#include <sstream>

#include "base/cp866.h"
#include "dorov/display/maps.h"
#include "dorov/model/dynamics.h"
#include "dorov/model/scenario.h"
#include "dorov/program/startup.h"
#include "fonts/fonts.h"

namespace dorov {
namespace {

// Names in the scenario are CP866 while the report is UTF-8, so names pass through here before
// they enter a line.
std::string Utf8Name(const std::string& cp866) {
  return "\"" + base::Cp866ToUtf8(cp866) + "\"";
}

// A stream prints up to six significant digits and drops trailing zeros: 1200 comes out as 1200,
// where std::to_string would give 1200.000000.
std::string Number(Real value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

void DescribeSettings(const Scenario& s, CheckReport& report) {
  // The loop runs while the year is at most EndYear: a later start runs no year at all.
  if (s.StartYear > s.EndYear)
    report.warnings.push_back("the years give no step: the start year " + Number(s.StartYear) +
                              " is after the end year " + Number(s.EndYear) +
                              ", so every experiment ends as it begins");
  report.lines.push_back(std::string("language: ") +
                         (s.language == Language::Russian ? "Russian" : "English") +
                         ", method: " + (s.Method == Method::Precise ? "precise" : "quick") +
                         ", years " + Number(s.StartYear) + " to " + Number(s.EndYear) +
                         ", field map every " + Number(s.RedrawPeriod) + " years");
  report.lines.push_back("grid: " + std::to_string(s.GridWidth) + " x " +
                         std::to_string(s.GridHeight) + " cells of " + std::to_string(s.CellWidth) +
                         " x " + std::to_string(s.CellHeight) + " pixels");
  report.lines.push_back("communication classes: colours " + std::to_string(s.ClassColourFirst) +
                         " to " + std::to_string(s.ClassColourLast) + ", values " +
                         Number(s.ClassValueFirst) + " to " + Number(s.ClassValueLast));
  for (const AppliedOverride& override : s.Overrides) {
    report.lines.push_back("set: " + override.name + " = \"" + override.value + "\"" +
                           (override.fileValue.empty()
                                ? std::string(" (not in the file)")
                                : " (the file: \"" + override.fileValue + "\")"));
  }
}

std::string LandscapeName(const Scenario& s, unsigned landscape) {
  // Landscapes are numbered from 1. With four of them, 2 gives the name at index 1, while 0 or 5
  // gives the bare number and does not index outside the list.
  if (landscape < 1 || landscape > s.Landscapes.size()) return std::to_string(landscape);
  return std::to_string(landscape) + " " + Utf8Name(s.Landscapes[landscape - 1].Name);
}

void DescribeMaps(const World& world, CheckReport& report) {
  const Scenario& s = world.scenario;
  // One slot more than there are landscapes, so that cells[k] belongs to landscape k. Slot 0 takes
  // the map cells holding 0 and is not reported.
  std::vector<std::size_t> cells(s.Landscapes.size() + 1, 0);
  for (const std::uint8_t landscape : world.grids.LandscapeMap) {
    // A map value beyond the last landscape is skipped, as counting it would write past the end.
    if (landscape < cells.size()) ++cells[landscape];
  }
  for (std::size_t k = 1; k <= s.Landscapes.size(); ++k) {
    const Landscape& landscape = s.Landscapes[k - 1];
    report.lines.push_back(
        "landscape " + LandscapeName(s, static_cast<unsigned>(k)) + ": sample (" +
        std::to_string(landscape.SampleX) + ", " + std::to_string(landscape.SampleY) + ") colour " +
        std::to_string(landscape.Colour) + ", " + std::to_string(cells[k]) + " cells");
  }
  for (int e = 1; e <= s.EthnosCount(); ++e) {
    const Ethnos& ethnos = s.Ethnoses[static_cast<std::size_t>(e - 1)];
    // Columns and rows are given with both ends included, hence the minus 1: a start at column 10
    // with width 5 is columns 10 to 14.
    report.lines.push_back("ethnos " + std::to_string(e) + " " + Utf8Name(ethnos.Name) +
                           ": start columns " + std::to_string(ethnos.StartColumn) + " to " +
                           std::to_string(ethnos.StartColumn + ethnos.StartWidth - 1) + ", rows " +
                           std::to_string(ethnos.StartRow) + " to " +
                           std::to_string(ethnos.StartRow + ethnos.StartHeight - 1) + " (" +
                           std::to_string(ethnos.StartWidth) + " x " +
                           std::to_string(ethnos.StartHeight) + " cells), " +
                           std::to_string(AllowedStartCells(world, e)) + " allowed cells");
  }
  for (std::size_t c = 1; c <= s.Cities.size(); ++c) {
    const City& city = s.Cities[c - 1];
    std::string line = "city " + std::to_string(c) + " " + Utf8Name(city.Name) + ": cell (" +
                       std::to_string(city.Column) + ", " + std::to_string(city.Row) + ")";
    // Cells count from 0, so a column equal to GridWidth is already outside. Such a city is still
    // listed, but without a landscape, because the lookup would leave its row or the map. The map
    // is stored row by row: in a grid 80 wide, row 2, column 3 is index 163.
    if (city.Column < s.GridWidth && city.Row < s.GridHeight) {
      line +=
          ", landscape " +
          LandscapeName(
              s, world.grids
                     .LandscapeMap[static_cast<std::size_t>(city.Row) * s.GridWidth + city.Column]);
    }
    report.lines.push_back(line);
  }
}

// A font that is there but cannot be read ends the check as it ends a run.
base::Status CheckFont(Session& session, CheckReport& report) {
  const std::string font = FindFontFile();
  const base::Status loaded = LoadFontFile(session, font);
  if (loaded) {
    report.lines.push_back("font: " + font);
  } else if (loaded.problem().fileError == 0) {
    // A problem without a file error goes into the report and the check carries on, so the
    // scenario's own problems are listed too.
    report.problems.push_back(loaded.problem().message);
  } else {
    return loaded;
  }
  return {};
}

// Past this bound the explicit step amplifies every ripple of a field until it overflows.
void CheckExplicitStability(const World& world, CheckReport& report) {
  if (world.scenario.Method != Method::Quick) return;
  const Real number = ExplicitStabilityNumber(world);
  // Exactly 1 still passes. With hx and hy of 1 the bracket is 4, so D x TimeStep of 0.25 gives 1
  // and no warning, while 0.3 gives 1.2 and one. As a warning it leaves the verdict alone.
  if (number > 1.0f) {
    report.warnings.push_back(
        "the quick method is unstable on this map: D x TimeStep x (2/hx^2 + "
        "2/hy^2) reaches " +
        Number(number) + ", above 1, so the fields will overflow");
  }
}

base::Status CheckPictures(Session& session, const ScenarioReading& reading, CheckReport& report) {
  const Scenario& s = session.world.scenario;
  const base::Result<MapPictures> pictures = BuildMaps(session);
  if (!pictures) return pictures.problem();
  // Reports a picture as a fault of the scenario line passed in, 2 for the communication picture
  // and 4 for the landscape, in the form file:line.
  const auto pictureProblem = [&](int line, const std::string& picture, graphon::LoadResult r,
                                  const std::string& reason) {
    report.problems.push_back(s.FileName + ":" + std::to_string(line) + ": " + Utf8Name(picture) +
                              ": " + PictureMessage(r, reason));
  };
  if (pictures->communication != graphon::LoadResult::Loaded) {
    pictureProblem(2, s.CommunicationPicture, pictures->communication,
                   pictures->communicationReason);
    // Returns success because the fault is already in the report. The landscape picture and the
    // maps are not looked at, so one picture fault is reported at a time.
    return {};
  }
  if (pictures->landscape != graphon::LoadResult::Loaded) {
    pictureProblem(4, s.LandscapePicture, pictures->landscape, pictures->landscapeReason);
    return {};
  }
  // These three read the world that BuildMaps filled, so they must come after both pictures are
  // known to be loaded.
  DescribeMaps(session.world, report);
  CheckStartCells(session.world, reading, report.problems);
  CheckExplicitStability(session.world, report);
  return {};
}

}  // namespace

base::Result<CheckReport> CheckScenario(Session& session) {
  CheckReport report;
  const std::string& name = session.options.ScenarioName;
  report.lines.push_back("scenario: " + name);
  fonts::InitFont(session.font);
  if (base::Status font = CheckFont(session, report); !font) return font.problem();
  SetScreenMode(session, sgraph::GraphicsMode);
  // The corners are inclusive, so this clears the whole 640 x 480 screen to colour 0 before
  // anything is drawn.
  sgraph::FillBox(session.screen, 0, 0, 639, 479, 0);
  const base::Result<ScenarioReading> read =
      ReadScenarioFile(name, session.world.scenario, session.options.overrides);
  // Unlike a font file that cannot be read, an unreadable scenario becomes a problem in the
  // report, so the verdict is still printed.
  if (!read) {
    report.problems.push_back(read.problem().message);
    return report;
  }
  const ScenarioReading& reading = *read;
  report.problems.insert(report.problems.end(), reading.problems.begin(), reading.problems.end());
  const Scenario& s = session.world.scenario;
  // The reading's problems are copied before this test, so an incomplete scenario still shows why;
  // its settings are not described, as some were not read.
  if (!reading.complete) return report;
  DescribeSettings(s, report);
  // Without a grid that can be built the maps are left out, and the report ends with the settings
  // and the problems found so far.
  if (GridCanBeBuilt(s)) {
    if (base::Status pictures = CheckPictures(session, reading, report); !pictures)
      return pictures.problem();
  }
  return report;
}

std::string FormatCheckReport(const CheckReport& report) {
  std::string text;
  for (const std::string& line : report.lines) text += line + "\n";
  for (const std::string& warning : report.warnings) text += "warning: " + warning + "\n";
  for (const std::string& problem : report.problems) text += "problem: " + problem + "\n";
  // Warnings are printed but not counted: a report with two warnings and no problem still says the
  // scenario can run.
  if (report.problems.empty()) {
    text += "the scenario can run\n";
  } else {
    text += "the scenario cannot run: " + std::to_string(report.problems.size()) +
            (report.problems.size() == 1 ? " problem\n" : " problems\n");
  }
  return text;
}

base::Result<int> RunCheck(Session& session) {
  const base::Result<CheckReport> report = CheckScenario(session);
  if (!report) return report.problem();
  // fputs and not printf, so a percent sign in a name is printed as it stands.
  std::fputs(FormatCheckReport(*report).c_str(), stdout);
  // Also reached when the check stopped before BuildMaps, so the release must cope with grids that
  // were never built.
  ReleaseGrids(session.world);
  fonts::ReleaseFont(session.font);
  return report->problems.empty() ? 0 : 1;
}

}  // namespace dorov
