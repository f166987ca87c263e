// report command: the report page of a batch (tables, manifests, atlas counts) or a study.
#include "dorov/program/report_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "base/cp866.h"
#include "base/files.h"
#include "base/utc.h"
#include "dorov/display/outcome_maps.h"
#include "dorov/display/outcome_palette.h"
#include "dorov/model/scenario.h"
#include "dorov/program/batch_manifest.h"
#include "dorov/program/batch_pictures.h"
#include "dorov/program/options.h"
#include "dorov/program/report_charts.h"
#include "dorov/program/report_page.h"
#include "dorov/program/startup.h"
#include "dorov/study/atlas.h"
#include "dorov/study/convergence.h"
#include "dorov/study/georeference.h"
#include "dorov/study/merge.h"
#include "dorov/study/model_description.h"
#include "dorov/study/odds.h"
#include "dorov/study/provenance.h"
#include "dorov/study/results.h"
#include "dorov/study/run_log.h"
#include "dorov/study/study_report.h"

namespace dorov {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Problems that come from the inputs themselves go through here and get the "dorov: " prefix.
// Mistakes in the arguments go through WrongCommandLine instead, so the choice between the two
// tells the caller which kind of failure it was.
base::Problem Refusal(const std::string& what) {
  return base::Problem{"dorov: " + what};
}

// Scenario and OddsTable carry their names in CP866, while the page, the charts and the command
// line use UTF-8. Convert a name here before comparing it with an OutcomeScale name or a --city
// value, and before escaping it.
std::string Utf8(const std::string& cp866) {
  return base::Cp866ToUtf8(cp866);
}

std::string Esc(const std::string& utf8) {
  return XmlEscape(utf8);
}

// OddsTableHtml relies on the exact ending, a space and a percent sign: it cuts those two
// characters off to get a bare number for CSS. A share of 0.1234 gives "12.3 %", cut to "12.3". A
// change of the ending needs a change there too.
std::string Percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", 100.0 * share);
  return text;
}

