// study_file: the TOML study file read with toml++, checked key by key.
#include "dorov/study/study_file.h"

// The parser assumes (and, in a debug build, asserts) that a table header's key starts with
// a key character, while its own next step reports any other character as an error: the
// check is left to that step rather than made an assumption the optimiser may build on.
#include <toml++/impl/preprocessor.h>
#undef TOML_ASSERT_ASSUME
// The expression is dropped unevaluated, and static_assert(true) still takes the semicolon that
// follows a use. The order of the lines around it matters: preprocessor.h has to define the macro
// first, and toml.h has to come after the replacement so that its parser code picks it up.
#define TOML_ASSERT_ASSUME(expr) static_assert(true)
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "base/cp866.h"
#include "base/files.h"

namespace dorov {
namespace {

// The largest magnitude a study value may have: well inside what a REAL holds, and exact
// as an integer in a double.
constexpr double MaxStudyValue = 1e15;

// Study files are a few hundred bytes; a file far beyond that is no study.
constexpr std::uint64_t MaxStudyFileBytes = 1 << 20;

// Declared ahead because Reader turns sheltered keys and texts back, while the definition sits
// with the rest of the shelter code further down.
std::string Unshelter(std::string_view text);

// Collects problems instead of stopping at the first, so that one run can report several faulty
// keys. A nullopt from its methods means the problem is already recorded, so callers just leave
// the field alone. A StudyFile filled through it is therefore fit for use only while `problems` is
// empty, which ParseStudyFile checks at its end.
struct Reader {
  std::string fileName;
  std::vector<std::string> problems;

  static int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }
  void Problem(int line, const std::string& key, const std::string& reason) {
    problems.push_back(fileName + ":" + std::to_string(line) + ": " + key + ": " + reason);
  }
  void Problem(const toml::node& node, const std::string& key, const std::string& reason) {
    Problem(LineOf(node), key, reason);
  }

  // Keys of `table` that are not in `known`.
  void RefuseUnknown(const toml::table& table, const std::string& prefix,
                     std::initializer_list<std::string_view> known) {
    // The keys come from the sheltered text, but the known names are plain ASCII, which sheltering
    // leaves alone, so they compare directly. Only the message needs the key moved back.
    for (const auto& [key, node] : table) {
      if (std::find(known.begin(), known.end(), key.str()) == known.end())
        Problem(node, prefix + Unshelter(key.str()), "no study key is called that");
    }
  }

  // Whole numbers are accepted where a real is wanted, so `range = [0, 2]` needs no decimal
  // points. The cast loses nothing for a value that passes the check below, since 1e15 is under
  // 2^53, up to which a double holds every integer.
  std::optional<double> Number(const toml::node& node, const std::string& key) {
    std::optional<double> value;
    if (const auto* integer = node.as_integer())
      value = static_cast<double>(integer->get());
    else if (const auto* real = node.as_floating_point())
      value = real->get();
    if (!value) {
      Problem(node, key, "a number is expected");
      return std::nullopt;
    }
    // TOML has literals for inf and nan, so both can arrive here from a well-formed file.
    if (!std::isfinite(*value) || std::fabs(*value) > MaxStudyValue) {
      Problem(node, key, "the number is beyond what a scenario value holds");
      return std::nullopt;
    }
    return value;
  }

  // An integer from `least` to `most`.
  std::optional<std::int64_t> Integer(const toml::node& node, const std::string& key,
                                      std::int64_t least, std::int64_t most) {
    // There is no conversion from a real: 5.0 is refused although its value is whole.
    const auto* integer = node.as_integer();
    if (integer == nullptr) {
      Problem(node, key, "a whole number is expected");
      return std::nullopt;
    }
    const std::int64_t value = integer->get();
    if (value < least || value > most) {
      Problem(node, key,
              "must be from " + std::to_string(least) + " to " + std::to_string(most) + ", found " +
                  std::to_string(value));
      return std::nullopt;
    }
    return value;
  }

  // An empty text is refused like a value of another type, so a caller that gets a text knows it
  // has at least one character. It is moved out of the shelter here, so callers see the characters
  // as the file has them.
  std::optional<std::string> Text(const toml::node& node, const std::string& key) {
    const auto* text = node.as_string();
    if (text == nullptr || text->get().empty()) {
      Problem(node, key, "a text in quotes is expected");
      return std::nullopt;
    }
    return Unshelter(text->get());
  }

