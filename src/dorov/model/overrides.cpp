/*
 * Turns the text after --set into a ScenarioOverride and later tells whether that override means a
 * given entry of the scenario. ParseOverride cuts the text at the first '=', looks the name up
 * among the plain settings, then among the list prefixes, where SplitEntry takes a known field off
 * the end and leaves the rest as the entry. A refused text comes back as a Problem that quotes it.
 * OverrideNamesEntry works on the entry text that parsing stored. The help text is written by
 * hand, so a name added to the tables must be added there too.
 */
#include "dorov/model/overrides.h"

#include <array>
#include <charconv>
#include <utility>

#include "base/cp866.h"

namespace dorov {
namespace {

// Compared whole and before any list prefix is tried; the dots here are part of the name, so
// "years.end" is also stored as the field.
constexpr std::array<std::string_view, 14> SettingNames = {"pictures.communication",
                                                           "classes.first_colour",
                                                           "classes.last_colour",
                                                           "classes.first_value",
                                                           "classes.last_value",
                                                           "pictures.landscape",
                                                           "map.width",
                                                           "map.height",
                                                           "cell.width",
                                                           "cell.height",
                                                           "method",
                                                           "years.start",
                                                           "years.end",
                                                           "redraw"};

// The prefix keeps its closing dot, so "cityhall.1.row" does not pass for a city value.
struct ListNames {
  OverrideList list;
  std::string_view prefix;  // "ethnos."
  std::vector<std::string_view> fields;
};

// The vectors rule out a constexpr table, so it is built once, at the first call.
const std::array<ListNames, 3>& Lists() {
  static const std::array<ListNames, 3> lists = {
      ListNames{OverrideList::Landscape, "landscape.", {"name", "sample_x", "sample_y"}},
      ListNames{OverrideList::Ethnos,
                "ethnos.",
                {"name", "x1", "y1", "x2", "y2", "mask", "birth_delay", "drift_x", "drift_y"}},
      ListNames{OverrideList::City, "city.", {"name", "column", "row"}},
  };
  return lists;
}

// Kept out of the ethnos fields above because a landscape number follows it, so it never ends a
// name.
constexpr std::string_view CoefficientField = "coefficient";
constexpr int MaxCoefficientLandscape = 10;

// The size test comes first: without it the subtraction would wrap around for a text shorter than
// the ending.
bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// An empty text is no number, so "coefficient." with nothing after the dot is refused.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "ENTRY.coefficient.L" of an ethnos: the entry and L, when `rest` has that form.
bool SplitCoefficient(std::string_view rest, ScenarioOverride& override) {
  // Works from the right: "Elbe.coefficient.3" gives the digits "3" and the head
  // "Elbe.coefficient", which leaves the entry "Elbe".
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos || !AllDigits(rest.substr(dot + 1))) return false;
  const std::string_view head = rest.substr(0, dot);
  const std::string suffix = "." + std::string(CoefficientField);
  // A head that is nothing but the suffix would leave an empty entry.
  if (!EndsWith(head, suffix) || head.size() == suffix.size()) return false;
  const std::string_view digits = rest.substr(dot + 1);
  int landscape = 0;
  const auto [stop, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), landscape);
  // Digits too large for an int become 0, which the range check in ParseOverride refuses with a
  // message about landscapes instead of an unknown name.
  if (error != std::errc{} || stop != digits.data() + digits.size()) landscape = 0;
  // Written only after every test has passed, so a false return leaves the override as it was.
  override.entry = std::string(head.substr(0, head.size() - suffix.size()));
  override.field = std::string(CoefficientField);
  override.landscape = landscape;
  return true;
}

// The entry and the field of a list value, when `rest` ("ENTRY.FIELD") ends in a field of
// the list; an entry name may itself hold dots.
bool SplitEntry(const ListNames& names, std::string_view rest, ScenarioOverride& override) {
  // The order of the fields does not matter: each suffix starts with the only dot it holds, so at
  // most one can match. "A.B.column" gives the entry "A.B" and the field "column".
  for (const std::string_view field : names.fields) {
    const std::string suffix = "." + std::string(field);
    if (EndsWith(rest, suffix) && rest.size() > suffix.size()) {
      override.entry = std::string(rest.substr(0, rest.size() - suffix.size()));
      override.field = std::string(field);
      return true;
    }
  }
  return names.list == OverrideList::Ethnos && SplitCoefficient(rest, override);
}

// A text that is no override: the reason, as the command line reports it.
base::Problem Wrong(std::string reason) {
  return base::Problem{std::move(reason), base::CommandFailure};
}

}  // namespace

