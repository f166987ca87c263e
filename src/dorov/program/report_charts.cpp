/*
 * Builds Vega-Lite chart specifications as JSON, with their data embedded, for a browser to draw.
 * A chart function turns odds, convergence rows or a study into an array of small rows, then adds
 * the data, marks and encodings to the frame from Base, and for some charts a chooser with the
 * transforms that obey it. The field names in encodings and transforms are plain strings that must
 * match the keys of the rows, so a key is renamed in both places or the chart comes out empty. An
 * OutcomeScale passed in ties holder names to colours, so charts given the same one agree.
 */
#include "dorov/program/report_charts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "base/cp866.h"
#include "dorov/display/outcome_palette.h"

namespace dorov {
namespace {

using Json = nlohmann::json;

// The major version in it names the grammar the charts below are written in, so the library that
// draws them should be of the same one.
constexpr const char* Schema = "https://vega.github.io/schema/vega-lite/v6.json";

// Names and colours are paired by position, so both lists must be equally long. The explicit
// domain keeps a holder's colour the same whichever holders occur in the data; a row finds its
// colour by text, so its outcome must be spelled as in scale.names.
Json ColourScale(const OutcomeScale& scale) {
  return {{"domain", scale.names}, {"range", scale.colours}};
}

Json Base(const std::string& title) {
  // A null stroke takes away the frame that Vega-Lite otherwise draws around the plot.
  Json chart = {{"$schema", Schema},
                {"config",
                 {{"font", "DejaVu Sans, Verdana, Arial, sans-serif"},
                  {"view", {{"stroke", nullptr}}},
                  {"axis", {{"labelFontSize", 11}, {"titleFontSize", 12}}}}}};
  if (!title.empty()) chart["title"] = title;
  return chart;
}

// A chooser above the chart, bound to `name`.
Json SelectParameter(const std::string& name, const std::string& label,
                     const std::vector<std::string>& options, const std::string& value) {
  // Expressions refer to the choice by `name`: in "datum.city === city" the right side is this
  // parameter. `value` is the choice at the start and should be one of the options, or the filter
  // may match nothing.
  return {{"name", name},
          {"value", value},
          {"bind", {{"input", "select"}, {"options", options}, {"name", label + " "}}}};
}

// JSON text has to be UTF-8, and nlohmann::json throws when it writes out a string that is not, so
// names held in CP866 are converted before they enter a row.
std::string Utf8(const std::string& cp866) {
  return base::Cp866ToUtf8(cp866);
}

// A share for the charts' data: to 4 decimals, finer than a chart shows and a third as long.
double Rounded(double share) {
  // 0.123456 becomes 1234.56, then 1235, then 0.1235.
  return std::round(share * 1e4) / 1e4;
}

// Makes a string literal for a Vega expression, so that a name can hold quotes or backslashes
// without ending the literal early: it's becomes 'it\'s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    // A raw line break is not allowed inside such a literal, so it is written as a backslash and a
    // letter.
    if (c == '\n' || c == '\r') {
      out += c == '\n' ? "\\n" : "\\r";
      continue;
    }
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

OutcomeScale MakeOutcomeScale(const std::vector<std::string>& ethnoses, bool other) {
  OutcomeScale scale;
  for (std::size_t e = 0; e < ethnoses.size(); ++e) {
    scale.names.push_back(ethnoses[e]);
    // Ethnos numbers start at 1 while the list starts at 0, so the first name gets the colour of
    // ethnos 1.
    scale.colours.push_back(HexColour(EthnosColour(static_cast<std::uint16_t>(e + 1))));
  }
  // ShareByParameterChart writes "none" and "other" into its rows as the same words. Changing
  // either word here alone would leave those rows without a match in the holder chooser.
  scale.names.push_back("none");
  scale.colours.push_back("#c9c9c9");
  if (other) {
    scale.names.push_back("other");
    scale.colours.push_back("#6b6b6b");
  }
  return scale;
}

Json OddsBarsChart(const OddsTable& odds, const OutcomeScale& scale) {
  Json values = Json::array();
  // One order serves all the cities, so a holder's segment comes at the same place in the stack
  // from bar to bar.
  const std::vector<std::size_t> order = ReportOrder(odds);
  for (const CityOdds& city : odds.cities)
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
      // `rank` is the place in the stack, `outcome` the index into counts and outcomeNames; the
      // two differ as soon as the order is not the identity.
      const std::size_t outcome = order[rank];
      // A holder with no experiments would add a segment of no width, and with many cities such
      // rows would swell the data.
      if (city.counts[outcome] == 0) continue;
      const ShareInterval interval = WilsonInterval(city.counts[outcome], odds.experiments);
      // 30 of 120 experiments give a share of 0.25. The divisor is at least 1, so a table without
      // experiments does not divide by zero.
      values.push_back({{"city", Utf8(city.name)},
                        {"outcome", Utf8(odds.outcomeNames[outcome])},
                        {"rank", rank},
                        {"share", static_cast<double>(city.counts[outcome]) /
                                      static_cast<double>(std::max(odds.experiments, 1ul))},
                        {"low", interval.low},
                        {"high", interval.high},
                        {"count", city.counts[outcome]}});
    }
  Json chart = Base("Who holds each city: share of the experiments");
  chart["data"] = {{"values", values}};
  chart["width"] = 620;
  // The step is a height for one city, so the chart grows with the table: 40 cities take 600
  // pixels.
  chart["height"] = {{"step", 15}};
  chart["mark"] = {{"type", "bar"}, {"tooltip", true}};
  // A null sort keeps the cities as they come in the data, where Vega-Lite would otherwise put
  // them in alphabetical order. The order channel stacks the segments by rank.
  chart["encoding"] = {
      {"y", {{"field", "city"}, {"type", "nominal"}, {"sort", nullptr}, {"title", nullptr}}},
      {"x",
       {{"field", "share"},
        {"type", "quantitative"},
        {"stack", "zero"},
        {"axis", {{"format", "%"}}},
        {"scale", {{"domain", {0, 1}}}},
        {"title", "share of experiments"}}},
      {"color",
       {{"field", "outcome"},
        {"type", "nominal"},
        {"scale", ColourScale(scale)},
        {"title", "holder"}}},
      {"order", {{"field", "rank"}}},
      {"tooltip", Json::array({{{"field", "city"}},
                               {{"field", "outcome"}},
                               {{"field", "share"}, {"format", ".1%"}},
                               {{"field", "low"}, {"format", ".1%"}, {"title", "95 % low"}},
                               {{"field", "high"}, {"format", ".1%"}, {"title", "95 % high"}},
                               {{"field", "count"}}})}};
  return chart;
}

Json LeaderIntervalsChart(const OddsTable& odds, const OutcomeScale& scale) {
  Json values = Json::array();
  for (const CityOdds& city : odds.cities) {
    // max_element returns the first of equal counts, so with counts 40, 40 and 20 the leader is
    // outcome 0, and the tie itself is not shown.
    const auto leader = std::max_element(city.counts.begin(), city.counts.end());
    // A city without any counts has no leader to dereference and is left out.
    if (leader == city.counts.end()) continue;
    const auto outcome = static_cast<std::size_t>(leader - city.counts.begin());
    const ShareInterval interval = WilsonInterval(*leader, odds.experiments);
    values.push_back({{"city", Utf8(city.name)},
                      {"outcome", Utf8(odds.outcomeNames[outcome])},
                      {"share", static_cast<double>(*leader) /
                                    static_cast<double>(std::max(odds.experiments, 1ul))},
                      {"low", interval.low},
                      {"high", interval.high}});
  }
  Json chart = Base("Most likely holder of each city, with its 95 % interval");
  chart["data"] = {{"values", values}};
  chart["width"] = 620;
  chart["height"] = {{"step", 15}};
  // Both layers use this one channel, so a city's interval and its dot stay on the same row when
  // the definition is changed.
  const Json y = {{"field", "city"},
                  {"type", "nominal"},
                  {"sort", {{"field", "share"}, {"order", "descending"}}},
                  {"title", nullptr}};
  // Layers are drawn in the order of the array: the interval first, then the dot on top of it.
  // Both carry the same colour scale, so they take the holder's colour alike.
  chart["layer"] = Json::array(
      {{{"mark", {{"type", "rule"}, {"strokeWidth", 3}, {"opacity", 0.55}}},
        {"encoding",
         {{"y", y},
          {"x",
           {{"field", "low"},
            {"type", "quantitative"},
            {"scale", {{"domain", {0, 1}}}},
            {"axis", {{"format", "%"}}},
            {"title", "share of experiments (95 % Wilson interval)"}}},
          {"x2", {{"field", "high"}}},
          {"color",
           {{"field", "outcome"},
            {"type", "nominal"},
            {"scale", ColourScale(scale)},
            {"title", "holder"}}}}}},
       {{"mark",
         {{"type", "point"},
          {"filled", true},
          {"size", 50},
          {"stroke", "#222"},
          {"strokeWidth", 0.6},
          {"tooltip", true}}},
        {"encoding",
         {{"y", y},
          {"x", {{"field", "share"}, {"type", "quantitative"}}},
          {"color",
           {{"field", "outcome"}, {"type", "nominal"}, {"scale", ColourScale(scale)}}}}}}});
  return chart;
}

namespace {

// Names are taken as they stand, without the CP866 conversion of the odds charts, so the rows must
// already hold UTF-8.
Json ConvergenceValues(const std::vector<ConvergenceRow>& rows) {
  Json values = Json::array();
  for (const ConvergenceRow& row : rows)
    values.push_back({{"city", row.city},
                      {"outcome", row.outcome},
                      {"n", row.experiments},
                      {"share", row.share},
                      {"low", row.low},
                      {"high", row.high}});
  return values;
}

// Shared by the facets and the explorer, so the rows of both must offer n, share, low, high and
// outcome once their transforms have run.
Json ConvergenceLayers(const OutcomeScale& scale) {
  // On a log axis the steps from 10 to 100 and from 100 to 1000 are equally wide; it also means
  // that n must be above 0. Without "nice" the axis ends at the data and is not stretched to a
  // round number.
  const Json x = {{"field", "n"},
                  {"type", "quantitative"},
                  {"scale", {{"type", "log"}, {"nice", false}}},
                  {"title", "experiments"}};
  // The band is drawn at opacity 0.25, which would make the legend's symbols pale as well;
  // symbolOpacity sets them back to full colour.
  const Json colour = {{"field", "outcome"},
                       {"type", "nominal"},
                       {"scale", ColourScale(scale)},
                       {"title", "holder"},
                       {"legend", {{"symbolOpacity", 1}}}};
  return Json::array(
      {{{"mark", {{"type", "area"}, {"opacity", 0.25}}},
        {"encoding",
         {{"x", x},
          {"y",
           {{"field", "low"},
            {"type", "quantitative"},
            {"scale", {{"domain", {0, 1}}}},
            {"axis", {{"format", "%"}}},
            {"title", "share (95 % band)"}}},
          {"y2", {{"field", "high"}}},
          {"color", colour}}}},
       {{"mark", {{"type", "line"}, {"strokeWidth", 2}, {"tooltip", true}}},
        {"encoding",
         {{"x", x}, {"y", {{"field", "share"}, {"type", "quantitative"}}}, {"color", colour}}}}});
}

}  // namespace

Json ConvergenceFacetsChart(const std::vector<ConvergenceRow>& rows, const OutcomeScale& scale) {
  Json chart = Base("Share of the most likely holder against the number of experiments");
  chart["data"] = {{"values", ConvergenceValues(rows)}};
  // Panels in the order the cities were chosen, the widest interval last.
  std::vector<std::string> cities;
  // The list is searched instead of using a set, which would sort the names: rows for B, B, A give
  // the panels B, A.
  for (const ConvergenceRow& row : rows)
    if (std::find(cities.begin(), cities.end(), row.city) == cities.end())
      cities.push_back(row.city);
  chart["facet"] = {{"field", "city"}, {"type", "nominal"}, {"sort", cities}, {"title", nullptr}};
  chart["columns"] = 2;
  // Width and height are those of one panel, so five cities in two columns make three rows of this
  // height.
  chart["spec"] = {{"width", 300}, {"height", 170}, {"layer", ConvergenceLayers(scale)}};
  return chart;
}

Json ConvergenceExplorerChart(const std::vector<ConvergenceRow>& rows,
                              const std::vector<std::string>& cities, const std::string& city,
                              const OutcomeScale& scale) {
  // Every city and holder: one row each, the checkpoints in arrays the browser flattens.
  Json values = Json::array();
  // Holds a row's position in `values`, not a reference to it, because the array may move its
  // elements as it grows.
  std::map<std::pair<std::string, std::string>, std::size_t> group;
  for (const ConvergenceRow& row : rows) {
    // values.size() is the index the new row will get if it is added just below. For a pair
    // already known, try_emplace changes nothing and returns the earlier index.
    const auto [at, added] = group.try_emplace({row.city, row.outcome}, values.size());
    if (added)
      values.push_back({{"city", row.city},
                        {"outcome", row.outcome},
                        {"n", Json::array()},
                        {"share", Json::array()},
                        {"low", Json::array()},
                        {"high", Json::array()}});
    // Taken after the push_back above, which could have left an earlier reference dangling.
    Json& into = values[at->second];
    // The four arrays must grow together, since flatten joins them by position: checkpoints 10,
    // 100 and 1000 make one row here and three in the browser.
    into["n"].push_back(row.experiments);
    into["share"].push_back(Rounded(row.share));
    into["low"].push_back(Rounded(row.low));
    into["high"].push_back(Rounded(row.high));
  }
  Json chart = Base("Every holder of one city against the number of experiments");
  chart["params"] = Json::array({SelectParameter("city", "city", cities, city)});
  chart["data"] = {{"values", values}};
  // Filtering comes first, so that only the chosen city's arrays are spread out. Json::array is
  // spelled out because nlohmann::json takes a brace list of pairs that begin with a string for an
  // object, and transforms must be a list.
  chart["transform"] = Json::array(
      {{{"filter", "datum.city === city"}}, {{"flatten", {"n", "share", "low", "high"}}}});
  chart["width"] = 620;
  chart["height"] = 260;
  chart["layer"] = ConvergenceLayers(scale);
  return chart;
}

Json ShareByParameterChart(const StudyReport& study, const OutcomeScale& scale,
                           const std::string& city, const std::string& outcome) {
  // Points carry their values as v0, v1, ...: parameter names hold dots.
  Json points = Json::array();
  std::vector<std::string> keys;
  for (std::size_t k = 0; k < study.parameters.size(); ++k) keys.push_back("v" + std::to_string(k));
  for (const StorePoint& point : study.points) {
    Json row = {{"p", point.point}};
    // A point with fewer values than there are parameters simply lacks the last fields.
    for (std::size_t k = 0; k < keys.size() && k < point.values.size(); ++k)
      row[keys[k]] = point.values[k];
    points.push_back(row);
  }
  // One row per city and holder, its points' counts and intervals in arrays the browser
  // flattens: a study has many points, and most cities a few holders.
  Json values = Json::array();
  std::map<std::pair<int, int>, std::size_t> group;
  std::map<std::int64_t, std::int64_t> experimentsAt;
  for (const StoreOdds& odds : study.odds) {
    // Cities are numbered from 1, so 0 and numbers past the list have no name and are skipped. The
    // test for less than 1 comes before the cast, which would turn a negative number into a huge
    // one.
    if (odds.city < 1 || static_cast<std::size_t>(odds.city) > study.cities.size()) continue;
    // With three ethnoses, 0 is "none", 3 is the last name in the list and 4 is "other". A
    // negative number becomes huge in the cast and so ends as "other" too.
    const std::string ethnos = odds.ethnos == 0 ? "none"
                               : static_cast<std::size_t>(odds.ethnos) <= study.ethnoses.size()
                                   ? study.ethnoses[static_cast<std::size_t>(odds.ethnos) - 1]
                                   : "other";
    const auto [at, added] = group.try_emplace({odds.city, odds.ethnos}, values.size());
    if (added)
      values.push_back({{"c", study.cities[static_cast<std::size_t>(odds.city) - 1]},
                        {"e", ethnos},
                        {"p", Json::array()},
                        {"k", Json::array()},
                        {"l", Json::array()},
                        {"h", Json::array()}});
    // Looked up only now, after the row may have been added and the array moved.
    Json& into = values[at->second];
    into["p"].push_back(odds.point);
    // The count is stored, not the share; the browser divides it by the point's n after the
    // lookup.
    into["k"].push_back(odds.count);
    into["l"].push_back(Rounded(odds.low));
    into["h"].push_back(Rounded(odds.high));
    // The last row of a point wins, which relies on its rows all giving the same number of
    // experiments.
    experimentsAt[odds.point] = odds.experiments;
  }
  // A point with no odds row taken above gets 0 from operator[]. That 0 is not divided by, because
  // no entry of `values` then names the point.
  for (Json& point : points) point["n"] = experimentsAt[point["p"].get<std::int64_t>()];
  std::vector<std::string> fields = keys;
  fields.push_back("n");
  std::string names = "''";
  // Runs from the last key to the first, wrapping the text so far: for two parameters it gives
  // datum.key === 'v0' ? first name : datum.key === 'v1' ? second name : fallback. Testing k
  // before lowering it lets the unsigned counter stop at 0.
  for (std::size_t k = keys.size(); k-- > 0;)
    names = "datum.key === '" + keys[k] + "' ? " + Quote(study.parameters[k].name) + " : " + names;
  std::vector<std::string> outcomes = scale.names;
  Json chart = Base("Share against each parameter's value, with 95 % intervals");
  // The holder choices come from the scale, while the rows take their names from study.ethnoses,
  // so the scale has to be built from the same names for a choice to find its rows.
  chart["params"] = Json::array({SelectParameter("city", "city", study.cities, city),
                                 SelectParameter("holder", "holder", outcomes, outcome)});
  chart["data"] = {{"values", values}};
  // The order matters. The filter leaves one city and holder, flatten makes a row per point, and
  // the lookup adds that point's parameter values and n, which the share needs: 30 of 120 gives s
  // = 0.25. The fold then repeats the row for each parameter, so 200 points with 3 parameters
  // become 600 marks, and the last step swaps the key for the parameter's name.
  chart["transform"] =
      Json::array({{{"filter", "datum.c === city && datum.e === holder"}},
                   {{"flatten", {"p", "k", "l", "h"}}},
                   {{"lookup", "p"},
                    {"from", {{"data", {{"values", points}}}, {"key", "p"}, {"fields", fields}}}},
                   {{"calculate", "datum.k / datum.n"}, {"as", "s"}},
                   {{"fold", keys}},
                   {{"calculate", names}, {"as", "parameter"}}});
  chart["facet"] = {
      {"field", "parameter"}, {"type", "nominal"}, {"title", nullptr}, {"sort", Json::array()}};
  // Fills the empty sort list from above, so the panels follow the study's order of parameters,
  // not the alphabet.
  for (const StoreParameter& parameter : study.parameters)
    chart["facet"]["sort"].push_back(parameter.name);
  chart["columns"] = 3;
  // Parameters have ranges of their own, so a common x axis would squash the narrow ones; the
  // share axis stays common, so heights compare across panels.
  chart["resolve"] = {{"scale", {{"x", "independent"}}}};
  // Zero is not forced into the axis: a parameter tried from 0.9 to 1.1 fills its panel instead of
  // crowding at the right edge.
  const Json x = {{"field", "value"},
                  {"type", "quantitative"},
                  {"title", "value"},
                  {"scale", {{"zero", false}}}};
  chart["spec"] = {
      {"width", 220},
      {"height", 160},
      {"layer",
       Json::array(
           {{{"mark", {{"type", "rule"}, {"opacity", 0.45}}},
             {"encoding",
              {{"x", x},
               {"y",
                {{"field", "l"},
                 {"type", "quantitative"},
                 {"scale", {{"domain", {0, 1}}}},
                 {"axis", {{"format", "%"}}},
                 {"title", "share"}}},
               {"y2", {{"field", "h"}}}}}},
            {{"mark", {{"type", "point"}, {"filled", true}, {"size", 22}, {"tooltip", true}}},
             {"encoding",
              {{"x", x},
               {"y", {{"field", "s"}, {"type", "quantitative"}}},
               {"color", {{"value", "#0072b2"}}}}}}})}};
  return chart;
}

namespace {

// Splits "share:CITY:ETHNOS" into its city and ethnos; false for other outputs.
bool ShareOutput(const std::string& output, std::string& city, std::string& ethnos) {
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  if (output.rfind("share:", 0) != 0) return false;
  // Split at the last colon, so a city's name may contain colons but an ethnos's may not.
  const std::size_t last = output.rfind(':');
  // For "share:A" the last colon is the prefix's own, at 5, and for "share::B" the city is empty,
  // at 6; both are refused. "share:A:B" has it at 7 and gives A and B.
  if (last <= 6) return false;
  city = output.substr(6, last - 6);
  ethnos = output.substr(last + 1);
  return true;
}

}  // namespace

Json SensitivityBarsChart(const StudyReport& study, const std::vector<std::string>& indices,
                          const std::string& output) {
  Json values = Json::array();
  // A set, so the chooser lists an output once, in sorted order, however many parameters and
  // indices it has.
  std::set<std::string> outputs;
  for (const StoreIndex& index : study.sensitivity) {
    // Passed over before its output is noted, so the chooser offers no output that would show an
    // empty chart.
    if (std::find(indices.begin(), indices.end(), index.index) == indices.end()) continue;
    outputs.insert(index.output);
    Json row = {
        {"o", index.output}, {"p", index.parameter}, {"i", index.index}, {"v", index.value}};
    // An index without a bound takes its own value there, so its interval shrinks to nothing on
    // that side and the rule still has both ends.
    row["l"] = index.low ? Json(*index.low) : Json(index.value);
    row["h"] = index.high ? Json(*index.high) : Json(index.value);
    values.push_back(row);
  }
  Json chart = Base("Sensitivity indices of one output, with their intervals");
  chart["params"] = Json::array({SelectParameter(
      "output", "output", std::vector<std::string>(outputs.begin(), outputs.end()), output)});
  chart["data"] = {{"values", values}};
  chart["transform"] = Json::array({{{"filter", "datum.o === output"}}});
  chart["width"] = {{"step", 34}};
  chart["height"] = 230;
  const Json x = {{"field", "p"},
                  {"type", "nominal"},
                  {"title", "parameter"},
                  {"axis", {{"labelAngle", -30}, {"labelLimit", 220}}}};
  // Sets the bars of one parameter side by side, one for each index. The rules use the same
  // offset, or they would stand in the middle of the group.
  const Json offset = {{"field", "i"}, {"type", "nominal"}};
  // The rules come second, to lie over the bars. The colour range holds four entries, so a fifth
  // index would repeat the first colour.
  chart["layer"] =
      Json::array({{{"mark", {{"type", "bar"}, {"tooltip", true}}},
                    {"encoding",
                     {{"x", x},
                      {"xOffset", offset},
                      {"y", {{"field", "v"}, {"type", "quantitative"}, {"title", "index"}}},
                      {"color",
                       {{"field", "i"},
                        {"type", "nominal"},
                        {"title", "index"},
                        {"scale", {{"range", {"#0072b2", "#e69f00", "#009e73", "#cc79a7"}}}}}}}}},
                   {{"mark", {{"type", "rule"}, {"color", "#222"}}},
                    {"encoding",
                     {{"x", x},
                      {"xOffset", offset},
                      {"y", {{"field", "l"}, {"type", "quantitative"}}},
                      {"y2", {{"field", "h"}}}}}}});
  return chart;
}

Json SensitivityHeatChart(const StudyReport& study, const std::string& index,
                          const std::vector<std::string>& ethnoses, const std::string& ethnos) {
  Json values = Json::array();
  for (const StoreIndex& row : study.sensitivity) {
    std::string city, holder;
    // ShareOutput fills city and holder only when it returns true, so outputs that are not shares
    // leave the loop before either is used.
    if (row.index != index || !ShareOutput(row.output, city, holder)) continue;
    values.push_back({{"c", city}, {"e", holder}, {"p", row.parameter}, {"v", row.value}});
  }
  Json chart = Base(index + " of each parameter for each city's share of one holder");
  chart["params"] = Json::array({SelectParameter("holder", "holder", ethnoses, ethnos)});
  chart["data"] = {{"values", values}};
  chart["transform"] = Json::array({{{"filter", "datum.e === holder"}}});
  chart["width"] = {{"step", 46}};
  chart["height"] = {{"step", 14}};
  chart["mark"] = {{"type", "rect"}, {"tooltip", true}};
  // Rows of the map follow study.cities, so the names cut out of the outputs must be spelled as
  // they are there. Viridis runs from dark to bright; reversed, the largest indices are the
  // darkest cells.
  chart["encoding"] = {
      {"x",
       {{"field", "p"},
        {"type", "nominal"},
        {"title", "parameter"},
        {"axis", {{"labelAngle", -30}, {"labelLimit", 220}}}}},
      {"y", {{"field", "c"}, {"type", "nominal"}, {"sort", study.cities}, {"title", nullptr}}},
      {"color",
       {{"field", "v"},
        {"type", "quantitative"},
        {"title", index},
        {"scale", {{"scheme", "viridis"}, {"reverse", true}}}}}};
  return chart;
}

Json FirstHeldChart(const StudyReport& study, const std::string& city) {
  Json values = Json::array();
  for (const FirstHeldCount& count : study.firstHeld) {
    // Counts without a year have no place on the axis and are dropped, so the bars of a city can
    // add up to fewer than all its experiments.
    if (!count.year || count.city < 1 || static_cast<std::size_t>(count.city) > study.cities.size())
      continue;
    values.push_back({{"c", study.cities[static_cast<std::size_t>(count.city) - 1]},
                      {"y", *count.year},
                      {"n", count.experiments}});
  }
  Json chart = Base("Year each city was first held by any ethnos");
  chart["params"] = Json::array({SelectParameter("city", "city", study.cities, city)});
  chart["data"] = {{"values", values}};
  chart["transform"] = Json::array({{{"filter", "datum.c === city"}}});
  chart["width"] = 620;
  chart["height"] = 200;
  chart["mark"] = {{"type", "bar"}, {"tooltip", true}, {"color", "#0072b2"}};
  // A row stands for n experiments, so the bars add up n and do not count rows: years 1200 with 3
  // and 1201 with 5 in one bin give 8. maxbins is an upper limit; Vega-Lite picks a round bin
  // width within it.
  chart["encoding"] = {
      {"x",
       {{"field", "y"},
        {"type", "quantitative"},
        {"bin", {{"maxbins", 40}}},
        {"title", "year first held"}}},
      {"y",
       {{"aggregate", "sum"}, {"field", "n"}, {"type", "quantitative"}, {"title", "experiments"}}}};
  return chart;
}

Json PosteriorChart(const StudyReport& study) {
  Json values = Json::array();
  // One row for each value and its weight; an empty posterior gives a chart without panels.
  for (const FitPosterior& row : study.posterior)
    values.push_back({{"p", row.parameter}, {"v", row.value}, {"w", row.weight}});
  Json chart = Base("Posterior of each parameter");
  chart["data"] = {{"values", values}};
  chart["facet"] = {{"field", "p"}, {"type", "nominal"}, {"title", nullptr}};
  chart["columns"] = 3;
  // Values of different parameters are not on one scale, so the panels have x axes of their own,
  // while the weight axis stays common.
  chart["resolve"] = {{"scale", {{"x", "independent"}}}};
  // The bars add up weights, not samples: two values of weight 0.2 and 0.05 in one bin make a bar
  // of 0.25, so many light samples do not outweigh a few heavy ones.
  chart["spec"] = {
      {"width", 220},
      {"height", 140},
      {"mark", {{"type", "bar"}, {"color", "#009e73"}}},
      {"encoding",
       {{"x",
         {{"field", "v"},
          {"type", "quantitative"},
          {"bin", {{"maxbins", 24}}},
          {"title", "value"}}},
        {"y",
         {{"aggregate", "sum"}, {"field", "w"}, {"type", "quantitative"}, {"title", "weight"}}}}}};
  return chart;
}

}  // namespace dorov