  // A faulty element is reported and left out, so the result can be shorter than the list in the
  // file. With `range = [1, "a"]` one number comes back, and ReadParameter then adds its own
  // problem about needing two. An empty list is no problem here; a caller that needs elements
  // checks for itself.
  std::vector<double> Numbers(const toml::node& node, const std::string& key) {
    std::vector<double> numbers;
    const auto* array = node.as_array();
    if (array == nullptr) {
      Problem(node, key, "a list of numbers in [ ] is expected");
      return numbers;
    }
    for (const toml::node& element : *array) {
      if (const std::optional<double> number = Number(element, key)) numbers.push_back(*number);
    }
    return numbers;
  }
};

// Scenario values held as whole numbers, and the one the scenario writes in hexadecimal.
bool IntegerField(const ScenarioOverride& setting) {
  // A field in this set makes its parameter an integer one, which the file cannot switch off. A
  // field in neither this set nor the one in RealField is taken for a text and refused as a
  // parameter, so a new numeric scenario field has to be entered in one of them.
  static const std::set<std::string> fields = {"x1",
                                               "y1",
                                               "x2",
                                               "y2",
                                               "mask",
                                               "sample_x",
                                               "sample_y",
                                               "column",
                                               "row",
                                               "map.width",
                                               "map.height",
                                               "cell.width",
                                               "cell.height",
                                               "classes.first_colour",
                                               "classes.last_colour"};
  return fields.count(setting.field) > 0;
}
bool RealField(const ScenarioOverride& setting) {
  static const std::set<std::string> fields = {
      "coefficient", "birth_delay",         "drift_x",
      "drift_y",     "years.start",         "years.end",
      "redraw",      "classes.first_value", "classes.last_value"};
  return fields.count(setting.field) > 0;
}

// Appends to study.parameters only at the end, so an early return leaves no half-read parameter
// behind. Some problems, such as an unknown scale word, do not return, so that the remaining keys
// are checked too; the parse fails through the recorded problem all the same.
void ReadParameter(Reader& reader, const toml::table& table, int line, StudyFile& study) {
  StudyParameter parameter;
  parameter.line = line;
  reader.RefuseUnknown(table, "parameter.",
                       {"name", "range", "levels", "scale", "integer", "steps"});
  const toml::node* name = table.get("name");
  if (name == nullptr) {
    reader.Problem(line, "parameter", "every [[parameter]] needs a name");
    return;
  }
  const std::optional<std::string> text = reader.Text(*name, "parameter.name");
  if (!text) return;
  parameter.name = *text;
  // The later messages name the parameter by this key, which is why the name is read before
  // anything else.
  const std::string key = "parameter \"" + parameter.name + "\"";
  // The name is checked as --set checks it; the value here only completes the form.
  const base::Result<ScenarioOverride> setting = ParseOverride(parameter.name + "=0");
  if (!setting) {
    const std::string& message = setting.problem().message;
    // The part of the message up to the first ": " is cut, since the reader puts its own file,
    // line and key in front. A message without one is used whole.
    const std::size_t colon = message.find(": ");
    reader.Problem(*name, key, colon == std::string::npos ? message : message.substr(colon + 2));
    return;
  }
  parameter.setting = *setting;
  // Drops the "0" that only served the check. PointOverrides puts a point's value in its place.
  parameter.setting.value.clear();
  const bool integerField = IntegerField(parameter.setting);
  if (!integerField && !RealField(parameter.setting)) {
    reader.Problem(*name, key, "only numbers can be varied, and this value is a text");
    return;
  }
  // "mask" is in the integer set as well, so a hexadecimal parameter is a whole number too. The
  // flag changes how ParameterText writes the value, not how it is computed.
  parameter.hexadecimal = parameter.setting.field == "mask";
  parameter.integer = integerField;
  // Compares with the parameters accepted so far, so a name whose first table was refused does not
  // count as taken.
  for (const StudyParameter& other : study.parameters) {
    if (other.name == parameter.name) {
      reader.Problem(*name, key, "named twice (first on line " + std::to_string(other.line) + ")");
      return;
    }
  }
  const toml::node* range = table.get("range");
  const toml::node* levels = table.get("levels");
  // The two tests are equal when both keys are there and when neither is, so this one condition
  // refuses both cases.
  if ((range == nullptr) == (levels == nullptr)) {
    reader.Problem(line, key, "needs either range = [low, high] or levels = [...]");
    return;
  }
  // The flag can turn a real field into a whole-number one, whose values are then rounded, but
  // `integer = false` on a field that is whole in the scenario is a problem.
  if (const toml::node* integer = table.get("integer")) {
    const auto* flag = integer->as_boolean();
    if (flag == nullptr)
      reader.Problem(*integer, key + ".integer", "true or false is expected");
    else if (!flag->get() && integerField)
      reader.Problem(*integer, key + ".integer", "this value is a whole number in the scenario");
    else
      parameter.integer = flag->get();
  }
  // Read before the range, because the check for a range above 0 depends on logScale.
  if (const toml::node* scale = table.get("scale")) {
    const std::optional<std::string> word = reader.Text(*scale, key + ".scale");
    if (word && *word == "log")
      parameter.logScale = true;
    else if (word && *word != "linear")
      reader.Problem(*scale, key + ".scale", "\"linear\" or \"log\" is expected");
    if (levels != nullptr) reader.Problem(*scale, key + ".scale", "belongs to a range");
  }
  if (const toml::node* steps = table.get("steps")) {
    // Steps start at 1, which leaves 0 to mean that none were given; ParseStudyFile relies on that
    // when it checks a grid design.
    if (const std::optional<std::int64_t> n = reader.Integer(*steps, key + ".steps", 1, 100000))
      parameter.steps = static_cast<int>(*n);
    if (levels != nullptr) reader.Problem(*steps, key + ".steps", "belongs to a range");
  }
  if (range != nullptr) {
    const std::vector<double> ends = reader.Numbers(*range, key + ".range");
    // Equal ends are refused as well: [3, 3] is no range, while a single fixed value can be given
    // as levels = [3].
    if (ends.size() != 2 || !(ends[0] < ends[1])) {
      reader.Problem(*range, key + ".range", "two numbers [low, high] with low below high");
      return;
    }
    parameter.low = ends[0];
    parameter.high = ends[1];
    // ParameterValue raises high / low to a power, which has no use for a low end of 0 or for ends
    // of different sign.
    if (parameter.logScale && !(parameter.low > 0)) {
      reader.Problem(*range, key + ".range", "a log scale needs a range above 0");
      return;
    }
  } else {
    parameter.isRange = false;
    parameter.levels = reader.Numbers(*levels, key + ".levels");
    if (parameter.levels.empty()) {
      reader.Problem(*levels, key + ".levels", "at least one level is needed");
      return;
    }
    for (double& level : parameter.levels) {
      // Levels are checked for wholeness rather than rounded, so that 1.4 and 1.6 do not quietly
      // become 1 and 2.
      if (parameter.integer && level != std::round(level))
        reader.Problem(*levels, key + ".levels", "the levels of a whole number must be whole");
    }
  }
  study.parameters.push_back(std::move(parameter));
}

// The kind is settled first, because it decides which of the other keys are required. An unknown
// kind ends the reading here, as nothing could then be said about the rest.
void ReadDesign(Reader& reader, const toml::table& design, int line, StudyFile& study) {
  reader.RefuseUnknown(design, "design.", {"kind", "points", "levels", "file"});
  const toml::node* kind = design.get("kind");
  if (kind == nullptr) {
    reader.Problem(line, "design.kind", "missing: grid, lhs, sobol, morris or csv");
    return;
  }
  const std::optional<std::string> word = reader.Text(*kind, "design.kind");
  if (!word) return;
  const std::pair<std::string_view, DesignKind> kinds[] = {{"grid", DesignKind::Grid},
                                                           {"lhs", DesignKind::Lhs},
                                                           {"sobol", DesignKind::Sobol},
                                                           {"morris", DesignKind::Morris},
                                                           {"csv", DesignKind::Csv}};
  bool known = false;
  for (const auto& [name, value] : kinds) {
    if (*word == name) {
      study.design = value;
      known = true;
    }
  }
  if (!known) {
    reader.Problem(*kind, "design.kind",
                   "grid, lhs, sobol, morris or csv is expected, found \"" + *word + "\"");
    return;
  }
  // Grid and csv designs may leave out the number of points; if one is given, it is still checked
  // and kept.
  const bool needsPoints = study.design == DesignKind::Lhs || study.design == DesignKind::Sobol ||
                           study.design == DesignKind::Morris;
  if (const toml::node* points = design.get("points")) {
    if (const std::optional<std::int64_t> n =
            reader.Integer(*points, "design.points", 1, MaxDesignPoints))
      study.points = *n;
  } else if (needsPoints) {
    reader.Problem(line, "design.points", "missing: the number of points the design samples");
  }
  if (const toml::node* levels = design.get("levels")) {
    const std::optional<std::int64_t> p = reader.Integer(*levels, "design.levels", 2, 1000);
    // An even number such as 4 is stored, and 5 is reported. When Integer has already refused the
    // value, p is empty and neither branch runs, so there is no second message.
    if (p && *p % 2 != 0)
      reader.Problem(*levels, "design.levels", "the levels of a Morris grid must be even");
    else if (p)
      study.levels = static_cast<int>(*p);
  }
  // The name is kept for any kind of design, but StudyDesignInputs opens the file for a csv design
  // alone.
  if (const toml::node* file = design.get("file")) {
    if (const std::optional<std::string> name = reader.Text(*file, "design.file"))
      study.designFile = *name;
  } else if (study.design == DesignKind::Csv) {
    reader.Problem(line, "design.file", "missing: the csv file of points");
  }
}

// Chooses between a fixed number of replications per point and the adaptive mode, which has a
// half-width to reach and a least and greatest count.
void ReadReplications(Reader& reader, const toml::table& table, int line, StudyFile& study) {
  reader.RefuseUnknown(table, "replications.",
                       {"per_point", "until_half_width", "at_least", "at_most"});
  Replications& r = study.replications;
  const toml::node* perPoint = table.get("per_point");
  const toml::node* halfWidth = table.get("until_half_width");
  if ((perPoint == nullptr) == (halfWidth == nullptr)) {
    reader.Problem(line, "replications", "needs either per_point or until_half_width");
    return;
  }
  if (perPoint != nullptr) {
    if (const auto n = reader.Integer(*perPoint, "replications.per_point", 1, MaxReplications))
      r.perPoint = static_cast<int>(*n);
    // With a fixed count these two limits would have no effect, so they are reported instead of
    // ignored.
    for (const char* key : {"at_least", "at_most"}) {
      if (const toml::node* node = table.get(key))
        reader.Problem(*node, std::string("replications.") + key, "belongs to until_half_width");
    }
    return;
  }
  r.adaptive = true;
  if (const std::optional<double> width =
          reader.Number(*halfWidth, "replications.until_half_width")) {
    if (!(*width > 0 && *width < 0.5))
      reader.Problem(*halfWidth, "replications.until_half_width",
                     "a half-width above 0 and below 0.5 is expected");
    r.halfWidth = *width;
  }
  // The defaults are set before the keys are read, so the comparison at the end covers a limit
  // that was left out. With at_least = 2000 alone, at_most stays 1000 and the pair is refused.
  r.atLeast = 30;
  r.atMost = 1000;
  if (const toml::node* node = table.get("at_least")) {
    if (const auto n = reader.Integer(*node, "replications.at_least", 1, MaxReplications))
      r.atLeast = static_cast<int>(*n);
  }
  if (const toml::node* node = table.get("at_most")) {
    if (const auto n = reader.Integer(*node, "replications.at_most", 1, MaxReplications))
      r.atMost = static_cast<int>(*n);
  }
  if (r.atMost < r.atLeast)
    reader.Problem(line, "replications.at_most",
                   "must not be below at_least (" + std::to_string(r.atLeast) + ")");
}

int TableLine(const toml::table& root, const char* key) {
  const toml::node* node = root.get(key);
  return node != nullptr ? Reader::LineOf(*node) : 1;
}

std::string DesignWord(DesignKind kind) {
  return DesignKindName(kind);
}

// Seventeen significant digits tell any two different doubles apart, so StudyDifference can
// compare the texts instead of the numbers. The price is the look: 0.1 comes out as
// 0.10000000000000001. The longest such number has 24 characters, which the buffer holds.
std::string Numbers(const std::vector<double>& numbers) {
  std::string text = "[";
  for (const double number : numbers) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", number);
    text += (text.size() > 1 ? ", " : "") + std::string(buffer);
  }
  return text + "]";
}