base::Result<ScenarioOverride> ParseOverride(std::string_view text) {
  ScenarioOverride override;
  // The first '=' ends the name, so a value may hold more of them: "city.1.name=a=b" has the value
  // "a=b".
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos)
    return Wrong("--set needs NAME=VALUE, found '" + std::string(text) + "'");
  override.name = std::string(text.substr(0, equals));
  override.value = std::string(text.substr(equals + 1));
  const std::string given = "--set " + std::string(text);
  if (override.value.empty()) return Wrong(given + ": the value after '=' is missing");
  // Only the success of the conversion counts here; the value itself stays in UTF-8.
  if (!base::Utf8ToCp866(override.value)) return Wrong(given + ": the value is not UTF-8");
  for (const std::string_view setting : SettingNames) {
    if (override.name == setting) {
      override.field = override.name;
      return override;
    }
  }
  for (const ListNames& names : Lists()) {
    // A view into override.name, which SplitEntry must therefore leave unchanged while it fills
    // the entry and the field.
    const std::string_view name = override.name;
    if (name.substr(0, names.prefix.size()) != names.prefix) continue;
    override.list = names.list;
    // No name can start with two of the prefixes, so a failed split goes straight to the unknown
    // name message.
    if (!SplitEntry(names, name.substr(names.prefix.size()), override)) break;
    if (override.field == CoefficientField &&
        (override.landscape < 1 || override.landscape > MaxCoefficientLandscape)) {
      return Wrong(given + ": a coefficient belongs to a landscape from 1 to " +
                   std::to_string(MaxCoefficientLandscape));
    }
    // An entry of digits is compared as a number and needs no conversion; any other is compared in
    // CP866 later, so a failure is reported now.
    if (!AllDigits(override.entry) && !base::Utf8ToCp866(override.entry))
      return Wrong(given + ": the entry name is not UTF-8");
    return override;
  }
  return Wrong(given + ": no scenario value is called '" + override.name +
               "' (dorov --help lists the names)");
}

// Gives back the text ParseOverride was given, since only the first '=' was taken out of it.
std::string OverrideSpelling(const ScenarioOverride& override) {
  return "--set " + override.name + "=" + override.value;
}

// An entry of digits is always a number, never a name: "007" means entry 7, and an entry called
// "7" in the file can only be reached by its position. Digits that overflow match nothing.
bool OverrideNamesEntry(const ScenarioOverride& override, std::size_t number,
                        std::string_view cp866Name) {
  if (AllDigits(override.entry)) {
    std::size_t wanted = 0;
    const char* end = override.entry.data() + override.entry.size();
    const auto [stop, error] = std::from_chars(override.entry.data(), end, wanted);
    return error == std::errc{} && stop == end && wanted == number;
  }
  // The file's name is in CP866, so the entry is converted to it and the bytes must be equal,
  // letter case included.
  const std::optional<std::string> name = base::Utf8ToCp866(override.entry);
  return name && *name == cp866Name;
}

// L, E and C stand for an entry's number or name, except after "coefficient", where L must be a
// number.
std::string OverrideNamesHelp() {
  // One name (or one group of names) a line, its meaning after it, so that the manual page
  // made from this text lists them as terms.
  return "  years.start, years.end\n"
         "                      the first and the last simulated year\n"
         "  redraw              years between field map redraws\n"
         "  method              quick or precise\n"
         "  pictures.communication, pictures.landscape\n"
         "                      the two map pictures\n"
         "  map.width, map.height\n"
         "                      the map's size in pixels\n"
         "  cell.width, cell.height\n"
         "                      a grid cell's size in pixels\n"
         "  classes.first_colour, classes.last_colour\n"
         "                      the colours of the communication classes\n"
         "  classes.first_value, classes.last_value\n"
         "                      the values of the communication classes\n"
         "  landscape.L.name, landscape.L.sample_x, landscape.L.sample_y\n"
         "                      a landscape's name and the point its colour is taken at\n"
         "  ethnos.E.name       an ethnos's name\n"
         "  ethnos.E.x1, .y1, .x2, .y2\n"
         "                      its start rectangle in pixels\n"
         "  ethnos.E.mask       the landscapes it may be born on (hexadecimal)\n"
         "  ethnos.E.birth_delay\n"
         "                      its birth delay in years\n"
         "  ethnos.E.coefficient.L\n"
         "                      its growth coefficient on landscape L\n"
         "  ethnos.E.drift_x, ethnos.E.drift_y\n"
         "                      a fixed drift (ethnoses 1 to 3 only)\n"
         "  city.C.name, city.C.column, city.C.row\n"
         "                      a city's name and cell\n";
}

}  // namespace dorov