// A comma goes before a digit when the number of digits from it to the end is a multiple of three;
// k > 0 keeps one from leading the text. For 1234567 the commas fall at k = 1 (six digits left)
// and k = 4 (three left), giving 1,234,567.
std::string Grouped(std::uint64_t value) {
  std::string digits = std::to_string(value), out;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

// Times as the page shows them.
constexpr const char* PageTime = "%Y-%m-%d %H:%M:%S UTC";

std::string Now() {
  return base::UtcText(std::time(nullptr), PageTime);
}

// A file that cannot be examined gives "unknown" and does not stop the report, because the time is
// shown only as provenance and no count depends on it.
std::string ModifiedTime(const std::string& file) {
  struct stat status {};
  if (stat(file.c_str(), &status) != 0) return "unknown";
  return base::UtcText(status.st_mtime, PageTime);
}

std::string DorovVersion() {
#ifdef DOROV_VERSION
  return DOROV_VERSION;
#else
  return "unknown";
#endif
}

// Rows of a two-column table; values are HTML already.
std::string KeyValueTable(const std::vector<std::pair<std::string, std::string>>& rows) {
  // Keys are escaped here and values are not, since values may hold markup such as code elements
  // or the list of runs. Each caller has to escape the plain text inside a value before passing
  // it, and escaping it again here would show the tags as text.
  std::string html = "<table class=\"kv\"><tbody>";
  for (const auto& [key, value] : rows)
    html += "<tr><th>" + Esc(key) + "</th><td>" + value + "</td></tr>";
  return html + "</tbody></table>\n";
}

// The prose and the coefficients come from DescribeModel, so the page describes the scenario
// object it is given, with whatever values were set when that was read. The remark is plain text
// and is escaped here; an empty one leaves no paragraph behind.
std::string ModelSection(const Scenario& scenario, const std::string& remark) {
  const ModelDescription model = DescribeModel(scenario);
  std::string html;
  if (!remark.empty()) html += "<p class=\"note\">" + Esc(remark) + "</p>";
  for (const DescriptionSection& section : model.sections) {
    html += "<h3>" + Esc(section.heading) + "</h3>";
    for (const std::string& paragraph : section.paragraphs) html += "<p>" + Esc(paragraph) + "</p>";
  }
  html += "<table><thead><tr><th>growth coefficient</th>";
  for (const std::string& landscape : model.landscapes) html += "<th>" + Esc(landscape) + "</th>";
  html += "</tr></thead><tbody>";
  // Palette numbers of ethnoses start at 1, as 0 stands for no holder in the outcome counts, hence
  // e + 1 for the colour but e for the name and the row of coefficients. Each row's values must
  // stand in the order of model.landscapes, which made the column headings.
  for (std::size_t e = 0; e < model.ethnoses.size(); ++e) {
    html += "<tr><th><span class=\"swatch\" style=\"background:" +
            HexColour(EthnosColour(static_cast<std::uint16_t>(e + 1))) + "\"></span>" +
            Esc(model.ethnoses[e]) + "</th>";
    for (const double value : model.coefficients[e]) {
      char text[32];
      std::snprintf(text, sizeof text, "%g", value);
      html += "<td class=\"num\">" + std::string(text) + "</td>";
    }
    html += "</tr>";
  }
  return html + "</tbody></table>\n";
}

// The sortable, filterable table of every city's odds, intervals drawn as bars.
std::string OddsTableHtml(const OddsTable& odds, const OutcomeScale& scale) {
  std::string html =
      "<div class=\"controls\" data-filters=\"odds-table\"><label>filter <input type=\"search\" "
      "placeholder=\"city or holder\"></label><label><input type=\"checkbox\" name=\"leading\"> "
      "most likely holder only</label> <label><input type=\"checkbox\" name=\"zero\"> rows with "
      "no experiment</label> <span class=\"shown note\"></span></div>"
      "<div class=\"scroll\"><table class=\"sortable\" id=\"odds-table\"><thead><tr>"
      "<th>city</th><th>holder</th><th data-type=\"number\">experiments held</th>"
      "<th data-type=\"number\">share</th><th data-type=\"number\">95 % low</th>"
      "<th data-type=\"number\">95 % high</th><th data-type=\"number\">interval width</th>"
      "<th>share and interval (0 - 100 %)</th></tr></thead><tbody>";
  // ReportOrder gives the order of the rows only. Its entries are indices into city.counts, so
  // they can be compared directly with the leader found below, whatever order the rows are shown
  // in.
  const std::vector<std::size_t> order = ReportOrder(odds);
  for (std::size_t c = 0; c < odds.cities.size(); ++c) {
    const CityOdds& city = odds.cities[c];
    // max_element returns the first of equal counts, so a tie goes to the lower outcome index.
    // With counts 40, 40, 20 the leader is index 0.
    const std::size_t leader = static_cast<std::size_t>(
        std::max_element(city.counts.begin(), city.counts.end()) - city.counts.begin());
    for (const std::size_t outcome : order) {
      const unsigned long count = city.counts[outcome];
      // With no experiments the share is set to 0 rather than dividing by zero, so the table can
      // still be written with a row for each outcome.
      const double share =
          odds.experiments == 0 ? 0.0 : static_cast<double>(count) / odds.experiments;
      const ShareInterval interval = WilsonInterval(count, odds.experiments);
      const std::string name = Utf8(odds.outcomeNames[outcome]);
      // Colours are found by name and not by index, because the scale can lack "other" when that
      // outcome did not occur while the odds table still has a column for it. Such a row gets
      // plain grey.
      const auto at = std::find(scale.names.begin(), scale.names.end(), name);
      const std::string colour =
          at == scale.names.end()
              ? "#888"
              : scale.colours[static_cast<std::size_t>(at - scale.names.begin())];
      // These six-decimal numbers go into data-value for sorting, while the cell shows one
      // decimal. Shares of 0.12341 and 0.12344 both read "12.3 %" but still differ as sort keys.
      char number[4][32];
      std::snprintf(number[0], sizeof number[0], "%.6f", share);
      std::snprintf(number[1], sizeof number[1], "%.6f", interval.low);
      std::snprintf(number[2], sizeof number[2], "%.6f", interval.high);
      std::snprintf(number[3], sizeof number[3], "%.6f", interval.high - interval.low);
      // The count > 0 test matters for a city with no results: max_element then points at the
      // first outcome, which would otherwise be marked as leading. City keys are 100000 + c so
      // that they have equal length for c below 900000: "100002" sorts before "100010" as text
      // too, where "2" would come after "10". The two substr calls with size() - 2 drop Percent's
      // ending to leave a number CSS can read.
      html += "<tr data-leading=\"" + std::string(outcome == leader && count > 0 ? "1" : "0") +
              "\" data-count=\"" + std::to_string(count) + "\"><td data-value=\"" +
              std::to_string(100000 + c) + "\">" + Esc(Utf8(city.name)) +
              "</td><td><span class=\"swatch\" style=\"background:" + colour + "\"></span>" +
              Esc(name) + "</td><td class=\"num\" data-value=\"" + std::to_string(count) + "\">" +
              Grouped(count) + "</td><td class=\"num\" data-value=\"" + number[0] + "\">" +
              Percent(share) + "</td><td class=\"num\" data-value=\"" + number[1] + "\">" +
              Percent(interval.low) + "</td><td class=\"num\" data-value=\"" + number[2] + "\">" +
              Percent(interval.high) + "</td><td class=\"num\" data-value=\"" + number[3] + "\">" +
              Percent(interval.high - interval.low) +
              "</td><td><div class=\"bar\"><div class=\"interval\" style=\"left:" +
              Percent(interval.low).substr(0, Percent(interval.low).size() - 2) + "%;width:" +
              Percent(interval.high - interval.low)
                  .substr(0, Percent(interval.high - interval.low).size() - 2) +
              "%;background:" + colour + "\"></div><div class=\"share\" style=\"left:calc(" +
              Percent(share).substr(0, Percent(share).size() - 2) +
              "% - 1px)\"></div></div></td></tr>";
    }
  }
  return html + "</tbody></table></div>\n";
}

// The order is kept, so the name at position k belongs to ethnos number k + 1. MakeOutcomeScale is
// given this list and takes the palette colours from that order.
std::vector<std::string> UtfNames(const std::vector<Ethnos>& ethnoses) {
  std::vector<std::string> names;
  for (const Ethnos& ethnos : ethnoses) names.push_back(Utf8(ethnos.Name));
  return names;
}

// What the outcome maps need besides the counts. The setting points at the scenario and does not
// own it, so a MapInputs must not outlive the scenario it was prepared from.
struct MapInputs {
  MapSetting setting;
  std::string note;  // what the maps lack, when something was missing
};

// Neither a missing picture nor an unusable georeference is an error here: the maps are drawn with
// less on them, and each lack adds a sentence to the note, which MapsIntro prints above the maps.
// Both sentences can appear together, so each ends in a space.
MapInputs PrepareMaps(const Scenario& scenario, const std::string& subtitle) {
  MapInputs inputs;
  inputs.setting.scenario = &scenario;
  inputs.setting.subtitle = subtitle;
  const base::Result<sgraph::Screen> picture = LoadLandscapePicture(scenario);
  if (picture) {
    inputs.setting.backdrop = BackdropFromPicture(*picture, scenario);
  } else {
    inputs.setting.backdrop = PlainBackdrop(scenario);
    inputs.note += "The map picture could not be read (" + picture.problem().message +
                   "): the maps show the cells on plain grey. ";
  }
  // Three cases follow. A failed result means that the georeference could not be used, and its
  // reason is noted; a result holding a value gives the frame; a result holding an empty optional
  // means there was none beside the scenario. The double dereference takes off first the Result
  // and then the optional.
  const base::Result<std::optional<Georeference>> geo =
      ReadGeoreferenceFor(scenario.FileName, scenario);
  if (!geo)
    inputs.note +=
        "The georeference beside the scenario was not used: " + geo.problem().message + ". ";
  else if (*geo)
    inputs.setting.frame = FrameOf(**geo);
  else
    inputs.note +=
        "No georeference beside the scenario: the maps are in cells, without "
        "graticule or scale. ";
  return inputs;
}

// The note may quote file names and messages from reading, so it is escaped here and must arrive
// as plain text.
std::string MapsIntro(const MapInputs& inputs) {
  std::string html =
      "<p>Colours are safe for colour-blind readers (checked under simulated deuteranopia); "
      "\"none\" marks cells or cities no ethnos held. Each map saves as SVG, or as PNG at twice "
      "its size for slides.</p>";
  if (!inputs.note.empty()) html += "<p class=\"note\">" + Esc(inputs.note) + "</p>";
  return html;
}

// Draws two summary maps over all ethnoses and then one map for each. The batch form calls this
// only when the atlas has counted at least one experiment, so the shares have something to divide
// by.
std::string AtlasMaps(const MapSetting& setting, const AtlasCounts& atlas) {
  const Scenario& scenario = *setting.scenario;
  std::string html = "<div class=\"maps wide\">";
  html += MapFigure(MapSvg(MostLikelyMap(setting, atlas)),
                    "The ethnos that held each cell in most experiments; paler where it won fewer.",
                    "most-likely");
  html += MapFigure(MapSvg(UncertaintyMap(setting, atlas)),
                    "How uncertain the outcome of each cell is: the entropy of its holders over "
                    "the experiments, from 0 (always the same) to 1 (all outcomes alike).",
                    "uncertainty");
  html += "</div><h3>Each ethnos</h3><div class=\"maps\">";
  // Ethnoses are numbered from 1 in the atlas and stored from 0 in the scenario, hence Ethnoses[e
  // - 1]. The number is padded to two digits so that saved files list in order: ethnos-02 comes
  // before ethnos-10.
  for (std::uint16_t e = 1; e <= scenario.EthnosCount(); ++e) {
    char file[32];
    std::snprintf(file, sizeof file, "ethnos-%02u", static_cast<unsigned>(e));
    html += MapFigure(MapSvg(EthnosShareMap(setting, atlas, e)),
                      "Share of the experiments in which " +
                          Esc(Utf8(scenario.Ethnoses[e - 1].Name)) + " held each cell.",
                      file);
  }
  return html + "</div>\n";
}

// Finds the holder to mark on the map for each city of the odds table, in the table's order. It
// depends on the layout PooledOdds also builds: "none" first, the ethnoses by number, "other"
// last. An outcome index between the two ends is therefore the ethnos number itself.
std::vector<CityHolder> CityHolders(const OddsTable& odds) {
  std::vector<CityHolder> holders;
  const std::size_t other = odds.outcomeNames.size() - 1;
  for (const CityOdds& city : odds.cities) {
    CityHolder holder;
    unsigned long best = 0;
    // "other" is left out, as it has no single ethnos number to colour. The strict comparison
    // gives a tie between ethnoses to the lower number: counts of 35 and 35 for ethnoses 1 and 2
    // mark the city for 1.
    for (std::size_t outcome = 1; outcome < other; ++outcome)
      if (city.counts[outcome] > best) {
        best = city.counts[outcome];
        holder.ethnos = static_cast<std::uint16_t>(outcome);
      }
    // "none" wins a tie against the best ethnos, so a city is coloured only when some ethnos held
    // it more often than nobody did. With 40 for none and 40 for ethnos 1, the city is marked as
    // none.
    if (city.counts[0] >= best) holder.ethnos = 0;  // none leads
    holder.share = odds.experiments == 0 ? 0 : static_cast<double>(best) / odds.experiments;
    holders.push_back(holder);
  }
  return holders;
}

// The cities whose convergence is drawn: those asked for, else the first three, and always the
// one whose most likely holder has the widest interval.
base::Result<std::vector<std::size_t>> ChosenCities(const OddsTable& odds,
                                                    const std::vector<std::string>& asked) {
  // Holds indices into odds.cities in the order they are to be drawn; BatchReport uses that order
  // for the panels and the last entry as the explorer's first city.
  std::vector<std::size_t> chosen;
  for (const std::string& name : asked) {
    std::size_t found = odds.cities.size();
    // The loop does not stop at a match, so where two cities share a name the later one is taken.
    // The name from the command line is UTF-8, so the table's name is converted before the
    // comparison.
    for (std::size_t c = 0; c < odds.cities.size(); ++c)
      if (Utf8(odds.cities[c].name) == name) found = c;
    if (found == odds.cities.size())
      return WrongCommandLine("--city " + name + ": no city of that name");
    chosen.push_back(found);
  }
  if (asked.empty())
    for (std::size_t c = 0; c < odds.cities.size() && c < 3; ++c) chosen.push_back(c);
  // The width starts at -1 so that the first city is taken even if its interval has no width.
  // Later cities must be strictly wider, so among equals the earliest stays.
  std::size_t widest = 0;
  double width = -1;
  for (std::size_t c = 0; c < odds.cities.size(); ++c) {
    const unsigned long best =
        *std::max_element(odds.cities[c].counts.begin(), odds.cities[c].counts.end());
    const ShareInterval interval = WilsonInterval(best, odds.experiments);
    if (interval.high - interval.low > width) {
      width = interval.high - interval.low;
      widest = c;
    }
  }
  // The widest city is added only when it is not chosen yet, otherwise it would get two panels.
  // With no cities at all the index 0 would point at nothing, hence the test for an empty list.
  if (!odds.cities.empty() && std::find(chosen.begin(), chosen.end(), widest) == chosen.end())
    chosen.push_back(widest);
  return chosen;
}

// Used by both forms of the report, which differ only in the odds and the intro. The intro goes
// into the page as HTML, so the caller must have escaped any plain text in it.
std::string OddsSection(ReportPage& page, const OddsTable& odds, const OutcomeScale& scale,
                        const std::string& intro) {
  std::string html = "<p>" + intro + "</p>";
  html += page.Chart("chart-odds", OddsBarsChart(odds, scale),
                     "Each bar is one city: the share of the experiments each holder held it.");
  html += page.Chart("chart-intervals", LeaderIntervalsChart(odds, scale),
                     "The most likely holder of each city and its 95 % Wilson score interval, "
                     "widest uncertainty where the bars are long.");
  html +=
      "<h3>Every city's odds</h3><p class=\"note\">Click a column to sort; type to filter. "
      "The bar shows the share (black tick) and its 95 % interval (coloured band).</p>";
  return html + OddsTableHtml(odds, scale);
}

std::string ScriptsNote() {
  return "<p class=\"note\">Charts drawn by Vega, Vega-Lite and vega-embed (BSD-3-Clause, "
         "copyright the University of Washington Interactive Data Lab), inlined in this page; "
         "the page fetches nothing. Made by dorov " +
         Esc(DorovVersion()) + " on " + Esc(Now()) + ".</p>";
}

// --- The batch form ---------------------------------------------------------------------

// A table's experiments in the columns `apart` (ascending, as EndedEarlyColumns gives them)
// taken out into a table of their own.
std::pair<ResultsTable, ResultsTable> SplitTable(const ResultsTable& table,
                                                 const std::vector<std::uint64_t>& apart) {
  // Both tables begin with zero experiments, and the totals are set at the end, once the columns
  // that lie inside the table are known. Each gets one row per city in the same order as the
  // original, so a city index means the same in all three.
  ResultsTable kept{0, table.names, {}}, early{0, table.names, {}};
  for (const std::vector<std::optional<unsigned>>& city : table.results) {
    std::vector<std::optional<unsigned>>& keep = kept.results.emplace_back();
    std::vector<std::optional<unsigned>>& aside = early.results.emplace_back();
    // One pass is enough because the columns ascend: next moves on only when its column is
    // reached, so an entry out of order would hold up all those after it. It starts afresh for
    // every city. With five experiments and columns 1 and 3 apart, 0, 2 and 4 are kept and 1 and 3
    // are set aside.
    auto next = apart.begin();
    for (std::size_t k = 0; k < city.size(); ++k) {
      const bool set = next != apart.end() && *next == k;
      (set ? aside : keep).push_back(city[k]);
      if (set) ++next;
    }
  }
  // Only columns inside the table are counted, so that the two totals add up to table.experiments
  // and the unsigned subtraction cannot wrap. Five experiments with columns 1, 3 and 9 give 2
  // early and 3 kept.
  const auto below = static_cast<unsigned long>(std::count_if(
      apart.begin(), apart.end(), [&](std::uint64_t k) { return k < table.experiments; }));
  early.experiments = below;
  kept.experiments = table.experiments - below;
  return {std::move(kept), std::move(early)};
}

// The experiments ended early, counted apart: per city, how many each holder held.
std::string EarlyTableHtml(const OddsTable& early) {
  std::string html =
      "<div class=\"scroll short\"><table><thead><tr><th>city</th><th>holder</th>"
      "<th>experiments ended early</th></tr></thead><tbody>";
  for (const CityOdds& city : early.cities)
    for (const std::size_t outcome : ReportOrder(early)) {
      // Outcomes that did not occur are left out, so a city without an experiment ended early has
      // no row at all.
      if (city.counts[outcome] == 0) continue;
      html += "<tr><td>" + Esc(Utf8(city.name)) + "</td><td>" +
              Esc(Utf8(early.outcomeNames[outcome])) + "</td><td class=\"num\">" +
              Grouped(city.counts[outcome]) + "</td></tr>";
    }
  return html + "</tbody></table></div>\n";
}

// The text is plain, not HTML, and its callers escape it. It ends without a full stop because the
// odds section continues the sentence after it.
std::string EarlyNote(unsigned long experiments) {
  return Grouped(experiments) +
         (experiments == 1 ? " experiment ended early (space bar): it is"
                           : " experiments ended early (space bar): they are") +
         " counted apart, not in the shares";
}

// The inputs as MakeReport has sorted them by kind. For the batch form tables must not be empty,
// since BatchReport takes the first of them without asking. The scenario is also used with a
// study, where it overrides the recorded one.
struct BatchInputs {
  std::vector<std::string> tables;
  std::vector<std::string> atlasInputs;  // directories or counts files
  std::optional<std::string> scenario;
};

// A directory stands for the counts file inside it. The error_code form of is_directory does not
// throw: a path that cannot be examined counts as a file and is handed on as it is, leaving
// AddCountsFile to deal with it.
base::Status AddCounts(AtlasCounts& atlas, const std::string& input) {
  std::error_code error;
  return AddCountsFile(
      atlas, fs::is_directory(input, error) ? (fs::path(input) / AtlasCountsName).string() : input);
}

// Looks in three places and takes the first that exists: the name as it stands, which for a
// relative one means the current directory, then the directory of besideFile, then wherever
// FindScenarioFile looks. The second lets a batch or study be moved together with its scenario.
// besideFile needs only the right parent directory; it is not opened.
std::string ResolveScenario(const std::string& named, const std::string& besideFile) {
  std::error_code error;
  if (fs::exists(named, error)) return named;
  const fs::path beside = fs::path(besideFile).parent_path() / named;
  if (fs::exists(beside, error)) return beside.string();
  return FindScenarioFile(named);
}

// Short times keep two decimals and longer ones are rounded to whole seconds: 7.5 gives "7.50 s"
// and 250.4 gives "250 s".
std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, seconds < 100 ? "%.2f s" : "%.0f s", seconds);
  return text;
}