// A parameter as the experiments see it, for comparing two files.
std::string ParameterWords(const StudyParameter& p) {
  // The line number is left out, so moving a table down the file does not count as a change. Steps
  // appear only when given.
  std::string words =
      p.name + (p.isRange ? " range " + Numbers({p.low, p.high}) + (p.logScale ? " log" : " linear")
                          : " levels " + Numbers(p.levels));
  if (p.integer) words += " integer";
  if (p.steps > 0) words += " steps " + std::to_string(p.steps);
  return words;
}

// The line of the first control character TOML does not allow raw (all but tab and line
// ends), or 0.
int ControlCharacterLine(std::string_view text) {
  int line = 1;
  for (std::size_t k = 0; k < text.size(); ++k) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and every
    // non-ASCII character would pass for a control character. A carriage return is accepted only
    // directly before a line feed.
    const auto c = static_cast<unsigned char>(text[k]);
    if (c == '\n')
      ++line;
    else if ((c < 0x20 && c != '\t' &&
              !(c == '\r' && k + 1 < text.size() && text[k + 1] == '\n')) ||
             c == 0x7F)
      return line;
  }
  return 0;
}

// The parser's table of non-ASCII blanks has holes where it runs off its end (U+00A1 to
// U+0499, Cyrillic among them, and three more ranges); so those characters go through the
// parse moved into the private use area, one after another from U+E000, and every text read
// from it is moved back.
struct Hole {
  // Both ends belong to the hole, hence the + 1 wherever a size is computed.
  char32_t first, last;
};
// The order fixes where each hole lands in the shelter, as Moved adds up the sizes in this order
// both ways. The holes must not overlap, and a change here has to be carried into ShelterLast and
// into the range named in ParseStudyFile's message.
constexpr Hole Holes[] = {{0xA1, 0x499}, {0x2C5E, 0x2FFF}, {0x3001, 0x3057}, {0xFB26, 0xFEFE}};
constexpr char32_t ShelterFirst = 0xE000;
// The four sizes are 1017, 930, 87 and 985, together 3019 or 0xBCB, so the last place is U+EBCA.
constexpr char32_t ShelterLast = ShelterFirst + (0x499 - 0xA1 + 1) + (0x2FFF - 0x2C5E + 1) +
                                 (0x3057 - 0x3001 + 1) + (0xFEFE - 0xFB26 + 1) - 1;

