// report page: the HTML, styles and script of a report, its charts kept in a script element.
#include "dorov/program/report_page.h"

#include <filesystem>
#include <optional>

#include "base/files.h"
#include "dorov/display/outcome_maps.h"
#include "dorov/program/startup.h"

namespace dorov {
namespace {

namespace fs = std::filesystem;

// The directory of the scripts below an installed data directory or a build's executable.
constexpr const char* ScriptDirectory = "report";

std::optional<std::string> FindScript(const std::string& name) {
  std::error_code error;
  // On Linux this link names the running binary whatever the working directory is. The error_code
  // overload keeps an unreadable link from throwing; a failure only skips this candidate.
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path beside = executable.parent_path() / ScriptDirectory / name;
    // A missing path, a directory of that name or a failed query all give false here and lead on
    // to the installed copy.
    if (fs::is_regular_file(beside, error)) return beside.string();
  }
  return FindInstalledFile(std::string(ScriptDirectory) + "/" + name);
}

// JSON inside a script element: "</script" would end it and "<!--" change how it is read,
// so every "<" (only ever inside a string) is written as its escape. The line and paragraph
// separators become blanks: Vega-Lite writes names into the expressions it makes, where
// either would end the line (a chart sorted by such a name is not drawn).
std::string ScriptSafe(const std::string& json) {
  std::string out;
  // Only a first guess at the size: an escaped character grows from one byte to six, a separator
  // shrinks from three to one.
  out.reserve(json.size());
  for (std::size_t k = 0; k < json.size(); ++k) {
    const char c = json[k];
    if (c == '<') {
      // The doubled backslash writes the six characters of a JSON escape, which JSON.parse in the
      // page turns back into the same sign, so the chart's text is unchanged.
      out += "\\u003c";
    } else if (c == '\xE2' && k + 2 < json.size() && json[k + 1] == '\x80' &&
               (json[k + 2] == '\xA8' || json[k + 2] == '\xA9')) {
      // U+2028 and U+2029 are the UTF-8 bytes E2 80 A8 and E2 80 A9. One blank replaces all three:
      // k moves on by two here and by one more in the loop header.
      out += ' ';
      k += 2;
    } else {
      // Other sequences that begin with E2 pass through byte by byte, such as the en dash, E2 80
      // 93.
      out += c;
    }
  }
  return out;
}

// Goes into the page's style element as it stands. Its selectors are shared with the markup:
// .chart comes from Chart, button.save from MapFigure, and svg.dorov-map is also what the save
// buttons in PageScript look for, so a class has to be renamed in all these places together.
constexpr const char* Style = R"css(
:root { --ink: #1b1b1b; --muted: #555; --rule: #d0d0d0; --accent: #0072b2; }
* { box-sizing: border-box; }
body { font: 15px/1.5 "DejaVu Sans", Verdana, "Helvetica Neue", Arial, sans-serif; color: var(--ink);
       margin: 0 auto; max-width: 1180px; padding: 0 24px 48px; }
header { border-bottom: 2px solid var(--ink); padding: 18px 0 8px; }
h1 { font-size: 26px; margin: 0; }
h2 { font-size: 20px; margin: 34px 0 8px; border-bottom: 1px solid var(--rule); padding-bottom: 4px; }
h3 { font-size: 16px; margin: 20px 0 6px; }
p.sub, .note, figcaption { color: var(--muted); }
.note, figcaption { font-size: 13px; }
nav.toc { font-size: 13px; margin: 10px 0; }
nav.toc a { margin-right: 14px; color: var(--accent); text-decoration: none; }
table { border-collapse: collapse; font-size: 13px; }
th, td { padding: 3px 8px; border-bottom: 1px solid var(--rule); text-align: left; vertical-align: middle; }
th { background: #f3f3f3; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
td.num, #odds-table td { white-space: nowrap; }
table.kv th { width: 16em; background: none; font-weight: 600; }
table.sortable th { cursor: pointer; user-select: none; white-space: nowrap; }
table.sortable th[data-order="asc"]::after { content: " \25B2"; }
table.sortable th[data-order="desc"]::after { content: " \25BC"; }
.bar { position: relative; width: 180px; height: 12px; background: #f1f1f1; border: 1px solid #ccc; }
.bar .interval { position: absolute; top: 2px; height: 6px; background: #8fb8d8; }
.bar .share { position: absolute; top: -1px; width: 2px; height: 12px; background: #1b1b1b; }
.swatch { display: inline-block; width: 11px; height: 11px; border: 1px solid #555; margin-right: 5px; vertical-align: -1px; }
.controls { margin: 8px 0; font-size: 13px; }
.controls input, .controls select { margin-right: 12px; }
.maps { display: grid; grid-template-columns: repeat(auto-fill, minmax(520px, 1fr)); gap: 18px; }
.maps.wide { grid-template-columns: minmax(0, 980px); }
figure { margin: 0; break-inside: avoid; }
/* What is out of view is laid out and painted only when scrolled to (and when printed). */
figure, .scroll { content-visibility: auto; contain-intrinsic-size: auto 640px; }
figure svg.dorov-map { width: 100%; height: auto; border: 1px solid #eee; }
figure .chart { min-height: 40px; }
button.save { font-size: 12px; margin: 4px 6px 0 0; }
pre.file { background: #f6f6f6; padding: 8px; font-size: 12px; overflow-x: auto; }
.scroll { max-height: 640px; overflow-y: auto; border: 1px solid var(--rule); }
.scroll.short { max-height: 320px; }
ul.runs { margin: 4px 0 0; padding-left: 18px; font-size: 13px; }
@media print {
  @page { size: A4; margin: 14mm 12mm; }
  body { max-width: none; padding: 0; font-size: 10.5pt; }
  nav.toc, .controls, button.save { display: none; }
  .scroll { max-height: none; overflow: visible; border: none; }
  figure, .scroll { content-visibility: visible; }
  /* Sections run on, so that no page is left nearly empty; no heading ends a page. */
  h2, h3 { break-after: avoid-page; }
  figure, table.kv, tr, section#model table { break-inside: avoid; }
  .maps { display: block; }
  /* Two maps to a page; a chart taller than a page shrinks to it rather than being cut. */
  .maps figure { margin-bottom: 5mm; }
  figure svg.dorov-map { max-height: 115mm; }
  figure .chart svg { max-width: 100%; max-height: 245mm; height: auto; }
  table { font-size: 8.5pt; }
  th, td { padding: 1px 5px; }
  .bar { width: 110px; }
  pre.file { white-space: pre-wrap; overflow: visible; }
  a { color: inherit; text-decoration: none; }
}
)css";

// Runs at once when the parser reaches it, so the tables, figures and chart data must stand before
// it. A sortable table needs a head row and a body; its data-value, where a cell has one, is
// sorted by instead of the text, and a second click on a header turns ascending into descending.
// Controls whose data-filters equals the table's id must hold a search input, the inputs leading
// and zero, and a .shown element; the filter also runs once at load. One failed chart marks the
// body's data-charts as failed, though the others are still attempted.
constexpr const char* PageScript = R"js(
(function () {
  'use strict';
  function sortTable(table, column, header) {
    const body = table.tBodies[0];
    const order = header.dataset.order === 'asc' ? 'desc' : 'asc';
    for (const th of table.tHead.rows[0].cells) delete th.dataset.order;
    header.dataset.order = order;
    const numeric = header.dataset.type === 'number';
    const rows = Array.from(body.rows);
    rows.sort(function (a, b) {
      const x = a.cells[column].dataset.value ?? a.cells[column].textContent;
      const y = b.cells[column].dataset.value ?? b.cells[column].textContent;
      const c = numeric ? Number(x) - Number(y) : x.localeCompare(y);
      return order === 'asc' ? c : -c;
    });
    for (const row of rows) body.appendChild(row);
  }
  function filterTable(table) {
    const controls = document.querySelector('[data-filters="' + table.id + '"]');
    const text = controls.querySelector('input[type=search]').value.trim().toLowerCase();
    const leading = controls.querySelector('input[name=leading]').checked;
    const zero = controls.querySelector('input[name=zero]').checked;
    let shown = 0;
    for (const row of table.tBodies[0].rows) {
      const visible = (!text || row.textContent.toLowerCase().includes(text)) &&
                      (!leading || row.dataset.leading === '1') &&
                      (zero || row.dataset.count !== '0');
      row.hidden = !visible;
      if (visible) shown++;
    }
    controls.querySelector('.shown').textContent = shown + ' rows';
  }
  for (const table of document.querySelectorAll('table.sortable')) {
    Array.from(table.tHead.rows[0].cells).forEach(function (header, column) {
      header.addEventListener('click', function () { sortTable(table, column, header); });
    });
    const controls = document.querySelector('[data-filters="' + table.id + '"]');
    if (controls) {
      for (const input of controls.querySelectorAll('input'))
        input.addEventListener('input', function () { filterTable(table); });
      filterTable(table);
    }
  }
  function save(name, blob) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.appendChild(link);
    link.click();
    setTimeout(function () { URL.revokeObjectURL(link.href); link.remove(); }, 0);
  }
  for (const button of document.querySelectorAll('button.save')) {
    button.addEventListener('click', function () {
      const svg = button.closest('figure').querySelector('svg.dorov-map');
      const text = new XMLSerializer().serializeToString(svg);
      const blob = new Blob([text], { type: 'image/svg+xml' });
      const file = button.dataset.file;
      if (button.dataset.format === 'svg') return save(file + '.svg', blob);
      const image = new Image();
      image.onload = function () {
        const canvas = document.createElement('canvas');
        canvas.width = svg.viewBox.baseVal.width * 4;
        canvas.height = svg.viewBox.baseVal.height * 4;
        canvas.getContext('2d').drawImage(image, 0, 0, canvas.width, canvas.height);
        URL.revokeObjectURL(image.src);
        canvas.toBlob(function (png) { save(file + '@2x.png', png); }, 'image/png');
      };
      image.src = URL.createObjectURL(blob);
    });
  }
  // The charts are drawn once the page has first been shown, so that it opens at once.
  function drawCharts() {
    const charts = JSON.parse(document.getElementById('dorov-charts').textContent);
    const drawn = Object.keys(charts).map(function (id) {
      return vegaEmbed('#' + id, charts[id], { renderer: 'svg', actions: false })
        .catch(function (error) { console.error('chart ' + id + ': ' + error); throw error; });
    });
    Promise.all(drawn).then(function () { document.body.dataset.charts = 'rendered'; },
                            function () { document.body.dataset.charts = 'failed'; });
  }
  requestAnimationFrame(function () { setTimeout(drawCharts, 0); });
})();
)js";

}  // namespace

// All or nothing: the first script that is missing or cannot be read ends the loading with its
// problem, and no partly filled set is returned.
base::Result<ReportScripts> LoadReportScripts() {
  ReportScripts scripts;
  // Each name is paired with the field of the local result that it fills. Another script needs a
  // field in ReportScripts, a row here and a script element in ReportHtml.
  const std::pair<const char*, std::string*> files[] = {{"vega.min.js", &scripts.vega},
                                                        {"vega-lite.min.js", &scripts.vegaLite},
                                                        {"vega-embed.min.js", &scripts.vegaEmbed}};
  for (const auto& [name, text] : files) {
    const std::optional<std::string> path = FindScript(name);
    if (!path)
      return base::Problem{std::string("dorov: the report's charting script ") + name +
                           " is not installed (build dorov after `npm ci` in tools/report, "
                           "or run tools/setup)"};
    base::Result<std::string> read = base::ReadWholeFile(*path);
    // The file was found but not read, so the reader's own problem is passed on instead of the
    // advice on installing.
    if (!read) return read.problem();
    *text = std::move(read).value();
  }
  return scripts;
}

// Works in two halves that meet in the browser: the specification is kept under the id, and the
// returned figure holds an empty div with that id, which drawCharts finds as a selector. The id
// must therefore be unique in the page and valid after a # sign, and the figure must end up in a
// section body, or the chart has no element to be drawn in. The caption is inserted unescaped.
std::string ReportPage::Chart(const std::string& id, nlohmann::json chart,
                              const std::string& caption) {
  // A second chart with the same id replaces the first one's specification.
  charts[id] = std::move(chart);
  return "<figure><div class=\"chart\" id=\"" + id + "\"></div><figcaption>" + caption +
         "</figcaption></figure>\n";
}

std::string MapFigure(const std::string& svg, const std::string& caption, const std::string& file) {
  return "<figure>" + svg + "<figcaption>" + caption +
         "</figcaption><button class=\"save\" data-format=\"svg\" data-file=\"" + XmlEscape(file) +
         "\">Save SVG</button><button class=\"save\" data-format=\"png\" data-file=\"" +
         XmlEscape(file) + "\">Save PNG 2x</button></figure>\n";
}

// Title, subtitle and heading texts are escaped here, while section ids and bodies go in as they
// are. There must be a heading for each body at the same index, which AddSection keeps true by
// adding to both lists.
std::string ReportHtml(const ReportPage& page, const ReportScripts& scripts) {
  // The policy has to allow inline scripts and styles, since the page carries its own, and eval,
  // since Vega compiles its expressions into functions. The blob source serves the PNG button,
  // which loads the map as an image from a blob URL.
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      // Everything is inside the page: nothing may be fetched.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "script-src 'unsafe-inline' 'unsafe-eval'; style-src 'unsafe-inline'; img-src data: "
      "blob:\">\n"
      "<meta name=\"generator\" content=\"dorov\">\n<title>" +
      XmlEscape(page.title) + "</title>\n<style>" + Style +
      "</style>\n</head>\n<body>\n<header><h1>" + XmlEscape(page.title) + "</h1><p class=\"sub\">" +
      XmlEscape(page.subtitle) + "</p></header>\n<nav class=\"toc\">";
  // The links point at the section ids written by the next loop, which takes them from the same
  // list.
  for (const auto& [id, heading] : page.headings)
    html += "<a href=\"#" + id + "\">" + XmlEscape(heading) + "</a>";
  html += "</nav>\n";
  for (std::size_t k = 0; k < page.bodies.size(); ++k)
    html += "<section id=\"" + page.headings[k].first + "\"><h2>" +
            XmlEscape(page.headings[k].second) + "</h2>\n" + page.bodies[k] + "</section>\n";
  // The order matters: vega-embed uses the two libraries before it, and PageScript reads the chart
  // data as soon as its callback runs. The JSON type keeps the browser from executing that data.
  // In dump, -1 gives compact output, and replace puts U+FFFD for invalid UTF-8, where the default
  // would throw. The false leaves other characters unescaped, which ScriptSafe relies on: it looks
  // for the separators as raw bytes.
  html += "<script>" + scripts.vega + "</script>\n<script>" + scripts.vegaLite +
          "</script>\n<script>" + scripts.vegaEmbed +
          "</script>\n<script id=\"dorov-charts\" type=\"application/json\">" +
          ScriptSafe(page.charts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) +
          "</script>\n<script>" + PageScript + "</script>\n</body>\n</html>\n";
  return html;
}

}  // namespace dorov
