// Report inputs on any text: one input split at lines "%%" into a results table, its
// manifest, atlas counts, a run log and the scenario (a small one when there is no fifth
// part), made into a report page. Whatever they hold, the
// charts' data stay inside their script element, and what the inputs name stays text: no
// element, comment or script of theirs enters the page.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "dorov/program/report_command.h"
#include "fuzz.h"

namespace {

namespace fs = std::filesystem;

// Ten by ten cells, three peoples and two cities; its pictures are not there, so the maps
// are drawn on plain grey, as they are when a picture cannot be read.
constexpr const char* ScenarioText =
    "English\r\ncomm.pcx\r\n16 40 0.0 1.0\r\nland.pcx\r\n40 30\r\nsquare\r\n4 3\r\n"
    "Quick Method\r\n0 60 10\r\nLandscapes:\r\nPlain\r\n2 2 1.0\r\nHills\r\n30 20 1.0\r\n"
    "Ethnoses:\r\nFirst\r\n0 0 39 29 1 100 1.0 0.5\r\nSecond\r\n20 15 39 29 2 30 0.8 1.2\r\n"
    "Third\r\n0 0 39 8 3 40 0.9 0.9\r\nCities:\r\nCity1\r\n1 1\r\nCity2\r\n7 7\r\n";

// The elements the page itself is made of, outside its scripts and style sheet.
const std::set<std::string> PageElements = {"a",          "body",
                                            "button",     "circle",
                                            "clipPath",   "code",
                                            "defs",       "div",
                                            "figcaption", "figure",
                                            "g",          "h1",
                                            "h2",         "h3",
                                            "head",       "header",
                                            "html",       "input",
                                            "label",      "li",
                                            "line",       "linearGradient",
                                            "meta",       "nav",
                                            "p",          "polyline",
                                            "pre",        "rect",
                                            "section",    "span",
                                            "stop",       "svg",
                                            "table",      "tbody",
                                            "td",         "text",
                                            "th",         "thead",
                                            "title",      "tr",
                                            "ul",         "script",
                                            "style"};

std::size_t CountCaseless(const std::string& text, const std::string& what) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t count = 0;
  for (std::size_t at = lower.find(what); at != std::string::npos; at = lower.find(what, at + 1))
    ++count;
  return count;
}

// The page without the contents of its script and style elements.
std::string Markup(const std::string& html) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t script = html.find("<script", at), style = html.find("<style>", at);
    const std::size_t open = std::min(script, style);
    if (open == std::string::npos) break;
    const std::size_t close = html.find(open == script ? "</script>" : "</style>", open);
    FUZZ_CHECK(close != std::string::npos, "every script and style element is closed");
    out += html.substr(at, open - at);
    at = close;
  }
  return out + html.substr(at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorov;
  if (size > 200000) return 0;
  static const fs::path directory = [] {
    const fs::path made =
        fs::temp_directory_path() / ("dorov-report-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(made);
    std::atexit([] {
      std::error_code error;
      fs::remove_all(
          fs::temp_directory_path() / ("dorov-report-fuzz-" + std::to_string(::getpid())), error);
    });
    return made;
  }();
  const std::string text(FuzzBytes(data, size));
  // Sections end at lines "%%"; the last runs to the end of the input.
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (std::size_t line = 0; line < text.size() && parts.size() < 4;) {
    const std::size_t end = text.find('\n', line);
    if (end == std::string::npos) break;
    if (end - line == 2 && text.compare(line, 2, "%%") == 0) {
      parts.push_back(text.substr(at, line - at));
      at = end + 1;
    }
    line = end + 1;
  }
  parts.push_back(text.substr(at));
  const std::size_t given = parts.size();
  parts.resize(5);
  if (given < 5) parts[4] = ScenarioText;
  const char* names[] = {"t.out", "t.out.json", "atlas-counts.txt", "t.out.runs", "tiny.ter"};
  for (std::size_t k = 0; k < 5; ++k) {
    const fs::path file = directory / names[k];
    std::error_code error;
    fs::remove(file, error);
    if (k < given || k == 4)
      std::ofstream(file, std::ios::binary)
          .write(parts[k].data(), static_cast<std::streamsize>(parts[k].size()));
  }
  ReportArguments arguments;
  arguments.inputs = {(directory / "tiny.ter").string(), (directory / "t.out").string()};
  if (given > 2) arguments.inputs.push_back((directory / "atlas-counts.txt").string());
  arguments.output = (directory / "r.html").string();
  const base::Result<ReportMade> made = MakeReport(arguments, [] {
    return base::Result<ReportScripts>(ReportScripts{"/*vega*/", "/*vega-lite*/", "/*embed*/"});
  });
  if (!made) {
    FUZZ_CHECK(!made.problem().message.empty(), "a refused input says why");
    return 0;
  }
  const std::string& html = made->html;
  // The three charting scripts, the charts' data and the page's own script; nothing more.
  FUZZ_CHECK(CountCaseless(html, "<script") == 5, "no script element but the page's own");
  FUZZ_CHECK(CountCaseless(html, "</script") == 5, "no script element ends early");
  FUZZ_CHECK(html.find("<!--") == std::string::npos, "no comment begins anywhere");
  const std::string start = "<script id=\"dorov-charts\" type=\"application/json\">";
  const std::size_t from = html.find(start);
  FUZZ_CHECK(from != std::string::npos, "the charts' data are there");
  const std::size_t to = html.find("</script>", from);
  const std::string charts = html.substr(from + start.size(), to - from - start.size());
  FUZZ_CHECK(charts.find('<') == std::string::npos, "the data hold no '<'");
  FUZZ_CHECK(charts.find("\xE2\x80\xA8") == std::string::npos &&
                 charts.find("\xE2\x80\xA9") == std::string::npos,
             "the data hold no raw line or paragraph separator");
  const nlohmann::json parsed = nlohmann::json::parse(charts, nullptr, false);
  FUZZ_CHECK(parsed.is_object() && parsed.contains("chart-odds"), "the data read back as charts");
  // Every '<' outside the scripts and the style sheet begins one of the page's own tags.
  const std::string markup = Markup(html);
  for (std::size_t at = markup.find('<'); at != std::string::npos; at = markup.find('<', at + 1)) {
    std::size_t name = at + 1;
    if (markup.compare(at, 9, "<!DOCTYPE") == 0) continue;
    if (name < markup.size() && markup[name] == '/') ++name;
    std::size_t end = name;
    while (end < markup.size() && std::isalnum(static_cast<unsigned char>(markup[end]))) ++end;
    FUZZ_CHECK(PageElements.count(markup.substr(name, end - name)) == 1,
               "every tag outside the scripts is one the page makes");
  }
  return 0;
}