// One run as the provenance lists it.
struct RunShown {
  std::string what;  // "experiments 1 to 1,000", "1,024 experiments of part 1/4"
  double wallSeconds = 0, cpuSeconds = 0;
  std::uint64_t jobs = 1, cores = 1;
  std::string version, started;
};

std::string Counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The time taken (a total, and a list of the runs) and the jobs and cores, HTML.
std::tuple<std::string, std::string, std::string> RunsHtml(const std::vector<RunShown>& runs) {
  // The three results are HTML in the order time, list, cores. Callers can put text of their own
  // between the total and the list, which is why these are not joined here.
  double wall = 0, cpu = 0;
  for (const RunShown& run : runs) {
    wall += run.wallSeconds;
    cpu += run.cpuSeconds;
  }
  // Runs may have run one after another or at once (shards): their times are summed.
  std::string time = Esc(SecondsText(wall)) + " of wall clock and " + Esc(SecondsText(cpu)) +
                     " of processor time, summed over " + Counted(runs.size(), "run", "runs");
  std::string list = "<ul class=\"runs\">";
  // A set, so that many runs on the same machine with the same number of jobs give one entry. It
  // is filled before long lists are shortened below, so the settings of runs left out of the list
  // are counted too.
  std::set<std::pair<std::uint64_t, std::uint64_t>> used;
  // A batch continued many times lists its first runs and its last.
  constexpr std::size_t Listed = 12, Kept = 6;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const RunShown& run = runs[k];
    used.insert({run.jobs, run.cores});
    // Leaves out the middle of a long list. With 13 runs, k = 6 is the only one left out, as k = 7
    // fails 7 + 6 < 13, and the line says "1 run more". Listed must be at least twice Kept, or the
    // subtraction in that line could wrap for a list just over the limit.
    if (runs.size() > Listed && k >= Kept && k + Kept < runs.size()) {
      if (k == Kept) list += "<li>" + Counted(runs.size() - 2 * Kept, "run", "runs") + " more</li>";
      continue;
    }
    list += "<li>" + Esc(run.what) + ": " + Esc(SecondsText(run.wallSeconds)) + ", " +
            Esc(SecondsText(run.cpuSeconds)) + " of processor time, " +
            Counted(run.jobs, "job", "jobs") + " on " + Counted(run.cores, "core", "cores") + ", " +
            Esc(run.version) + ", started " + Esc(run.started) + "</li>";
  }
  std::string cores;
  for (const auto& [jobs, usable] : used)
    cores += (cores.empty() ? "" : "; ") + Counted(jobs, "job", "jobs") + " on " +
             Counted(usable, "usable core", "usable cores");
  return {time, list + "</ul>", cores};
}

