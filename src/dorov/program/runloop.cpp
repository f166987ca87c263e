#include "dorov/program/runloop.h"

#include <chrono>
#include <string>
#include <thread>

#include "dorov/display/display.h"
#include "dorov/model/quantities.h"
#include "dorov/model/real.h"
#include "dorov/program/batch_pictures.h"
#include "graphon/graphon.h"
#include "platform/signals.h"

namespace dorov {
namespace {

// The low 16 bits of y truncated toward zero, as the year square and the redraw test see it.
std::uint16_t YearBits(Real year) {
  return static_cast<std::uint16_t>(SaturatingTruncate<std::int32_t>(year));
}

void DrawYearSquare(Session& session, Real year) {
  DrawOnScreens(session, [&](sgraph::Screen& screen) {
    sgraph::FillBox(screen, 0, 0, 10, 10, YearBits(year) % YearSquareColours);
  });
}

// The box the year's number is drawn in, cleared first.
constexpr int YearBoxLeft = 60, YearBoxRight = 90, YearBoxBottom = 12;

// Whether every pixel of `text` drawn at the box's corner lies inside the box, which the
// next year's number then clears whole.
bool InYearBox(const fonts::BitmapFont& font, const std::string& text) {
  const bool bold = (font.Style & fonts::Bold) != 0;
  const bool italic = (font.Style & fonts::Italic) != 0;
  if (italic && font.Slant == 0) return false;
  // A bold glyph reaches one pixel further, an italic one the slant of its top row.
  const int extent = fonts::TextWidth(font, text) + (bold ? static_cast<int>(text.size()) : 0) +
                     (italic ? (font.PixelHeight - 1) / font.Slant : 0);
  return font.PixelHeight <= YearBoxBottom + 1 && extent <= YearBoxRight - YearBoxLeft + 1;
}

// With `seen` false nothing shows the number before a later one is drawn over it: it is
// drawn only where it reaches beyond its box.
void DrawYearNumber(Session& session, Real year, bool seen) {
  const long long shown = SaturatingTruncate<long long>(year);
  const std::string text = std::to_string(shown);
  if (seen || !InYearBox(session.font, text))
    DrawOnScreens(session, [&](sgraph::Screen& screen) {
      sgraph::FillBox(screen, YearBoxLeft, 0, YearBoxRight, YearBoxBottom, 0);
      fonts::DrawText(screen, session.font, YearBoxLeft, 0, text, YearNumberColour);
    });
  if (session.keyboard != nullptr) session.keyboard->YearShown(static_cast<long>(shown));
}

bool RedrawDue(const Scenario& scenario, Real year) {
  std::uint16_t period = YearBits(scenario.RedrawPeriod);
  if (period == 0) period = 1;  // a period below one year redraws every year
  return YearBits(year) % period == 0;
}

// The field map now, or with `hold` its cells kept to be painted when the experiment ends.
void DrawOrHoldFieldMap(Session& session, bool hold) {
  if (!hold) {
    DrawOnScreens(session, [&](sgraph::Screen& screen) { DrawFieldMap(screen, session.world); });
    return;
  }
  HoldFieldMapCells(session.world, session.heldFieldMap);
  // The city markers, of one colour on the same pixels each time, are painted over whatever
  // lies there when the held map is painted at the end: only the panel's boxes, whose
  // colours change, are drawn now.
  DrawOnScreens(session, [&](sgraph::Screen& screen) { DrawCityBoxes(screen, session.world); });
}

void Redraw(Session& session, Real year, RunLog& log, bool hold) {
  DrawOrHoldFieldMap(session, hold);
  // Made once for the plot on every screen and the export: a sum over every cell.
  TensionSample sample;
  sample.year = year;
  if (log.keepTension)
    Tensions(session.world, sample.tension);
  else if (session.screenUse.Seen())
    PlottedTensions(session.world, sample.tension);  // the plot alone needs only the rows
  DrawOnScreens(session, [&](sgraph::Screen& screen) {
    PlotTension(screen, session.world, year, sample.tension);
  });
  RecordMovieFrame(session);
  if (log.keepTension) log.tension.push_back(sample);
}

// Ethnoses whose birth moment has come, counted in years after StartYear, are born now.
void BearWaitingEthnoses(World& world, Real year) {
  const Real yearsRun = year - world.scenario.StartYear;
  for (std::uint16_t e = 1; e <= world.scenario.EthnosCount(); ++e) {
    EthnosRunState& run = world.run[e];
    if (!run.Unborn || !(yearsRun > run.BirthOffset)) continue;
    const std::size_t cell =
        static_cast<std::size_t>(run.BirthRow) * world.scenario.GridWidth + run.BirthColumn;
    world.grids.EthnosField[e][cell] = BirthIntensity;
    run.Unborn = false;
  }
}

base::Status SaveMapScreenshot(Session& session, std::uint8_t& counter) {
  DrawOnScreens(session, [&](sgraph::Screen& screen) { DrawFieldMap(screen, session.world); });
  const std::string name = "pic" + std::to_string(counter) + ".bmp";
  const Scenario& scenario = session.world.scenario;
  const base::Status saved =
      graphon::SaveScreenBmp(session.screen, MapOriginX - 2, MapOriginY - 3, scenario.MapRight + 3,
                             scenario.MapBottom + 3, name, session.picture);
  ++counter;  // 8 bits: after 255 comes 0
  return saved;
}

void PageCityPanel(Session& session, std::uint8_t key) {
  World& world = session.world;
  if (key == PageDownScan) {
    if (world.CityListTop + CityPageRows <= world.scenario.CityCount())
      world.CityListTop = static_cast<std::uint16_t>(world.CityListTop + CityPageRows);
  } else if (key == PageUpScan) {
    if (world.CityListTop > CityPageRows)
      world.CityListTop = static_cast<std::uint16_t>(world.CityListTop - CityPageRows);
  } else {
    return;
  }
  DrawOnScreens(session,
                [&](sgraph::Screen& screen) { DrawCityPanel(screen, session.font, world); });
}

base::Status ServeKeys(Session& session, std::uint8_t& key, std::uint8_t& screenshotCounter) {
  if (key == EnterKey) {
    key = 0;
    return SaveMapScreenshot(session, screenshotCounter);
  }
  // Only a key read here pages: that is the scan code after the 0 that the year's first read
  // took. The key stays afterwards, but a key already held does not page again every year.
  if (key != 0 || !KeyWaiting(session)) return {};
  key = ReadKey(session);
  PageCityPanel(session, key);
  return {};
}

base::Status RunYears(Session& session, FieldStepper& stepper, std::uint8_t& key, RunLog& log,
                      Progress& progress, bool hold) {
  const Scenario& scenario = session.world.scenario;
  key = 0;
  std::uint8_t screenshotCounter = FirstScreenshotNumber;
  DrawOrHoldFieldMap(session, hold);
  RecordMovieFrame(session);
  Real year = scenario.StartYear;
  log.finalYear = year;
  if (log.cities) WatchCities(session.world, year, *log.cities);
  while (year <= scenario.EndYear) {
    if (platform::InterruptRequested()) key = EscapeKey;
    if (key == EscapeKey || key == SpaceKey) return {};
    // Held for the end, the screen shows only the last year's square and number, which
    // cover those of the years before; unless a key can end the experiment in another year.
    const bool lastYear = !(year + TimeStep <= scenario.EndYear);
    const bool yearSeen = !hold || lastYear || session.keyboard != nullptr;
    if (yearSeen) DrawYearSquare(session, year);
    StepYear(session.world, stepper, year);
    year += TimeStep;
    ++log.yearsRun;
    log.finalYear = year;
    DrawYearNumber(session, year, yearSeen);
    if (KeyWaiting(session)) key = ReadKey(session);
    if (RedrawDue(scenario, year)) Redraw(session, year, log, hold);
    BearWaitingEthnoses(session.world, year);
    if (log.cities) WatchCities(session.world, year, *log.cities);
    if (base::Status served = ServeKeys(session, key, screenshotCounter); !served) return served;
    ShowYearProgress(progress, year);
    if (session.options.delayMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(session.options.delayMs));
  }
  return {};
}

}  // namespace

base::Status RunExperiment(Session& session, FieldStepper& stepper, std::uint8_t& key, RunLog& log,
                           Progress& progress) {
  // Seen only at its end, the experiment's field map is painted once, as its redraws would
  // have left it.
  const bool hold = session.screenUse.Seen() && !session.screenUse.RedrawsSeen();
  session.heldFieldMap = {};
  const base::Status ran = RunYears(session, stepper, key, log, progress, hold);
  if (hold)
    DrawOnScreens(session, [&](sgraph::Screen& screen) {
      PaintHeldFieldMap(screen, session.world, session.heldFieldMap);
    });
  return ran;
}

}  // namespace dorov