// Where `c` goes on the way in (`in`) or out, or `c` itself.
char32_t Moved(char32_t c, bool in) {
  // `shelter` is the place of the current hole's first character. For U+0410 the offset in the
  // first hole is 0x36F, so it goes in as U+E36F; on the way out that place lies below U+E3F9,
  // where the second hole begins, and gives U+0410 again.
  char32_t shelter = ShelterFirst;
  for (const Hole& hole : Holes) {
    const char32_t size = hole.last - hole.first + 1;
    if (in && c >= hole.first && c <= hole.last) return shelter + (c - hole.first);
    if (!in && c >= shelter && c < shelter + size) return hole.first + (c - shelter);
    shelter += size;
  }
  return c;
}

// `text` with its characters moved in or out; on the way in, `refusedLine` gets the line of
// a character that is already in the shelter.
std::string MoveCharacters(std::string_view text, bool in, int* refusedLine) {
  std::string out;
  // A character from U+00A1 to U+0499 takes two bytes, or three once sheltered, so a text made of
  // them grows by half.
  out.reserve(text.size() + text.size() / 2);
  int line = 1;
  for (std::size_t k = 0; k < text.size();) {
    const std::size_t start = k;
    char32_t c = 0;
    // A byte that does not decode is copied unchanged and stepped over singly, so the loop still
    // ends and the parser gets to see it.
    if (!base::DecodeUtf8(text, k, c)) {
      out += text[k++];  // not UTF-8: the parser says so
      continue;
    }
    if (c == '\n') ++line;
    // Such a character could not be told from a moved one and would come back as something else,
    // so the caller refuses the text. Only the first line found is kept, 0 standing for none.
    if (in && refusedLine != nullptr && *refusedLine == 0 && c >= ShelterFirst && c <= ShelterLast)
      *refusedLine = line;
    const char32_t moved = Moved(c, in);
    if (moved != c)
      base::AppendUtf8(out, moved);
    else
      out.append(text.substr(start, k - start));
  }
  return out;
}