// The time taken and the cores, HTML, from the run logs beside the tables: the runs of each
// table's batch. A table without a manifest or run log has them "not recorded".
std::pair<std::string, std::string> RunsProvenance(const std::vector<ShardInput>& shards) {
  // held counts the experiments the manifests claim and logged those found in the run logs. A
  // table without a manifest adds to neither, so the comparison at the end speaks only of tables
  // that have one.
  std::uint64_t held = 0, logged = 0;
  std::vector<RunShown> runs;
  std::string problems;
  for (const ShardInput& shard : shards) {
    if (!shard.manifest) continue;
    held += shard.manifest->count;
    // A log that cannot be read does not stop the report. Its message is kept and added to the
    // provenance, and the table's experiments still count as held, so they show up as not
    // recorded.
    const base::Result<std::vector<RunLogEntry>> log = ReadRunLog(shard.table);
    if (!log) {
      problems += " " + log.problem().message + ".";
      continue;
    }
    // A log beside a table may describe runs of more than one batch, so the runs are picked by
    // seed, inputs hash and range of experiments. Without that, the time of other runs would be
    // added to this batch's.
    const BatchRuns batch = RunsOfBatch(*log, shard.manifest->seed, shard.manifest->inputsHash,
                                        shard.manifest->first, shard.manifest->count);
    logged += batch.experiments;
    for (const RunLogEntry& run : batch.runs)
      runs.push_back(
          {"experiments " + Grouped(run.first) + " to " + Grouped(run.first + run.experiments - 1),
           run.wallSeconds, run.cpuSeconds, run.jobs, run.cores, "dorov " + run.version,
           run.started});
  }
  if (runs.empty())
    return {"not recorded: no run log (" + Esc(RunLogName("TABLE")) +
                ", written by seeded batches) describes these experiments" + Esc(problems),
            "not recorded"};
  auto [time, list, cores] = RunsHtml(runs);
  // Tells the reader that the time covers only part of the batch. With 2,000 experiments in the
  // manifests and 1,500 in the logs, the text says it was recorded for 1,500 of the 2,000.
  if (logged < held)
    time += "; recorded for " + Esc(Grouped(logged)) + " of the " + Esc(Grouped(held)) +
            " experiments, the others ran without a run log";
  return {time + list + Esc(problems), cores};
}

