// report page: the one self-contained HTML file of a report: sections of text, tables and
// vector maps, charts given as Vega-Lite specifications and drawn by the inlined Vega
// scripts, a print style sheet, and nothing the page would fetch.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace dorov {

// The charting scripts, inlined in every page.
struct ReportScripts {
  std::string vega, vegaLite, vegaEmbed;
};

// The scripts installed with dorov (or beside the executable of a build tree); a missing
// script is a problem that says how to install them.
base::Result<ReportScripts> LoadReportScripts();

struct ReportPage {
  std::string title, subtitle;
  // Sections in order: id, heading, HTML body (already escaped).
  std::vector<std::pair<std::string, std::string>> headings;
  std::vector<std::string> bodies;
  nlohmann::json charts = nlohmann::json::object();  // element id -> Vega-Lite specification

  void AddSection(const std::string& id, const std::string& heading, std::string body) {
    headings.emplace_back(id, heading);
    bodies.push_back(std::move(body));
  }
  // A chart's place in a section body: a figure that the script fills.
  std::string Chart(const std::string& id, nlohmann::json chart, const std::string& caption);
};

// A map as a figure: the SVG inline, its caption, and buttons that save it as SVG or as PNG
// at twice its size.
std::string MapFigure(const std::string& svg, const std::string& caption, const std::string& file);

std::string ReportHtml(const ReportPage& page, const ReportScripts& scripts);

}  // namespace dorov