std::string Shelter(std::string_view text, int& refusedLine) {
  return MoveCharacters(text, true, &refusedLine);
}

std::string Unshelter(std::string_view text) {
  return MoveCharacters(text, false, nullptr);
}

}  // namespace

// Control characters and shelter characters are ruled out on the raw text, then the sheltered copy
// is parsed, then the keys are checked. The first three steps stop at one problem; the key checks
// gather theirs and return them together. Sheltering adds and removes no line ends, so line
// numbers from the parser hold for the original file.
base::Result<StudyFile> ParseStudyFile(std::string_view text, const std::string& fileName) {
  Reader reader{fileName, {}};
  StudyFile study;
  study.fileName = fileName;
  // The text is kept as it was given, not in its sheltered form.
  study.text = std::string(text);
  if (const int line = ControlCharacterLine(text))
    return base::Problem{fileName + ":" + std::to_string(line) +
                         ": a control character, which TOML allows only escaped"};
  int privateUseLine = 0;
  const std::string sheltered = Shelter(text, privateUseLine);
  if (privateUseLine != 0)
    return base::Problem{fileName + ":" + std::to_string(privateUseLine) +
                         ": a character of the private use area U+E000 to U+EBCA"};
  toml::table root;
  try {
    root = toml::parse(sheltered, fileName);
  } catch (const toml::parse_error& error) {
    return base::Problem{fileName + ":" + std::to_string(error.source().begin.line) + ": " +
                         Unshelter(error.description())};
  }
  reader.RefuseUnknown(root, "",
                       {"scenario", "seed", "design", "replications", "parameter", "record_years"});
  if (const toml::node* scenario = root.get("scenario")) {
    if (const std::optional<std::string> name = reader.Text(*scenario, "scenario"))
      study.scenario = *name;
  } else {
    reader.Problem(1, "scenario", "missing: the scenario file the study runs");
  }
  if (const toml::node* seed = root.get("seed")) {
    // TOML integers are signed 64-bit numbers, so a seed can use only the lower half of what the
    // unsigned field could hold.
    if (const auto n = reader.Integer(*seed, "seed", 0, std::numeric_limits<std::int64_t>::max()))
      study.seed = static_cast<std::uint64_t>(*n);
  } else {
    reader.Problem(1, "seed", "missing: a study is seeded so that it can be run again");
  }
  // Gives the table under a key, or reports why there is none and returns null, so that the
  // reading of that table is skipped while the others are still checked.
  const auto table = [&](const char* key) -> const toml::table* {
    const toml::node* node = root.get(key);
    if (node == nullptr) {
      reader.Problem(1, key, std::string("missing: the [") + key + "] table");
      return nullptr;
    }
    if (!node->is_table()) {
      reader.Problem(*node, key, std::string("a table [") + key + "] is expected");
      return nullptr;
    }
    return node->as_table();
  };
  if (const toml::table* design = table("design"))
    ReadDesign(reader, *design, TableLine(root, "design"), study);
  if (const toml::table* replications = table("replications"))
    ReadReplications(reader, *replications, TableLine(root, "replications"), study);
  if (const toml::node* parameters = root.get("parameter")) {
    const toml::array* array = parameters->as_array();
    // A single [parameter] table is refused too. The test also ensures that as_table() below is
    // not null for any element.
    if (array == nullptr || !array->is_array_of_tables()) {
      reader.Problem(*parameters, "parameter", "each parameter is a [[parameter]] table");
    } else {
      for (const toml::node& node : *array)
        ReadParameter(reader, *node.as_table(), Reader::LineOf(node), study);
    }
  }
  // Held back when there are other problems: a parameter refused above also leaves the list empty,
  // and this message would then mislead. A csv design may do without parameters here.
  if (study.parameters.empty() && study.design != DesignKind::Csv && reader.problems.empty())
    reader.Problem(1, "parameter", "a study varies at least one [[parameter]]");
  // Checked after both the design and the parameters are read, so their order in the file does not
  // matter. A levels parameter needs no steps, as its levels are the grid.
  if (study.design == DesignKind::Grid) {
    for (const StudyParameter& p : study.parameters) {
      if (p.isRange && p.steps == 0)
        reader.Problem(p.line, "parameter \"" + p.name + "\"",
                       "a range in a grid design needs steps = n");
    }
  }
  if (const toml::node* years = root.get("record_years")) {
    study.recordYears = reader.Numbers(*years, "record_years");
    // unique removes only neighbouring duplicates, so the sort has to come first. [800, 500, 800]
    // becomes [500, 800], and listing the years in another order is no difference to
    // StudyDifference.
    std::sort(study.recordYears.begin(), study.recordYears.end());
    study.recordYears.erase(std::unique(study.recordYears.begin(), study.recordYears.end()),
                            study.recordYears.end());
  }
  // Any recorded problem fails the whole file, including the values that were stored despite one.
  // The message has one problem per line and no line end after the last.
  if (!reader.problems.empty()) {
    std::string message;
    for (const std::string& problem : reader.problems)
      message += (message.empty() ? "" : "\n") + problem;
    return base::Problem{message};
  }
  return study;
}