// Builds the page for one or more results tables, which must number at least one. Everything is
// read and checked before the first section is made: tables settled and ordered, scenario read,
// double counting ruled out, odds and atlas added up. A problem on the way returns at once,
// without a page. The count goes out through experiments, as the return value holds the HTML.
base::Result<std::string> BatchReport(const ReportArguments& arguments, const BatchInputs& inputs,
                                      const ReportScripts& scripts, std::uint64_t& experiments) {
  std::vector<ShardInput> shards;
  for (const std::string& table : inputs.tables) {
    // A journal a killed run left beside the table holds experiments the table lacks yet.
    if (const base::Status settled = SettleTable(table); !settled) return settled.problem();
    // This has to come after SettleTable, so that manifest and table are looked at once the
    // journal has been dealt with. A table without a manifest is accepted and gives an empty
    // optional; a manifest that cannot be read ends the report.
    base::Result<std::optional<BatchManifest>> manifest = ReadBatchManifest(table);
    if (!manifest) return manifest.problem();
    shards.push_back({table, *manifest});
  }
  // Experiment order: batch by batch, each from its first experiment; tables without a
  // manifest after them, as given.
  std::vector<std::size_t> order(shards.size());
  // order holds indices into shards, and the shards stay where they are. That keeps shards and
  // origins, both filled in the order of inputs.tables, in step with each other.
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const std::optional<BatchManifest>& x = shards[a].manifest;
    const std::optional<BatchManifest>& y = shards[b].manifest;
    // If just one table has a manifest it goes first; if neither has, they count as equal and the
    // stable sort leaves them as given. Seed 7 from 1001, no manifest, seed 7 from 1 comes out as
    // 1, 1001, then the one without.
    if (!x || !y) return x.has_value() && !y.has_value();
    return std::pair(x->seed, x->first) < std::pair(y->seed, y->first);
  });
  // Tables with a manifest sort to the front, so this is empty only when no table has one. The
  // tests of first below therefore ask whether anything about the batch was recorded. It refers
  // into shards, which must not grow from here on.
  const std::optional<BatchManifest>& first = shards[order.front()].manifest;

  // The values the batch was run with are set again while the scenario is read, so that the model
  // section, the maps and the subtitle describe what was simulated and not the plain scenario
  // file.
  std::vector<ScenarioOverride> overrides;
  if (first)
    for (const std::string& text : first->overrides) {
      base::Result<ScenarioOverride> parsed = ParseOverride(text);
      if (!parsed)
        return Refusal("the manifest of " + shards[order.front()].table + " sets '" + text +
                       "': " + parsed.problem().message);
      overrides.push_back(*parsed);
    }
  // A scenario named on the command line wins over the one in the manifest. With neither, euro.ter
  // is looked for, as a table without a manifest does not say what it was run on.
  const std::string scenarioName =
      inputs.scenario ? *inputs.scenario
      : first         ? ResolveScenario(first->scenario, shards[order.front()].table)
                      : FindScenarioFile("euro.ter");
  Scenario scenario;
  const base::Result<ScenarioReading> reading = ReadScenarioFile(scenarioName, scenario, overrides);
  if (!reading) return reading.problem();
  // Reading can succeed as a call and still have found problems in the content. They are all
  // listed, one to a line, so that the file can be put right in one go.
  if (!reading->problems.empty()) {
    std::string message = "dorov: the scenario " + scenarioName + " cannot be read:";
    for (const std::string& problem : reading->problems) message += "\n" + problem;
    return base::Problem{message};
  }
  // The same experiment twice, or tables of another scenario or other values, would make the
  // odds untrue: refused as --summary refuses them.
  std::vector<TableOrigin> origins;
  for (const std::string& table : inputs.tables) origins.push_back(ReadTableOrigin(table));
  // A fingerprint that cannot be made is passed on as absent and does not end the report by
  // itself; PlanCounting then has to decide from the origins alone.
  const base::Result<std::string> fingerprint = InputsFingerprint(scenario);
  const base::Result<CountingPlan> counting = PlanCounting(
      origins, fingerprint ? std::optional<std::string>(*fingerprint) : std::nullopt, false);
  if (!counting) return counting.problem();

  // Experiments ended early are counted apart, as --summary counts them.
  OddsTable odds = EmptyOdds(scenario), early = EmptyOdds(scenario);
  // For each city, the results of the kept experiments of all tables, joined end to end. The
  // convergence charts read them as one sequence, so the loop below must go through order and not
  // through inputs.tables.
  std::vector<std::vector<std::optional<unsigned>>> results(scenario.CityCount());
  std::vector<std::pair<std::string, std::string>> tableRows;
  for (const std::size_t k : order) {
    const std::string& name = shards[k].table;
    base::Result<ResultsTable> table = ReadResultsTable(name, scenario);
    if (!table) return table.problem();
    // k is an index in the order of the inputs, which fits origins as well as shards. The whole
    // table is split before anything is added, so an experiment goes either to odds or to early.
    const auto [kept, apart] = SplitTable(*table, EndedEarlyColumns(origins[k]));
    if (base::Status added = AddTableToOdds(odds, kept, name); !added)
      return Refusal(added.problem().message);
    if (base::Status added = AddTableToOdds(early, apart, name); !added)
      return Refusal(added.problem().message);
    for (std::size_t c = 0; c < results.size() && c < kept.results.size(); ++c)
      results[c].insert(results[c].end(), kept.results[c].begin(), kept.results[c].end());
    std::string what = Grouped(table->experiments) + " experiments";
    if (apart.experiments > 0) what += " (" + Grouped(apart.experiments) + " ended early)";
    // The last experiment is first + count - 1, as the range includes both ends: a first of 1001
    // and a count of 1000 reads "experiments 1,001 to 2,000".
    if (shards[k].manifest)
      what += ", experiments " + Grouped(shards[k].manifest->first) + " to " +
              Grouped(shards[k].manifest->first + shards[k].manifest->count - 1) + " of seed " +
              std::to_string(shards[k].manifest->seed);
    else
      what += ", no manifest: which experiments they are is not recorded";
    tableRows.emplace_back(name, Esc(what) + "; written " + Esc(ModifiedTime(name)));
  }
  // Experiments that ended early are not in this number, since odds received only the kept part of
  // each table.
  experiments = odds.experiments;

  AtlasCounts atlas = EmptyAtlas(scenario);
  std::vector<std::string> atlasInputs = inputs.atlasInputs;
  // Atlas inputs named by the user replace those from the manifests. Otherwise each manifest's
  // directory is taken if its counts file exists, and taken once only: several tables can name the
  // same directory, and adding its counts twice would double every cell.
  if (atlasInputs.empty())
    for (const std::size_t k : order)
      if (shards[k].manifest && shards[k].manifest->atlasDirectory &&
          base::FileExists(
              (fs::path(*shards[k].manifest->atlasDirectory) / AtlasCountsName).string()) &&
          std::find(atlasInputs.begin(), atlasInputs.end(), *shards[k].manifest->atlasDirectory) ==
              atlasInputs.end())
        atlasInputs.push_back(*shards[k].manifest->atlasDirectory);
  for (const std::string& input : atlasInputs)
    if (base::Status added = AddCounts(atlas, input); !added) return added.problem();

  // Built from the overrides the scenario reports as applied, in the form they have on a command
  // line, such as "--set a=1 --set b=2". The subtitle, the provenance and the command line all use
  // this one text.
  std::string setText;
  for (const AppliedOverride& o : scenario.Overrides)
    setText += (setText.empty() ? "" : " ") + ("--set " + o.name + "=" + o.value);
  std::string subtitle =
      Utf8(scenario.FileName) + "  |  " + Grouped(odds.experiments) + " experiments";
  if (first) subtitle += "  |  seed " + std::to_string(first->seed);
  if (!setText.empty()) subtitle += "  |  " + setText;

  ReportPage page;
  page.title = "dorov report: " + fs::path(Utf8(scenario.FileName)).filename().string();
  page.subtitle = subtitle;

  std::vector<std::pair<std::string, std::string>> provenance;
  provenance.emplace_back("dorov",
                          Esc(first ? first->version : std::string("not recorded (no manifest)")) +
                              " ran the experiments; this report by dorov " + Esc(DorovVersion()));
  provenance.emplace_back("scenario", Esc(Utf8(scenario.FileName)));
  provenance.emplace_back("scenario fingerprint",
                          first ? "<code>" + Esc(first->inputsHash) +
                                      "</code> (scenario file and both pictures), cities <code>" +
                                      Esc(first->citiesHash) + "</code>"
                                : std::string("not recorded (no manifest)"));
  // A set gives each seed once and in ascending order, however many tables share it.
  std::set<std::uint64_t> seeds;
  for (const ShardInput& shard : shards)
    if (shard.manifest) seeds.insert(shard.manifest->seed);
  std::string seedText;
  for (const std::uint64_t seed : seeds)
    seedText += (seedText.empty() ? "" : ", ") + std::to_string(seed);
  provenance.emplace_back(
      "seed", seeds.empty() ? std::string("not seeded, or not recorded") : Esc(seedText));
  provenance.emplace_back(
      "experiments",
      Esc(Grouped(odds.experiments)) +
          (early.experiments > 0 ? "; and " + Esc(EarlyNote(early.experiments)) : std::string()));
  provenance.emplace_back("values set", setText.empty()
                                            ? std::string("none: the scenario's own values")
                                            : "<code>" + Esc(setText) + "</code>");
  if (first) {
    // Put together as plain text and escaped once, when it goes into the page. The atlas directory
    // and the table are cut to their last component, so the command does not carry the directories
    // they were in.
    std::string command = "dorov --headless --seed " + std::to_string(first->seed);
    if (first->first != 1) command += " --first " + std::to_string(first->first);
    command += " --experiments " + std::to_string(odds.experiments);
    if (!setText.empty()) command += " " + setText;
    if (first->atlasDirectory)
      command += " --atlas " + fs::path(*first->atlasDirectory).filename().string();
    command +=
        " " + first->scenario + " " + fs::path(shards[order.front()].table).filename().string();
    provenance.emplace_back(
        "command line",
        "<code>" + Esc(command) +
            "</code> (equivalent command, from the manifest; gives the same table)");
  } else {
    provenance.emplace_back("command line", "not recorded (no manifest)");
  }
  for (const auto& [name, what] : tableRows) provenance.emplace_back("table " + name, what);
  provenance.emplace_back("atlas",
                          atlas.experiments == 0
                              ? std::string("none: no atlas counts beside the batch (run it with "
                                            "--atlas DIR for the cell maps)")
                              : Esc(Grouped(atlas.experiments) + " experiments counted per cell"));
  // The texts returned are HTML already, with the list of runs inside, so unlike most values here
  // they must not go through Esc.
  const auto [timeTaken, cores] = RunsProvenance(shards);
  provenance.emplace_back("time taken", timeTaken);
  provenance.emplace_back("cores", cores);
  for (const std::string& note : counting->notes) provenance.emplace_back("note", Esc(note));
  provenance.emplace_back("report made", Esc(Now()));
  page.AddSection("provenance", "Provenance", KeyValueTable(provenance));
  page.AddSection("model", "Model (ODD outline)", ModelSection(scenario, ""));

  // "other" gets a name and colour only if some city ended with it; otherwise it would stand in
  // every legend without a mark in the charts.
  const OutcomeScale scale = MakeOutcomeScale(UtfNames(scenario.Ethnoses), odds.anyOther);
  const MapInputs maps = PrepareMaps(scenario, subtitle);
  std::string mapsHtml = MapsIntro(maps);
  // A batch's own atlas counts every experiment it recorded, those ended early too.
  if (early.experiments > 0 && atlas.experiments == odds.experiments + early.experiments)
    mapsHtml += "<p class=\"note\">The cell maps count the " + Esc(Grouped(early.experiments)) +
                " experiments ended early too; the odds and the city map do not.</p>";
  // The cell maps need atlas counts. The city map below does not, as it comes from the odds, so
  // the section has at least one map.
  if (atlas.experiments > 0) mapsHtml += AtlasMaps(maps.setting, atlas);
  mapsHtml +=
      "<h3>Cities</h3><div class=\"maps wide\">" +
      MapFigure(MapSvg(CityHoldersMap(maps.setting, CityHolders(odds))),
                "Each city marked in the colour of its most likely holder.", "city-holders") +
      "</div>";
  page.AddSection("maps", "Outcome maps", mapsHtml);
  std::string oddsHtml =
      OddsSection(page, odds, scale,
                  "How often each ethnos held each city when the run ended, with 95 % "
                  "Wilson score intervals over " +
                      Esc(Grouped(odds.experiments)) + " experiments.");
  if (early.experiments > 0)
    oddsHtml +=
        "<h3>Experiments ended early</h3><p class=\"note\">" + Esc(EarlyNote(early.experiments)) +
        " above: who held each city when the space bar ended the run.</p>" + EarlyTableHtml(early);
  page.AddSection("odds", "Odds of every city", oddsHtml);

  // An unknown --city ends the report here. The indices returned are positions in odds.cities, the
  // same ones that results and cityNames use.
  base::Result<std::vector<std::size_t>> chosen = ChosenCities(odds, arguments.cities);
  if (!chosen) return chosen.problem();
  const std::vector<std::uint64_t> checkpoints = ConvergenceCheckpoints(odds.experiments);
  // leaders feeds the panels: the most likely holder of each chosen city. every feeds the
  // explorer, where any city can be picked, and so has each outcome that occurred in each city.
  std::vector<ConvergenceRow> leaders, every;
  std::vector<std::string> cityNames;
  for (std::size_t c = 0; c < odds.cities.size(); ++c) {
    const CityOdds& city = odds.cities[c];
    cityNames.push_back(Utf8(city.name));
    const std::size_t leader = static_cast<std::size_t>(
        std::max_element(city.counts.begin(), city.counts.end()) - city.counts.begin());
    for (std::size_t outcome = 0; outcome < city.counts.size(); ++outcome) {
      // An outcome that never occurred in this city would give a line at zero from end to end, so
      // it is left out of both charts.
      if (city.counts[outcome] == 0) continue;
      const std::string other = Utf8(odds.outcomeNames[outcome]);
      for (const ConvergencePoint& point :
           ShareConvergence(results[c], static_cast<unsigned>(outcome), checkpoints)) {
        const ConvergenceRow row{cityNames.back(), other,     point.experiments,
                                 point.share,      point.low, point.high};
        every.push_back(row);
        if (outcome == leader && std::find(chosen->begin(), chosen->end(), c) != chosen->end())
          leaders.push_back(row);
      }
    }
  }
  // Panels in the order the cities were chosen: the widest interval comes last.
  const auto rank = [&](const ConvergenceRow& row) {
    for (std::size_t k = 0; k < chosen->size(); ++k)
      if (cityNames[(*chosen)[k]] == row.city) return k;
    return chosen->size();
  };
  std::stable_sort(
      leaders.begin(), leaders.end(),
      [&](const ConvergenceRow& a, const ConvergenceRow& b) { return rank(a) < rank(b); });
  std::string convergence =
      "<p>The share of a city's most likely holder over the first n experiments, with its 95 % "
      "band: once the line is flat and the band narrow, more experiments no longer change the "
      "answer. The last city shown has the widest interval of all.</p>";
  convergence += page.Chart(
      "chart-convergence", ConvergenceFacetsChart(leaders, scale),
      "Running share (line) and 95 % Wilson band (shaded), experiments on a logarithmic axis.");
  // The last chosen city is shown first in the explorer. ChosenCities returns at least one
  // whenever the table has cities, which back() depends on.
  convergence +=
      page.Chart("chart-convergence-city",
                 ConvergenceExplorerChart(every, cityNames, cityNames[chosen->back()], scale),
                 "Choose a city: every holder it had, as experiments were added.");
  page.AddSection("convergence", "How many experiments were enough", convergence);
  page.AddSection("about", "About this report", ScriptsNote());
  return ReportHtml(page, scripts);
}

