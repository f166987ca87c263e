/*
 * Composes progress text and writes it to the stream held in a Progress. The functions that build
 * a line touch no stream, and those that show it decide whether to draw. BeginExperimentProgress
 * has to run once before an experiment's lines, as it sets the number and place they print. Yearly
 * and batch redraws share lastDrawn, which limits how often the terminal is written.
 */
#include "dorov/program/progress.h"

#include <unistd.h>

#include <cstdio>

#include "dorov/model/real.h"

namespace dorov {
namespace {

constexpr int BarWidth = 30;
constexpr auto RedrawInterval = std::chrono::milliseconds(200);

double DoneFraction(const Progress& progress, Real year) {
  // The end year counts as a year to do: from 0 to 1499 the span is 1500, so year 750 gives 0.5
  // and year 1499 still stays below 1.
  const double span = static_cast<double>(progress.endYear) - progress.startYear + 1.0;
  if (!(span > 0)) return 1.0;
  const double done = (static_cast<double>(year) - progress.startYear) / span;
  // Written as a negated comparison so that NaN ends here too, not in the bar's length.
  if (!(done > 0)) return 0.0;
  return done < 1.0 ? done : 1.0;
}

}  // namespace

Progress MakeProgress(bool headless, std::FILE* stream, Real startYear, Real endYear, int total) {
  Progress progress;
  progress.enabled = headless && stream != nullptr;
  progress.stream = stream;
  // isatty is asked only when enabled, so fileno is not handed a null stream.
  progress.terminal = progress.enabled && ::isatty(::fileno(stream)) == 1;
  progress.startYear = startYear;
  progress.endYear = endYear;
  progress.total = total;
  return progress;
}

std::string ProgressLine(const Progress& progress, Real year) {
  std::string line = "experiment " + std::to_string(progress.experiment);
  // "of N" while the batch numbers from 1, else the place in this batch.
  if (progress.total > 0 && progress.experiment == progress.ordinal)
    line += " of " + std::to_string(progress.total);
  else if (progress.total > 0)
    line += " (" + std::to_string(progress.ordinal) + " of " + std::to_string(progress.total) + ")";
  line += "  year " + std::to_string(SaturatingTruncate<long long>(year)) + "  [";
  const double done = DoneFraction(progress, year);
  // Half done gives 15 of 30 marks. DoneFraction keeps to 0..1, without which the subtraction
  // below could go negative and become a huge size_t.
  const int filled = SaturatingTruncate<int>(done * BarWidth);
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(BarWidth - filled), '.');
  line += "] " + std::to_string(SaturatingTruncate<int>(done * 100.0)) + "%";
  return line;
}

void BeginExperimentProgress(Progress& progress, int experiment) {
  progress.experiment = experiment;
  ++progress.ordinal;
  // Back to the clock's epoch, so the new experiment's first line need not wait out the interval.
  progress.lastDrawn = {};
}

void ShowYearProgress(Progress& progress, Real year) {
  if (!progress.terminal) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - progress.lastDrawn < RedrawInterval) return;
  progress.lastDrawn = now;
  // Returns to the line's start and erases what a longer line left behind. With no newline to push
  // the text out, the flush makes it appear.
  std::fprintf(progress.stream, "\r%s\033[K", ProgressLine(progress, year).c_str());
  std::fflush(progress.stream);
}

void EndExperimentProgress(Progress& progress, Real year, std::string_view how) {
  if (!progress.enabled) return;
  // Takes the place of the redrawn line on a terminal. The length goes with `how` because a
  // string_view need not end in a null.
  std::fprintf(progress.stream, "%s%s  %.*s\n", progress.terminal ? "\r\033[K" : "",
               ProgressLine(progress, year).c_str(), static_cast<int>(how.size()), how.data());
  std::fflush(progress.stream);
}

namespace {

// m:ss below an hour, else h:mm:ss.
std::string Duration(double seconds) {
  // Rounded before it is split, so 59.6 seconds reads 1:00, not 0:60.
  const long long whole = SaturatingTruncate<long long>(seconds + 0.5);
  char text[48];
  if (whole < 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  return text;
}

}  // namespace

std::string BatchProgressLine(int finished, int total, double seconds) {
  std::string line =
      std::to_string(finished) + " of " + std::to_string(total) + " experiments done";
  if (finished < 1 || !(seconds > 0)) return line;
  // 37 done of 100 in 10 seconds is a rate of 3.7, and the other 63 then need about 17 seconds,
  // "0:17". The return above keeps both divisions from a zero divisor.
  const double rate = finished / seconds;
  char text[48];
  if (rate >= 1)
    std::snprintf(text, sizeof text, "  %.1f per second", rate);
  else
    std::snprintf(text, sizeof text, "  %.1f per minute", rate * 60);
  line += text;
  if (total > finished) line += "  " + Duration((total - finished) / rate) + " left";
  return line;
}

void ShowBatchProgress(Progress& progress, int finished, double seconds, bool now) {
  if (!progress.terminal) return;
  const auto clock = std::chrono::steady_clock::now();
  if (!now && clock - progress.lastDrawn < RedrawInterval) return;
  // A forced draw also restarts the interval for the draws after it.
  progress.lastDrawn = clock;
  std::fprintf(progress.stream, "\r%s\033[K",
               BatchProgressLine(finished, progress.total, seconds).c_str());
  std::fflush(progress.stream);
}

}  // namespace dorov