base::Result<StudyFile> ReadStudyFile(const std::string& fileName) {
  const base::Result<std::string> bytes = base::ReadWholeFile(fileName, MaxStudyFileBytes);
  if (!bytes) return bytes.problem();
  return ParseStudyFile(*bytes, fileName);
}

// A relative name is taken from the study file's folder, not from the working directory: beside
// "runs/a.toml", "points.csv" becomes "runs/points.csv". An absolute name is returned unchanged.
std::string BesideStudyFile(const StudyFile& study, const std::string& name) {
  const std::filesystem::path path(name);
  if (path.is_absolute()) return name;
  return (std::filesystem::path(study.fileName).parent_path() / path).string();
}

base::Result<DesignInputs> StudyDesignInputs(const StudyFile& study) {
  DesignInputs inputs;
  inputs.kind = study.design;
  inputs.points = study.points;
  inputs.levels = study.levels;
  inputs.seed = study.seed;
  for (const StudyParameter& p : study.parameters) {
    inputs.parameters.push_back(p.name);
    // The number of grid values per parameter, in the order of the names: the steps of a range or
    // the count of the levels. For a range without steps it is 0, which a grid design cannot
    // contain, as the parse refuses it.
    inputs.gridLevels.push_back(p.isRange ? p.steps : static_cast<int>(p.levels.size()));
  }
  // The points file is read here, so the inputs carry its text. It may be 64 times the size
  // allowed for a study file, that is 64 MiB.
  if (study.design == DesignKind::Csv) {
    inputs.csvName = BesideStudyFile(study, study.designFile);
    const base::Result<std::string> text =
        base::ReadWholeFile(inputs.csvName, MaxStudyFileBytes * 64);
    if (!text) return text.problem();
    inputs.csvText = *text;
  }
  return inputs;
}