// --- The study form ---------------------------------------------------------------------

std::string Record(const StudyReport& study, const std::string& key) {
  // A key the store lacks gives an empty text, so a missing entry shows as a blank in the page and
  // does not end the report. It also means that absent and empty look the same to the caller.
  const auto at = study.record.find(key);
  return at == study.record.end() ? std::string() : at->second;
}

// Turns the study's counts, summed over all its points, into the table the batch form uses, so
// that OddsSection and CityHolders serve both. Names go back to CP866 because those functions
// convert them to UTF-8 again; one that cannot be converted is kept as it is.
OddsTable PooledOdds(const StudyReport& study) {
  OddsTable odds;
  odds.outcomeNames.push_back("none");
  for (const std::string& name : study.ethnoses)
    odds.outcomeNames.push_back(base::Utf8ToCp866(name).value_or(name));
  odds.outcomeNames.push_back("other");
  for (std::size_t c = 0; c < study.cities.size(); ++c) {
    CityOdds city{base::Utf8ToCp866(study.cities[c]).value_or(study.cities[c]),
                  std::vector<unsigned long>(odds.outcomeNames.size(), 0)};
    // Stops one short of the last column, which is "other", so that one stays at zero. With three
    // ethnoses there are five columns, and indices 0 to 3 are copied. StudyReportPage accordingly
    // asks for a scale without "other".
    for (std::size_t e = 0; e < study.pooled[c].size() && e + 1 < odds.outcomeNames.size(); ++e)
      city.counts[e] = static_cast<unsigned long>(study.pooled[c][e]);
    odds.cities.push_back(city);
  }
  odds.experiments = static_cast<unsigned long>(study.experiments);
  return odds;
}