double ParameterValue(const StudyParameter& p, double unit) {
  if (!(unit >= 0)) unit = 0;  // NaN too
  if (unit > 1) unit = 1;
  double value = 0;
  if (p.isRange) {
    value = p.logScale ? p.low * std::pow(p.high / p.low, unit) : p.low + unit * (p.high - p.low);
    // Rounding in the power or the product can carry the value a hair past an end, and this brings
    // it back.
    value = std::clamp(value, p.low, p.high);
  } else {
    const std::size_t n = p.levels.size();
    // Each level gets an equal share of the unit interval: of three levels, 0.5 gives 1.5 and so
    // index 1. A unit of 1 would give index 3, which min turns into the last one. The list must
    // not be empty, or n - 1 would wrap round; ReadParameter sees to that.
    const auto level = std::min(static_cast<std::size_t>(unit * static_cast<double>(n)), n - 1);
    value = p.levels[level];
  }
  if (p.integer) return std::round(value);
  // Narrowed to single precision, so that the nine digits ParameterText writes are enough to give
  // back exactly this value.
  return static_cast<double>(static_cast<float>(value));
}

// Writes a value in the form its scenario field takes: 255 becomes "FF" for a hexadecimal
// parameter and "255" for another whole number. A negative mask is written in decimal. The integer
// casts expect a value already rounded, as ParameterValue and PointValues leave it.
std::string ParameterText(const StudyParameter& p, double value) {
  char buffer[40];
  if (p.hexadecimal && value >= 0)
    std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(value));
  else if (p.integer)
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
  else
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
  return buffer;
}