// Builds the page for one study directory. Unlike the batch form it can do without the scenario,
// because the odds, responses and indices come from the study store. Sections whose data may be
// absent are either left out or replaced by a note.
base::Result<std::string> StudyReportPage(const ReportArguments& arguments,
                                          const std::string& directory,
                                          const std::optional<std::string>& scenarioGiven,
                                          const ReportScripts& scripts,
                                          std::uint64_t& experiments) {
  base::Result<StudyReport> read = ReadStudyReport(directory);
  if (!read) return read.problem();
  const StudyReport& study = *read;
  experiments = static_cast<std::uint64_t>(study.experiments);

  // Filled only when the scenario was read without problems, so the later tests of it decide
  // between the model outline and maps, and the note. It has to live to the end of the function,
  // as the map setting points into it.
  std::optional<Scenario> scenario;
  std::string scenarioNote;
  const std::string scenarioName =
      scenarioGiven ? *scenarioGiven
                    : ResolveScenario(Record(study, "scenario"),
                                      (fs::path(directory) / "study.sqlite").string());
  {
    // Read into a local first, since a failed reading may leave a scenario half filled; it is
    // moved out only after the check. This read hides the study's result of the same name within
    // the block.
    Scenario read;
    const base::Result<ScenarioReading> reading = ReadScenarioFile(scenarioName, read);
    if (reading && reading->problems.empty())
      scenario = std::move(read);
    else
      scenarioNote = "The scenario " + scenarioName +
                     " could not be read here: the model outline and maps are left out.";
  }

  ReportPage page;
  page.title = "dorov study report: " + fs::path(Record(study, "file_name")).filename().string();
  page.subtitle = Record(study, "scenario") + "  |  " + Record(study, "design") + " design  |  " +
                  Grouped(study.points.size()) + " points  |  " +
                  Grouped(static_cast<std::uint64_t>(study.experiments)) +
                  " experiments  |  seed " + Record(study, "seed");

  std::vector<std::pair<std::string, std::string>> provenance;
  provenance.emplace_back("dorov", Esc(Record(study, "version")) +
                                       " ran the study; this report by dorov " +
                                       Esc(DorovVersion()));
  provenance.emplace_back("scenario", Esc(Record(study, "scenario")));
  provenance.emplace_back("scenario fingerprint",
                          "<code>" + Esc(Record(study, "fingerprint")) + "</code>");
  provenance.emplace_back("study file", Esc(Record(study, "file_name")) + ", SHA-256 <code>" +
                                            Esc(Record(study, "file_sha256")) + "</code>");
  provenance.emplace_back("seed", Esc(Record(study, "seed")));
  provenance.emplace_back("design", Esc(Record(study, "design")) + ", " +
                                        Esc(Grouped(study.points.size())) + " points");
  provenance.emplace_back(
      "experiments",
      Esc(Grouped(static_cast<std::uint64_t>(study.experiments))) + " at the design's points" +
          (study.endedEarly > 0
               ? ", of which " + Esc(Grouped(static_cast<std::uint64_t>(study.endedEarly))) +
                     " ended early"
               : std::string()) +
          (study.fitExperiments > 0
               ? "; and " + Esc(Grouped(static_cast<std::uint64_t>(study.fitExperiments))) +
                     " at " + Esc(Grouped(static_cast<std::uint64_t>(study.fitPoints))) +
                     " points a fit added, shown only in the fit's posterior"
               : std::string()));
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%.1f s of experiment time (summed over every core)",
                study.seconds);
  // Without logged runs, only the summed experiment time is known, and the text says why there is
  // no wall clock. With them, the totals of the runs come first, then the experiment time, then
  // the list.
  if (study.runs.empty()) {
    provenance.emplace_back("time taken", std::string(seconds) +
                                              "; the wall clock is not recorded (a store made "
                                              "before its runs were logged)");
    provenance.emplace_back("cores", "not recorded");
  } else {
    std::vector<RunShown> runs;
    for (const StoreRun& run : study.runs)
      runs.push_back({Grouped(static_cast<std::uint64_t>(run.experiments)) + " experiments" +
                          (run.part.empty() ? std::string() : " of part " + run.part),
                      run.wallSeconds, run.cpuSeconds, static_cast<std::uint64_t>(run.jobs),
                      static_cast<std::uint64_t>(run.cores), run.version, run.started});
    const auto [time, list, cores] = RunsHtml(runs);
    provenance.emplace_back("time taken", time + "; " + Esc(seconds) + list);
    provenance.emplace_back("cores", cores);
  }
  provenance.emplace_back("command line",
                          "<code>dorov study run " + Esc(Record(study, "file_name")) + " " +
                              Esc(fs::path(directory).filename().string()) + "</code>");
  provenance.emplace_back("created", Esc(Record(study, "created")));
  if (!Record(study, "parts").empty()) provenance.emplace_back("part", Esc(Record(study, "parts")));
  provenance.emplace_back("report made", Esc(Now()));
  std::string provenanceHtml = KeyValueTable(provenance);
  provenanceHtml +=
      "<h3>Parameters</h3><table><thead><tr><th>parameter</th><th>kind</th><th>low</th><th>high</"
      "th><th>scale</th></tr></thead><tbody>";
  for (const StoreParameter& p : study.parameters) {
    char low[32], high[32];
    std::snprintf(low, sizeof low, "%g", p.low);
    std::snprintf(high, sizeof high, "%g", p.high);
    provenanceHtml += "<tr><td><code>" + Esc(p.name) + "</code></td><td>" + Esc(p.kind) +
                      (p.integer ? ", whole" : "") + "</td><td class=\"num\">" + low +
                      "</td><td class=\"num\">" + high + "</td><td>" + Esc(p.scale) + "</td></tr>";
  }
  // The study file is shown as the store recorded it and not read again from disk, so later edits
  // to the file do not alter what the report says was run.
  provenanceHtml += "</tbody></table><h3>Study file</h3><pre class=\"file\">" +
                    Esc(Record(study, "file")) + "</pre>";
  page.AddSection("provenance", "Provenance", provenanceHtml);
  if (scenario)
    page.AddSection("model", "Model (ODD outline)",
                    ModelSection(*scenario,
                                 "The values below are the scenario's own; the study varies the "
                                 "parameters listed under Provenance."));

  const OddsTable odds = PooledOdds(study);
  const OutcomeScale scale = MakeOutcomeScale(study.ethnoses, false);
  // The pooled odds are enough to find each city's holder, but drawing needs the scenario's map.
  // Without it the section stays, holding the reason, so the page does not just lack a map.
  if (scenario) {
    const MapInputs maps = PrepareMaps(*scenario, page.subtitle);
    page.AddSection("maps", "Outcome map",
                    MapsIntro(maps) + "<div class=\"maps wide\">" +
                        MapFigure(MapSvg(CityHoldersMap(maps.setting, CityHolders(odds))),
                                  "Each city in the colour of its most likely holder over every "
                                  "experiment of the study (all points pooled).",
                                  "city-holders") +
                        "</div>");
  } else {
    page.AddSection("maps", "Outcome map", "<p class=\"note\">" + Esc(scenarioNote) + "</p>");
  }
  page.AddSection(
      "odds", "Odds of every city, pooled",
      OddsSection(page, odds, scale,
                  "Over every experiment of every point of the design; the shares depend on "
                  "the design's spread of values, the charts below show them point by point."));

  // The charts of a study start from one city, so only the first --city counts here; without one
  // it is the first city of the study. The checks below compare with the study's own lists, which
  // are UTF-8 like the arguments.
  const std::string city = arguments.cities.empty()
                               ? (study.cities.empty() ? "" : study.cities.front())
                               : arguments.cities.front();
  std::string holder =
      arguments.ethnos.value_or(study.ethnoses.empty() ? "none" : study.ethnoses.front());
  if (!arguments.cities.empty() &&
      std::find(study.cities.begin(), study.cities.end(), city) == study.cities.end())
    return WrongCommandLine("--city " + city + ": no city of that name in the study");
  // "none" is accepted although it is not among the study's ethnoses, since the share of
  // experiments in which nobody held the city can be charted as well.
  if (holder != "none" &&
      std::find(study.ethnoses.begin(), study.ethnoses.end(), holder) == study.ethnoses.end())
    return WrongCommandLine("--ethnos " + holder + ": no ethnos of that name in the study");
  std::string responses =
      "<p>Each point of the design is one dot: the share of its experiments in which the chosen "
      "holder held the chosen city, with its 95 % interval, against each parameter's value.</p>";
  responses += page.Chart("chart-responses", ShareByParameterChart(study, scale, city, holder),
                          "Choose a city and a holder above the chart.");
  page.AddSection("responses", "Share against each parameter", responses);

  // The kind of analysis is told from the indices present: S1 or ST means Sobol, anything else is
  // treated as Morris. This choice settles the bars, the heat map's index and the explanation
  // together, so a new kind of index needs all three extended.
  std::set<std::string> indices;
  for (const StoreIndex& index : study.sensitivity) indices.insert(index.index);
  std::string sensitivity;
  if (study.sensitivity.empty()) {
    sensitivity =
        "<p class=\"note\">No sensitivity indices in the store: run <code>dorov study analyse " +
        Esc(directory) + "</code> first.</p>";
  } else {
    const bool sobol = indices.count("S1") > 0 || indices.count("ST") > 0;
    const std::vector<std::string> shown =
        sobol ? std::vector<std::string>{"S1", "ST"} : std::vector<std::string>{"mu_star", "sigma"};
    const std::string heat = sobol ? "ST" : "mu_star";
    // Outputs for shares are named share:CITY:HOLDER, so the chart opens on the city and holder
    // chosen above. If the store has no indices for that pair, it opens on the first output there
    // is; sensitivity is not empty in this branch.
    std::string output;
    for (const StoreIndex& index : study.sensitivity)
      if (index.output == "share:" + city + ":" + holder) output = index.output;
    if (output.empty()) output = study.sensitivity.front().output;
    sensitivity +=
        "<p>" +
        std::string(
            sobol ? "First-order (S1) and total (ST) Sobol indices: the share of the output's "
                    "variance a parameter explains alone, and with all its interactions."
                  : "Morris screening: mu* is the mean absolute elementary effect (how much a "
                    "parameter moves the output), sigma their spread (interactions and "
                    "non-linearity).") +
        " Bars give the estimate, lines its bootstrap interval.</p>";
    sensitivity += page.Chart("chart-sensitivity", SensitivityBarsChart(study, shown, output),
                              "Choose an output above the chart.");
    // "none" is put after the ethnoses so that it can be picked as a holder in the heat map too,
    // which also covers the case where it is the holder chosen above.
    std::vector<std::string> holders = study.ethnoses;
    holders.push_back("none");
    sensitivity +=
        page.Chart("chart-sensitivity-map", SensitivityHeatChart(study, heat, holders, holder),
                   heat +
                       " of every parameter (columns) for every city's share of the chosen holder "
                       "(rows): darker, more influence.");
  }
  page.AddSection("sensitivity", "Sensitivity", sensitivity);
  if (!study.firstHeld.empty())
    page.AddSection("first-held", "When each city was first held",
                    page.Chart("chart-first-held", FirstHeldChart(study, city),
                               "Over every experiment of the study: the year some ethnos first "
                               "held the chosen city."));
  // A study without a fit has no posterior, and then the whole section is left out, with no note.
  // The chart shows the weighted sample, while the table below it takes its mean and bounds from
  // study.fit as stored.
  if (!study.posterior.empty()) {
    std::string fit = "<p>The fit of the observations " + Esc(study.fitObservations) +
                      ": each point of its last round weighted by its likelihood.</p>";
    fit += page.Chart("chart-posterior", PosteriorChart(study),
                      "Weighted posterior sample of each parameter.");
    fit +=
        "<table><thead><tr><th>parameter</th><th>posterior mean</th><th>90 % low</th><th>90 % "
        "high</th></tr></thead><tbody>";
    for (const FitSummary& row : study.fit) {
      char numbers[3][32];
      std::snprintf(numbers[0], sizeof numbers[0], "%.4g", row.mean);
      std::snprintf(numbers[1], sizeof numbers[1], "%.4g", row.low);
      std::snprintf(numbers[2], sizeof numbers[2], "%.4g", row.high);
      fit += "<tr><td><code>" + Esc(row.parameter) + "</code></td><td class=\"num\">" + numbers[0] +
             "</td><td class=\"num\">" + numbers[1] + "</td><td class=\"num\">" + numbers[2] +
             "</td></tr>";
    }
    page.AddSection("fit", "Fit: posterior of each parameter", fit + "</tbody></table>");
  }
  page.AddSection("about", "About this report", ScriptsNote());
  return ReportHtml(page, scripts);
}

}  // namespace