std::vector<double> PointValues(const StudyFile& study, const DesignPoint& point) {
  std::vector<double> values;
  for (std::size_t k = 0; k < study.parameters.size(); ++k) {
    const StudyParameter& p = study.parameters[k];
    // A point brings either ready values or unit coordinates, and coordinates win if both are
    // there. Ready values are rounded like computed ones but not clamped to the range. A parameter
    // for which the point has no entry gets unit 0, its low end or first level.
    if (k < point.values.size() && point.unit.empty()) {
      const double v = point.values[k];
      values.push_back(p.integer ? std::round(v) : static_cast<double>(static_cast<float>(v)));
    } else {
      values.push_back(ParameterValue(p, k < point.unit.size() ? point.unit[k] : 0));
    }
  }
  return values;
}

std::vector<ScenarioOverride> PointOverrides(const StudyFile& study,
                                             const std::vector<double>& values) {
  std::vector<ScenarioOverride> overrides;
  // Stops at the shorter of the two lists, so parameters without a value get no override.
  for (std::size_t k = 0; k < study.parameters.size() && k < values.size(); ++k) {
    ScenarioOverride setting = study.parameters[k].setting;
    setting.value = ParameterText(study.parameters[k], values[k]);
    overrides.push_back(std::move(setting));
  }
  return overrides;
}

// Compares what the two files ask for, not their text: comments, layout and file name do not
// count. The result reads like "seed 7, now 8; record_years [500], now [600]", or is nullopt when
// nothing differs.
std::optional<std::string> StudyDifference(const StudyFile& started, const StudyFile& now) {
  std::vector<std::string> changes;
  const auto compare = [&](const std::string& what, const std::string& before,
                           const std::string& after) {
    if (before != after) changes.push_back(what + " " + before + ", now " + after);
  };
  compare("scenario", "\"" + started.scenario + "\"", "\"" + now.scenario + "\"");
  compare("seed", std::to_string(started.seed), std::to_string(now.seed));
  compare("design", DesignWord(started.design), DesignWord(now.design));
  compare("design points", std::to_string(started.points), std::to_string(now.points));
  compare("design levels", std::to_string(started.levels), std::to_string(now.levels));
  compare("design file", "\"" + started.designFile + "\"", "\"" + now.designFile + "\"");
  // Describes only the mode in use, so limits that play no part in a per_point study cannot show
  // up as a change.
  const auto replications = [](const Replications& r) {
    return r.adaptive ? "until_half_width " + Numbers({r.halfWidth}) + " at_least " +
                            std::to_string(r.atLeast) + " at_most " + std::to_string(r.atMost)
                      : "per_point " + std::to_string(r.perPoint);
  };
  compare("replications", replications(started.replications), replications(now.replications));
  // Parameters are compared by position, so swapping two reports both. Those beyond the shorter
  // list show up only in the count, as in "parameters 2, now 3".
  const std::size_t common = std::min(started.parameters.size(), now.parameters.size());
  for (std::size_t k = 0; k < common; ++k)
    compare("parameter " + std::to_string(k + 1), ParameterWords(started.parameters[k]),
            ParameterWords(now.parameters[k]));
  compare("parameters", std::to_string(started.parameters.size()),
          std::to_string(now.parameters.size()));
  compare("record_years", Numbers(started.recordYears), Numbers(now.recordYears));
  if (changes.empty()) return std::nullopt;
  std::string text;
  for (const std::string& change : changes) text += (text.empty() ? "" : "; ") + change;
  return text;
}

}  // namespace dorov