// Goes through the arguments once, sorting them into inputs and options, which may be mixed in any
// order. It does not look at the disk: whether an input exists and what it is gets settled in
// MakeReport.
base::Result<ReportArguments> ParseReportArguments(const std::vector<std::string>& arguments) {
  ReportArguments parsed;
  bool optionsEnded = false;
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    const std::string& argument = arguments[k];
    // A lone "-" and an empty argument count as inputs, as does everything after "--", which
    // allows file names that begin with a dash. The empty test has to come before argument[0] is
    // looked at.
    if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
      parsed.inputs.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    std::string option = argument, value;
    bool hasValue = false;
    // Only options with two dashes can carry a value after an equals sign, split at the first one:
    // "--city=A=B" gives the value "A=B". "-o=x" stays whole and is then refused as an unknown
    // option.
    if (const std::size_t equals = argument.find('=');
        argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      option = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      hasValue = true;
    }
    if (option != "-o" && option != "--output" && option != "--city" && option != "--ethnos")
      return WrongCommandLine("unknown option " + option);
    // The next argument is taken as the value whatever it looks like, even with a leading dash,
    // and ++k keeps it from being read again as an input. hasValue tells "--city=" from "--city",
    // so the former is refused as empty and does not swallow the next argument.
    if (!hasValue) {
      if (k + 1 >= arguments.size()) return WrongCommandLine(option + " needs a value");
      value = arguments[++k];
    }
    if (value.empty()) return WrongCommandLine(option + " needs a value");
    // Repeats are treated differently: a second output is refused, cities add up in the order
    // given, and a later --ethnos replaces an earlier one.
    if (option == "-o" || option == "--output") {
      if (!parsed.output.empty()) return WrongCommandLine("-o given twice");
      parsed.output = value;
    } else if (option == "--city") {
      parsed.cities.push_back(value);
    } else {
      parsed.ethnos = value;
    }
  }
  if (parsed.inputs.empty())
    return WrongCommandLine("no INPUT: name a results table or a study directory");
  if (parsed.output.empty()) return WrongCommandLine("-o report.html is missing");
  return parsed;
}

// Sorts the inputs by kind, checks that they make one report, and hands over to the batch or the
// study form. scripts is a function and not a value, so that the chart scripts are loaded only
// once the inputs have passed these checks.
base::Result<ReportMade> MakeReport(const ReportArguments& report,
                                    const std::function<base::Result<ReportScripts>()>& scripts) {
  BatchInputs batch;
  std::vector<std::string> studies;
  for (const std::string& input : report.inputs) {
    std::error_code error;
    const fs::path path(input);
    if (fs::is_directory(path, error)) {
      // The study store is looked for first, so a directory that holds both a store and atlas
      // counts is taken as a study.
      if (fs::is_regular_file(path / "study.sqlite", error))
        studies.push_back(input);
      else if (fs::is_regular_file(path / AtlasCountsName, error))
        batch.atlasInputs.push_back(input);
      else
        return Refusal(
            input + " is a directory with neither a study store (study.sqlite) nor atlas counts (" +
            AtlasCountsName + ")");
    } else if (path.extension() == ".ter" || path.extension() == ".TER") {
      if (batch.scenario)
        return WrongCommandLine("two scenarios: " + *batch.scenario + " and " + input);
      batch.scenario = input;
    } else if (path.filename() == AtlasCountsName) {
      batch.atlasInputs.push_back(input);
    } else {
      // What is not a directory, a scenario or a counts file is taken for a results table,
      // whatever its extension. Existence is tested here so that a mistyped name is refused before
      // any table is read.
      if (!fs::exists(path, error)) return Refusal(input + ": no such file or directory");
      batch.tables.push_back(input);
    }
  }
  // A scenario is not among the things refused beside a study: it may be given to replace the one
  // the study recorded. Atlas counts may not, as the study form has no use for them.
  if (!studies.empty() &&
      (!batch.tables.empty() || !batch.atlasInputs.empty() || studies.size() > 1))
    return WrongCommandLine("a report is of one study directory, or of results tables; not both");
  if (studies.empty() && batch.tables.empty())
    return WrongCommandLine("no results table among the inputs");

  base::Result<ReportScripts> loaded = scripts();
  if (!loaded) return loaded.problem();
  ReportMade made;
  // The form chosen writes the number of experiments straight into made.experiments while it
  // builds the page. On a problem made is dropped, so a count set before the failure does not get
  // out.
  base::Result<std::string> html =
      studies.empty()
          ? BatchReport(report, batch, *loaded, made.experiments)
          : StudyReportPage(report, studies.front(), batch.scenario, *loaded, made.experiments);
  if (!html) return html.problem();
  made.html = std::move(html).value();
  return made;
}

// The output is replaced only after the whole page has been made, so a report that fails along the
// way leaves an earlier one in place. For a batch the number printed leaves out experiments ended
// early; for a study it includes them.
base::Result<int> RunReport(const std::vector<std::string>& arguments) {
  base::Result<ReportArguments> parsed = ParseReportArguments(arguments);
  if (!parsed) return parsed.problem();
  const base::Result<ReportMade> made = MakeReport(*parsed, LoadReportScripts);
  if (!made) return made.problem();
  if (base::Status written = base::ReplaceFileAtomically(parsed->output, made->html); !written)
    return written.problem();
  std::printf("report of %s experiments written to %s (%s bytes)\n",
              Grouped(made->experiments).c_str(), parsed->output.c_str(),
              Grouped(made->html.size()).c_str());
  return 0;
}

}  // namespace dorov
