/*
 * Reads a scenario text in one forward pass and checks it, with command-line overrides laid over
 * the file's values. ParseScenario brings the bytes to code page 866 and calls ReadScenarioLines,
 * whose steps take lines and tokens from a shared Reader in the file's order. A bad value is
 * recorded as a problem and the reading goes on, while a break in the structure throws
 * StopReading, which ParseScenario catches. The functions at the end work on a built World instead
 * and need its landscape map.
 */
#include "dorov/model/scenario.h"

#include <algorithm>
#include <charconv>
#include <iomanip>
#include <optional>
#include <sstream>

#include "base/cp866.h"
#include "base/files.h"

namespace dorov {
namespace {

// A longer name is reported as a problem and stored cut to this length.
constexpr std::size_t NameLength = 41;
constexpr std::size_t PictureNameLength = 16;
// The grid is read back from the 640 x 480 screen, where the map's top-left pixel lies at
// (MapOriginX, MapOriginY), so every cell must lie on the screen.
constexpr unsigned ScreenWidth = 640;
constexpr unsigned ScreenHeight = 480;
constexpr unsigned MinGridSize = 5;

// Reading stopped at a problem the rest of the file cannot be read past.
struct StopReading {};

// The file being read and where the reading stands.
struct ScenarioText {
  std::string_view bytes;
  std::size_t position = 0;
  int line = 1;            // line of the next unread byte
  bool lineEnded = false;  // the last token's separator closed its line (LF or end of file)
};

struct Line {
  std::string text;  // at most the n characters stored
  std::string full;  // the whole line, for messages
  int number = 0;
  bool atEnd = false;  // nothing was left to read
};

struct Token {
  std::string text;
  int line = 0;
  const ScenarioOverride* override = nullptr;  // the value comes from the command line
};

// The state shared by the reading functions. Tokens and `applied` hold pointers into `overrides`,
// so that vector must stay unchanged while the Reader is in use.
struct Reader {
  ScenarioText text;
  std::string fileName;
  Scenario& scenario;
  ScenarioReading& reading;
  const std::vector<ScenarioOverride>& overrides;
  // A count still 0 after the whole file was read makes CheckUnusedOverrides report the override.
  std::vector<int> uses;  // per override: how often it named a value read
  // The list entry being read, which overrides of that list are matched against.
  OverrideList list = OverrideList::Settings;
  std::size_t entryNumber = 0;
  std::string entryName;
  // Its size serves as a mark: a function notes it before reading a group of values and hands it
  // to PlaceSince if the group proves wrong.
  std::vector<const ScenarioOverride*> applied;  // in reading order
};

bool AtEnd(const ScenarioText& text) {
  return text.position >= text.bytes.size();
}

bool IsSeparator(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == 26 || c == ' ';
}

// What a message quotes of the file: a long line is cut, so that a hostile file cannot
// flood the console.
constexpr std::size_t QuotedLength = 100;

std::string Quoted(std::string_view cp866) {
  if (cp866.size() <= QuotedLength) return "\"" + base::Cp866ToUtf8(cp866) + "\"";
  // Cut before the conversion, where one byte is one character, so no UTF-8 sequence is split and
  // the size counts characters.
  return "\"" + base::Cp866ToUtf8(cp866.substr(0, QuotedLength)) + "...\" (" +
         std::to_string(cp866.size()) + " characters)";
}

// Only records the problem, so one pass can report several; Stop is the way to end the reading.
void AddProblemAt(Reader& reader, const std::string& place, const std::string& message) {
  reader.reading.problems.push_back(place + ": " + message);
}

std::string FilePlace(const Reader& reader, int line) {
  return reader.fileName + ":" + std::to_string(line);
}

void AddProblem(Reader& reader, int line, const std::string& message) {
  AddProblemAt(reader, FilePlace(reader, line), message);
}

// Where a value came from: its override, or its line of the file.
std::string Place(const Reader& reader, const Token& token) {
  return token.override ? OverrideSpelling(*token.override) : FilePlace(reader, token.line);
}

// Where a problem of several values lies: the first override applied since `mark`, as
// that changed what the file said, or else the file's line.
std::string PlaceSince(const Reader& reader, std::size_t mark, int line) {
  // `mark` is the size of `applied` before the group was read. With a mark of 2 and three
  // overrides applied now, applied[2] is the first that belongs to the group.
  return reader.applied.size() > mark ? OverrideSpelling(*reader.applied[mark])
                                      : FilePlace(reader, line);
}

// The override of `field` of the settings or of the entry being read, if one names it.
const ScenarioOverride* FindOverride(Reader& reader, std::string_view field, int landscape = 0) {
  const ScenarioOverride* found = nullptr;
  for (std::size_t k = 0; k < reader.overrides.size(); ++k) {
    const ScenarioOverride& candidate = reader.overrides[k];
    // Callers leave `landscape` at 0 except for a coefficient, whose override must also give the
    // right landscape number.
    if (candidate.list != reader.list || candidate.field != field ||
        candidate.landscape != landscape)
      continue;
    if (candidate.list != OverrideList::Settings &&
        !OverrideNamesEntry(candidate, reader.entryNumber, reader.entryName))
      continue;
    // Counted before the test for a duplicate, so that a second override of the same value is
    // reported as a duplicate and not once more as unused. The search runs on after a match for
    // the same reason; the first match wins.
    ++reader.uses[k];
    if (found != nullptr) {
      AddProblemAt(reader, OverrideSpelling(candidate),
                   "sets the same value as " + OverrideSpelling(*found));
      continue;
    }
    found = &candidate;
  }
  return found;
}

// The value of an override in code page 866, as the file would hold it.
std::string OverrideText(const ScenarioOverride& override) {
  // A value that code page 866 cannot hold becomes the empty string, which fails as a number.
  return base::Utf8ToCp866(override.value).value_or(std::string());
}

// Records that `override` replaced what the file holds (`fileText`, code page 866).
void Apply(Reader& reader, const ScenarioOverride& override, std::string_view fileText) {
  reader.applied.push_back(&override);
  reader.scenario.Overrides.push_back(
      AppliedOverride{override.name, override.value, base::Cp866ToUtf8(fileText)});
}

// The file's token, or the override of `field` in its place.
Token Overridden(Reader& reader, Token token, std::string_view field, int landscape = 0) {
  // An empty field name marks a value that no override can name, such as the third number of a
  // landscape.
  if (field.empty()) return token;
  const ScenarioOverride* override = FindOverride(reader, field, landscape);
  if (override == nullptr) return token;
  // Must come before the text is replaced, because it records what the file itself said.
  Apply(reader, *override, token.text);
  token.text = OverrideText(*override);
  token.override = override;
  return token;
}

// Must be called before the entry's values are read, since FindOverride matches against what is
// set here. The name is the one in the file, so an override that renames an entry does not change
// how overrides of its other fields find it. Nothing sets the list back to Settings, so the
// settings have to be read before the lists.
void BeginEntry(Reader& reader, OverrideList list, std::size_t number, const std::string& name) {
  reader.list = list;
  reader.entryNumber = number;
  reader.entryName = name;
}

// For a problem after which the position in the file can no longer be trusted. The exception
// leaves ReadScenarioLines at once, so the problems recorded so far are kept but the checks that
// follow do not run.
[[noreturn]] void Stop(Reader& reader, int line, const std::string& message) {
  AddProblem(reader, line, message);
  throw StopReading{};
}

// Line read: up to and including the LF, every CR dropped. A line that ends right after
// its n-th character is complete; what a longer line holds beyond n is kept in `full`
// only and the caller decides whether that is a problem.
Line ReadLine(ScenarioText& text, std::size_t n) {
  Line line;
  line.number = text.line;
  // Taken before reading, as the only way to tell an empty line from the end of the file; both
  // give empty text.
  line.atEnd = AtEnd(text);
  // The flag describes the last token; left set, it would make the next SkipRestOfLine skip
  // nothing.
  text.lineEnded = false;
  while (!AtEnd(text)) {
    const char c = text.bytes[text.position++];
    if (c == '\n') {
      ++text.line;
      break;
    }
    if (c == '\r') continue;
    if (line.text.size() < n) line.text += c;
    line.full += c;
  }
  return line;
}

bool TooLong(const Line& line) {
  return line.full.size() > line.text.size();
}

// Token read: separators skipped, then characters up to the next separator, which is
// consumed too. An empty token means the end of the file.
Token ReadToken(ScenarioText& text) {
  // LFs are skipped too, so the numbers of one group may be spread over several lines.
  while (!AtEnd(text) && IsSeparator(text.bytes[text.position])) {
    if (text.bytes[text.position] == '\n') ++text.line;
    ++text.position;
  }
  Token token;
  // Taken after the separators, so that a message names the line the token stands on and not the
  // one before it.
  token.line = text.line;
  while (!AtEnd(text) && !IsSeparator(text.bytes[text.position])) {
    token.text += text.bytes[text.position++];
  }
  text.lineEnded = AtEnd(text);
  if (!AtEnd(text)) {
    // Only one separator is consumed. After "12" CR LF it is the CR, and SkipRestOfLine reads the
    // LF; after "12" LF the line is over already, which `lineEnded` passes on.
    const char separator = text.bytes[text.position++];
    if (separator == '\n') {
      ++text.line;
      text.lineEnded = true;
    }
  }
  return token;
}

// Rest-of-line read after a number: what is left of the number's line, however long.
// When the number's separator was the line's LF already there is nothing left, so LF-only
// files read as their CR LF form does.
void SkipRestOfLine(ScenarioText& text) {
  if (text.lineEnded) {
    text.lineEnded = false;
    return;
  }
  // Whatever stands behind the last number of the line is dropped without a message.
  ReadLine(text, 0);
}

Token NextNumberToken(Reader& reader, const std::string& what, std::string_view field,
                      int landscape = 0) {
  Token token = ReadToken(reader.text);
  if (token.text.empty()) {
    Stop(reader, token.line, what + ": expected a number, found the end of the file");
  }
  // The file's token is consumed even when an override replaces it, so the next value is still
  // read from its own place.
  return Overridden(reader, std::move(token), field, landscape);
}

std::uint16_t ReadDecimal(Reader& reader, const std::string& what, std::string_view field) {
  const Token token = NextNumberToken(reader, what, field);
  unsigned value = 0;
  const char* end = token.text.data() + token.text.size();
  const auto [stop, error] = std::from_chars(token.text.data(), end, value, 10);
  // The comparison with `end` refuses text behind the digits, as in 12x, and the last test refuses
  // 70000, which fits `value` but not the result. An override may be empty: text[0] is then the
  // terminating NUL and from_chars reports the error.
  if (token.text[0] == '-' || token.text[0] == '+' || error != std::errc{} || stop != end ||
      value > 65535) {
    AddProblemAt(reader, Place(reader, token),
                 what + ": expected a whole number from 0 to 65535, found " + Quoted(token.text));
    // 0 stands in so that the reading can go on. Callers that derive something from the value
    // compare the number of problems before and after to know of it.
    return 0;
  }
  return static_cast<std::uint16_t>(value);
}

std::uint16_t ReadHexadecimal(Reader& reader, const std::string& what, std::string_view field) {
  const Token token = NextNumberToken(reader, what, field);
  unsigned value = 0;
  const char* end = token.text.data() + token.text.size();
  // No 0x prefix is taken: from_chars would stop at the x. "1F" gives 31, which as a landscape
  // mask allows landscapes 1 to 5.
  const auto [stop, error] = std::from_chars(token.text.data(), end, value, 16);
  if (token.text[0] == '-' || token.text[0] == '+' || error != std::errc{} || stop != end ||
      value > 0xFFFF) {
    AddProblemAt(
        reader, Place(reader, token),
        what + ": expected a hexadecimal number from 0 to FFFF, found " + Quoted(token.text));
    return 0;
  }
  return static_cast<std::uint16_t>(value);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Sign, digits, optional point and fraction, optional exponent.
bool IsRealNumber(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t digits = 0;
  while (at < text.size() && IsDigit(text[at])) ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && IsDigit(text[at])) ++at, ++digits;
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass and "." does not.
  // Words such as "inf" and "nan", which from_chars would take, end here as well.
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'E' || text[at] == 'e')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t exponentDigits = 0;
    while (at < text.size() && IsDigit(text[at])) ++at, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return at == text.size();
}

// Keeps the token beside its value, so that a later check can still quote it and tell whether it
// came from the file or from an override.
struct RealToken {
  Real value = 0;
  Token token;
};

RealToken ConvertReal(Reader& reader, const Token& token, const std::string& what) {
  RealToken result;
  result.token = token;
  const std::string& text = result.token.text;
  if (!IsRealNumber(text)) {
    AddProblemAt(
        reader, Place(reader, token),
        what + ": expected a real number (such as 12, -0.5 or 1.5E3), found " + Quoted(text));
    return result;
  }
  // from_chars takes a leading minus but no plus, so the plus is stepped over.
  const std::size_t start = text[0] == '+' ? 1 : 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data() + start, end, result.value);
  // The form was checked above, so what fails here is the size, as with 1E99.
  if (error != std::errc{} || stop != end) {
    AddProblemAt(reader, Place(reader, token),
                 what + ": " + Quoted(text) + " is beyond the range of a single-precision real");
    result.value = 0;
  }
  return result;
}

RealToken ReadRealToken(Reader& reader, const std::string& what, std::string_view field,
                        int landscape = 0) {
  return ConvertReal(reader, NextNumberToken(reader, what, field, landscape), what);
}

Real ReadReal(Reader& reader, const std::string& what, std::string_view field, int landscape = 0) {
  return ReadRealToken(reader, what, field, landscape).value;
}

// A line of the file, or the override of `field` in its place; the text is cut to `length`
// as the line read cuts it, and a longer one is a problem.
std::string LineValue(Reader& reader, const Line& line, std::string_view field, std::size_t length,
                      const std::string& what, const std::string& limit) {
  // Works on a copy, so that the file's line and an override go through the same length check
  // below.
  Line value = line;
  std::string place = FilePlace(reader, line.number);
  if (const ScenarioOverride* override = FindOverride(reader, field)) {
    Apply(reader, *override, line.full);
    value.full = OverrideText(*override);
    // Cut just as ReadLine cuts a line of the file, while `full` keeps the whole value for the
    // message.
    value.text = value.full.substr(0, length);
    place = OverrideSpelling(*override);
    if (value.full.find_first_of("\r\n") != std::string::npos)
      AddProblemAt(reader, place, what + ": " + limit + " is one line");
  }
  if (TooLong(value)) {
    AddProblemAt(reader, place,
                 what + ": " + limit + " has at most " + std::to_string(length) +
                     " characters, found " + std::to_string(value.full.size()) + " in " +
                     Quoted(value.full));
  }
  return value.text;
}

std::string ReadName(Reader& reader, const Line& line, const std::string& what) {
  return LineValue(reader, line, "name", NameLength, what, "a name");
}

std::string ReadPictureName(Reader& reader, const std::string& what, std::string_view field) {
  const Line line = ReadLine(reader.text, PictureNameLength);
  if (line.atEnd)
    Stop(reader, line.number, what + ": expected a file name, found the end of the file");
  // Tested on the file's line, before an override is looked up.
  if (line.full.find('\0') != std::string::npos) {
    AddProblem(reader, line.number, what + ": the file name holds a NUL byte");
    return "";
  }
  return LineValue(reader, line, field, PictureNameLength, what, "a picture file name");
}

void ExpectWord(Reader& reader, std::string_view word, const std::string& what) {
  const Line line = ReadLine(reader.text, NameLength);
  // Compares the whole line, not the cut text, so a longer line that merely begins with the word
  // is refused, and so is one with a trailing blank. A mismatch stops the reading because
  // everything after it is found by position alone.
  if (line.full != word) {
    Stop(reader, line.number,
         what + ": expected " + Quoted(word) + ", found " +
             (line.atEnd ? std::string("the end of the file") : Quoted(line.full)));
  }
}

void ReadLanguage(Reader& reader) {
  const Line line = ReadLine(reader.text, NameLength);
  if (line.full == RussianWord) {
    reader.scenario.language = Language::Russian;
  } else if (line.full == EnglishWord) {
    reader.scenario.language = Language::English;
  } else {
    Stop(reader, line.number,
         "the first line names the language: expected " + Quoted(RussianWord) + " or " +
             Quoted(EnglishWord) + ", found " +
             (line.atEnd ? std::string("the end of the file") : Quoted(line.full)));
  }
  // Has to be set before anything else is read: the closing words of the lists, the keyword before
  // the cell size and the method names are all compared with these texts.
  reader.scenario.texts = TextsFor(reader.scenario.language);
}

void ReadClassColours(Reader& reader) {
  Scenario& s = reader.scenario;
  const int line = reader.text.line;
  // A number that could not be read has its own message and left 0 behind. Comparing with this
  // count later keeps the 0 from causing a second, misleading one.
  const std::size_t known = reader.reading.problems.size();
  const std::size_t mark = reader.applied.size();
  s.ClassColourFirst = ReadDecimal(reader, "the first class colour", "classes.first_colour");
  s.ClassColourLast = ReadDecimal(reader, "the last class colour", "classes.last_colour");
  s.ClassValueFirst =
      ReadReal(reader, "the value of the first class colour", "classes.first_value");
  s.ClassValueLast = ReadReal(reader, "the value of the last class colour", "classes.last_value");
  // The line ends right after the fourth number; a blank there changes nothing.
  SkipRestOfLine(reader.text);
  if (reader.reading.problems.size() == known && s.ClassColourLast == s.ClassColourFirst) {
    AddProblemAt(reader, PlaceSince(reader, mark, line),
                 "the last class colour must differ from the first, both are " +
                     std::to_string(s.ClassColourFirst));
    return;
  }
  // The divisor is signed: colours 16 to 31 with values 0 to 30 give a step of 30 / 15 = 2, and
  // colours 31 to 16 give -2.
  const double colours =
      static_cast<double>(s.ClassColourLast) - static_cast<double>(s.ClassColourFirst);
  s.ClassValueStep = static_cast<Real>(
      (static_cast<double>(s.ClassValueLast) - static_cast<double>(s.ClassValueFirst)) / colours);
}

void ReadMapSize(Reader& reader) {
  Scenario& s = reader.scenario;
  const int line = reader.text.line;
  const std::size_t known = reader.reading.problems.size();
  const std::size_t mark = reader.applied.size();
  const std::uint16_t width = ReadDecimal(reader, "the map width", "map.width");
  const std::uint16_t height = ReadDecimal(reader, "the map height", "map.height");
  SkipRestOfLine(reader.text);
  // The screen column of the map's last pixel, with the map starting at column 40: a width of 600
  // gives 639. The cast can wrap, so that 65500 + 39 = 65539 becomes 3; the test below reports
  // such a size.
  s.MapRight = static_cast<std::uint16_t>(width + 39);
  s.MapBottom = static_cast<std::uint16_t>(height + 24);
  const bool wraps = width < 1 || height < 1 || width > 65535 - 39 || height > 65535 - 24;
  if (reader.reading.problems.size() == known && wraps) {
    AddProblemAt(reader, PlaceSince(reader, mark, line),
                 "the map size: expected a width and a height of at least 1 pixel, found " +
                     std::to_string(width) + " x " + std::to_string(height));
  }
}

// False when the map size made the screen coordinates of its last pixel wrap around.
bool MapSizeSound(const Scenario& s) {
  // A width of 0 gives 39 and a width that wraps gives at most 38, both left of the origin at 40.
  // The height works the same way with 24 and at most 23 against 25.
  return s.MapRight >= MapOriginX && s.MapBottom >= MapOriginY;
}

bool GridOnScreen(const Scenario& s) {
  // The cast makes the product unsigned: 65535 x 65535 fits 32 unsigned bits, even with the origin
  // added, but would overflow an int.
  return MapOriginX + static_cast<unsigned>(s.GridWidth) * s.CellWidth <= ScreenWidth &&
         MapOriginY + static_cast<unsigned>(s.GridHeight) * s.CellHeight <= ScreenHeight;
}

Real GridStep(std::uint16_t cells) {
  // The extent is stored as a REAL before the step is taken from it.
  const Real extent = static_cast<Real>(static_cast<double>(cells) / 100.0);
  // `cells` must not be 0, which ReadCellSize makes sure of. The step is rounded twice, once with
  // the extent and once here, so a direct 1 / 100 need not give the same bits.
  return static_cast<Real>((static_cast<double>(extent) - 0.0) / static_cast<double>(cells));
}

// `mapMark`: the overrides applied from the map size on, which the grid depends on too.
void ReadCellSize(Reader& reader, std::size_t mapMark) {
  Scenario& s = reader.scenario;
  const int line = reader.text.line;
  const std::size_t known = reader.reading.problems.size();
  const std::size_t mark = reader.applied.size();
  s.CellWidth = ReadDecimal(reader, "the cell width", "cell.width");
  s.CellHeight = ReadDecimal(reader, "the cell height", "cell.height");
  SkipRestOfLine(reader.text);
  // A zero size must leave here, before the divisions. The message is added only if both numbers
  // could be read.
  if (s.CellWidth < 1 || s.CellHeight < 1) {
    if (reader.reading.problems.size() != known) return;
    AddProblemAt(reader, PlaceSince(reader, mark, line),
                 "a cell is at least 1 x 1 pixel, found " + std::to_string(s.CellWidth) + " x " +
                     std::to_string(s.CellHeight));
    return;
  }
  // ReadMapSize has already reported the map, and the differences below would be negative. The
  // grid keeps its default size, so the later checks that need a grid test for that.
  if (!MapSizeSound(s)) return;
  // The difference is the map width less one: a map 600 wide with cells of 10 gives 599 / 10 = 59
  // columns, and it takes a width of 601 to get 60.
  s.GridWidth = static_cast<std::uint16_t>((s.MapRight - MapOriginX) / s.CellWidth);
  s.GridHeight = static_cast<std::uint16_t>((s.MapBottom - MapOriginY) / s.CellHeight);
  // GridStep divides by the number of cells; a grid of none is reported by the size test below.
  if (s.GridWidth > 0) s.GridStepX = GridStep(s.GridWidth);
  if (s.GridHeight > 0) s.GridStepY = GridStep(s.GridHeight);
  const std::string place = PlaceSince(reader, mapMark, line);
  if (!GridOnScreen(s)) {
    AddProblemAt(reader, place,
                 "the grid of " + std::to_string(s.GridWidth) + " x " +
                     std::to_string(s.GridHeight) + " cells of " + std::to_string(s.CellWidth) +
                     " x " + std::to_string(s.CellHeight) +
                     " pixels reaches beyond the screen: with the map at (40, 25) its cells must "
                     "end by column 639 and row 479");
  }
  if (s.GridWidth < MinGridSize || s.GridHeight < MinGridSize) {
    AddProblemAt(reader, place,
                 "the grid needs at least " + std::to_string(MinGridSize) +
                     " columns and rows, found " + std::to_string(s.GridWidth) + " x " +
                     std::to_string(s.GridHeight) + " cells");
  }
}

// Bytes outside A to Z stay as they are, so letters beyond ASCII must match the method's name in
// case as well.
std::string FoldAsciiCapitals(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The method given on the command line: "quick" or "precise", or the language's own words.
void OverrideMethod(Reader& reader, const ScenarioOverride& override, const Line& line) {
  Apply(reader, override, line.full);
  const std::string folded = FoldAsciiCapitals(OverrideText(override));
  const UiTexts& texts = reader.scenario.texts;
  // The two English words are taken in either language, but only from the command line; ReadMethod
  // accepts just the names of the file's language.
  if (folded == "quick" || folded == texts.QuickMethodName) {
    reader.scenario.Method = Method::Quick;
  } else if (folded == "precise" || folded == texts.PreciseMethodName) {
    reader.scenario.Method = Method::Precise;
  } else {
    AddProblemAt(
        reader, OverrideSpelling(override),
        "the method: expected \"quick\" or \"precise\", found " + Quoted(OverrideText(override)));
  }
}

void ReadMethod(Reader& reader) {
  const Line line = ReadLine(reader.text, NameLength);
  const std::string folded = FoldAsciiCapitals(line.full);
  const UiTexts& texts = reader.scenario.texts;
  if (folded == texts.QuickMethodName) {
    reader.scenario.Method = Method::Quick;
  } else if (folded == texts.PreciseMethodName) {
    reader.scenario.Method = Method::Precise;
  } else {
    Stop(reader, line.number,
         "the method: expected " + Quoted(texts.QuickMethodName) + " or " +
             Quoted(texts.PreciseMethodName) + ", found " +
             (line.atEnd ? std::string("the end of the file") : Quoted(line.full)));
  }
  // Looked up only after the file's own line has passed, so an override does not excuse a line
  // that holds no method.
  if (const ScenarioOverride* override = FindOverride(reader, "method"))
    OverrideMethod(reader, *override, line);
}

std::string RealText(Real value) {
  std::ostringstream out;
  // Nine significant digits are enough to tell any two single-precision values apart.
  out << std::setprecision(9) << value;
  return out.str();
}

// The run adds one year at a time to a REAL. From 2^24 on (and below -2^24) adding 1 leaves
// it unchanged, so a run whose years reach there would never end.
void CheckYearsReachTheEnd(Reader& reader, const std::string& place) {
  const Scenario& s = reader.scenario;
  constexpr float Limit = 16777216.0f;
  if (!(s.StartYear <= s.EndYear)) return;  // no year runs
  // With an end year of 16777215 the year still gets to 16777216 and passes it. With 16777216 it
  // would stay there, as 16777217 has no single-precision form and rounds back.
  if (s.StartYear >= -Limit && s.EndYear < Limit) return;
  AddProblemAt(reader, place,
               "the years " + RealText(s.StartYear) + " to " + RealText(s.EndYear) +
                   " never end: a year step of 1 no longer changes a single-precision year from "
                   "16777216 on (or below -16777216); expected a start year of at least "
                   "-16777216 and an end year below 16777216");
}

void ReadYears(Reader& reader) {
  Scenario& s = reader.scenario;
  const std::size_t mark = reader.applied.size();
  s.StartYear = ReadReal(reader, "the start year", "years.start");
  s.EndYear = ReadReal(reader, "the end year", "years.end");
  const RealToken period = ReadRealToken(reader, "the redraw period", "redraw");
  s.RedrawPeriod = period.value;
  SkipRestOfLine(reader.text);
  // Written as a negation so that a NaN would fail it too.
  if (!(s.RedrawPeriod >= 1.0f)) {
    AddProblemAt(reader, Place(reader, period.token),
                 "the redraw period is at least 1 year, found " + Quoted(period.token.text));
  }
  CheckYearsReachTheEnd(reader, PlaceSince(reader, mark, period.token.line));
}

// The next entry's name line, or nothing when the list's closing word comes.
std::optional<Line> ReadEntryLine(Reader& reader, std::string_view closingWord,
                                  const std::string& list) {
  Line line = ReadLine(reader.text, NameLength);
  if (line.atEnd) {
    Stop(reader, line.number,
         "the " + list + " list has no end: expected " + Quoted(closingWord) +
             ", found the end of the file");
  }
  // The whole line must equal the closing word. If the word is misspelt, its line is taken for the
  // name of another entry.
  if (line.full == closingWord) return std::nullopt;
  return line;
}

std::string Entry(const std::string& kind, std::size_t number, const std::string& name) {
  return kind + " " + std::to_string(number) + " " + Quoted(name);
}

void ReadLandscapes(Reader& reader) {
  Scenario& s = reader.scenario;
  int extraLine = 0;  // the first landscape beyond the limit
  while (true) {
    // Noted before the line is read, because ReadEntryLine returns no line number when it meets
    // the closing word.
    const int headerLine = reader.text.line;
    const std::optional<Line> line = ReadEntryLine(reader, s.texts.EthnosesHeader, "landscape");
    if (!line) {
      if (s.Landscapes.empty()) {
        AddProblem(reader, headerLine,
                   "no landscape before " + Quoted(s.texts.EthnosesHeader) +
                       ": a scenario needs at least one");
      } else if (s.Landscapes.size() > MaxLandscapes) {
        AddProblem(reader, extraLine,
                   "at most " + std::to_string(MaxLandscapes) + " landscapes, found " +
                       std::to_string(s.Landscapes.size()));
      }
      return;
    }
    // Entries beyond the limit are still read and stored, which keeps the reading in step with the
    // file and lets the message give the full count. This remembers where the first of them
    // stands.
    if (s.Landscapes.size() == MaxLandscapes) extraLine = line->number;
    Landscape landscape;
    BeginEntry(reader, OverrideList::Landscape, s.Landscapes.size() + 1, line->text);
    const std::string what = Entry("landscape", s.Landscapes.size() + 1, line->text);
    landscape.Name = ReadName(reader, *line, what);
    landscape.SampleX = ReadDecimal(reader, what + ", sample x", "sample_x");
    landscape.SampleY = ReadDecimal(reader, what + ", sample y", "sample_y");
    ReadReal(reader, what + ", third number", {});  // read and used nowhere
    SkipRestOfLine(reader.text);
    s.Landscapes.push_back(landscape);
  }
}

// The start rectangle must hold at least one cell and lie inside the grid, or the birth
// draw could never end or would land outside the fields.
void CheckStartRectangle(Reader& reader, const std::string& place, const std::string& what,
                         const Ethnos& ethnos, std::uint16_t x1, std::uint16_t y1, std::uint16_t x2,
                         std::uint16_t y2) {
  const Scenario& s = reader.scenario;
  // Without a cell size and a grid there is nothing to measure against, and that problem has been
  // reported already.
  if (s.CellWidth < 1 || s.CellHeight < 1 || s.GridWidth < 1 || s.GridHeight < 1) return;
  const std::string corners = "(" + std::to_string(x1) + ", " + std::to_string(y1) + ") to (" +
                              std::to_string(x2) + ", " + std::to_string(y2) + ")";
  // The corners are compared as pixels because the width cannot show the mistake: x1 = 100 and x2
  // = 90 wrap to 65526, which with cells of 10 gives a width of 6552 and not one below 1.
  if (x2 < x1 || y2 < y1 || ethnos.StartWidth < 1 || ethnos.StartHeight < 1) {
    AddProblemAt(reader, place,
                 what + ": the start rectangle " + corners + " must be at least one cell (" +
                     std::to_string(s.CellWidth) + " x " + std::to_string(s.CellHeight) +
                     " pixels) wide and high");
    return;
  }
  // Start column plus width is the first column past the rectangle, so it may equal the grid
  // width: columns 50 to 58 just fit a grid of 59.
  if (ethnos.StartColumn + ethnos.StartWidth > s.GridWidth ||
      ethnos.StartRow + ethnos.StartHeight > s.GridHeight) {
    AddProblemAt(reader, place,
                 what + ": the start rectangle " + corners + " covers columns " +
                     std::to_string(ethnos.StartColumn) + " to " +
                     std::to_string(ethnos.StartColumn + ethnos.StartWidth - 1) + " and rows " +
                     std::to_string(ethnos.StartRow) + " to " +
                     std::to_string(ethnos.StartRow + ethnos.StartHeight - 1) +
                     ", beyond the grid of " + std::to_string(s.GridWidth) + " x " +
                     std::to_string(s.GridHeight) + " cells");
  }
}

// Only ethnoses 1 to 3 drift, so only they can be given a fixed drift.
void ReadFixedDrift(Reader& reader, std::size_t number, const std::string& what, Ethnos& ethnos) {
  for (const auto& [field, drift] :
       {std::pair{"drift_x", &ethnos.FixedDriftX}, std::pair{"drift_y", &ethnos.FixedDriftY}}) {
    const ScenarioOverride* override = FindOverride(reader, field);
    if (override == nullptr) continue;
    // The file has no place for a drift, so the text recorded as replaced is empty.
    Apply(reader, *override, {});
    // Overrides are looked up for higher ethnoses too, so that this message appears and not the
    // one for an unused override.
    if (number > 3) {
      AddProblemAt(reader, OverrideSpelling(*override),
                   what + ": only ethnoses 1 to 3 drift, so only they take a fixed drift");
      continue;
    }
    Token token;
    token.text = OverrideText(*override);
    token.override = override;
    const std::string label = drift == &ethnos.FixedDriftX ? "drift x" : "drift y";
    const RealToken value = ConvertReal(reader, token, what + ", " + label);
    // Text that is no number leaves the drift as it was; the 0 from ConvertReal must not pass for
    // a drift that was given.
    if (IsRealNumber(token.text)) *drift = value.value;
  }
}

void ReadEthnoses(Reader& reader) {
  Scenario& s = reader.scenario;
  int extraLine = 0;  // the first ethnos beyond the limit
  while (true) {
    const int headerLine = reader.text.line;
    const std::optional<Line> line = ReadEntryLine(reader, s.texts.CitiesHeader, "ethnos");
    if (!line) {
      if (s.Ethnoses.empty()) {
        AddProblem(
            reader, headerLine,
            "no ethnos before " + Quoted(s.texts.CitiesHeader) + ": a scenario needs at least one");
      } else if (s.Ethnoses.size() > MaxEthnoses) {
        AddProblem(reader, extraLine,
                   "at most " + std::to_string(MaxEthnoses) + " ethnoses, found " +
                       std::to_string(s.Ethnoses.size()));
      }
      return;
    }
    if (s.Ethnoses.size() == MaxEthnoses) extraLine = line->number;
    Ethnos ethnos;
    const std::size_t number = s.Ethnoses.size() + 1;
    BeginEntry(reader, OverrideList::Ethnos, number, line->text);
    const std::string what = Entry("ethnos", number, line->text);
    ethnos.Name = ReadName(reader, *line, what);
    const int numbersLine = reader.text.line;
    const std::size_t mark = reader.applied.size();
    const std::uint16_t x1 = ReadDecimal(reader, what + ", x1", "x1");
    const std::uint16_t y1 = ReadDecimal(reader, what + ", y1", "y1");
    const std::uint16_t x2 = ReadDecimal(reader, what + ", x2", "x2");
    const std::uint16_t y2 = ReadDecimal(reader, what + ", y2", "y2");
    ethnos.LandscapeMask = ReadHexadecimal(reader, what + ", landscape mask", "mask");
    // Taken at this point so that only an override of the corners or the mask can be named: the
    // name was read before `mark`, and the birth delay and the coefficients have not yet added to
    // `applied`.
    const std::string rectanglePlace = PlaceSince(reader, mark, numbersLine);
    // Kept for CheckStartCells, which runs without the Reader; empty means that the file's line is
    // the place to name.
    const std::string startOverride =
        reader.applied.size() > mark ? OverrideSpelling(*reader.applied[mark]) : std::string();
    ethnos.MaxBirthDelay = ReadReal(reader, what + ", largest birth delay", "birth_delay");
    // The number of coefficients follows the landscapes read, so that list has to be complete by
    // now.
    for (std::size_t l = 1; l <= s.Landscapes.size(); ++l) {
      const Real coefficient =
          ReadReal(reader, what + ", coefficient of landscape " + std::to_string(l), "coefficient",
                   static_cast<int>(l));
      // Coefficients are stored by landscape number, from 1. One beyond the limit is read to keep
      // the place in the file but would have no slot.
      if (l <= MaxLandscapes) ethnos.Coefficient[l] = coefficient;
    }
    SkipRestOfLine(reader.text);
    ReadFixedDrift(reader, number, what, ethnos);
    if (s.CellWidth >= 1 && s.CellHeight >= 1) {
      // The corners are divided as they stand, without the map's origin. With cells of 10, x1 =
      // 100 and x2 = 145 give start column 10 and width 45 / 10 = 4, that is columns 10 to 13.
      ethnos.StartColumn = static_cast<std::uint16_t>(x1 / s.CellWidth);
      ethnos.StartRow = static_cast<std::uint16_t>(y1 / s.CellHeight);
      ethnos.StartWidth =
          static_cast<std::uint16_t>(static_cast<std::uint16_t>(x2 - x1) / s.CellWidth);
      ethnos.StartHeight =
          static_cast<std::uint16_t>(static_cast<std::uint16_t>(y2 - y1) / s.CellHeight);
    }
    CheckStartRectangle(reader, rectanglePlace, what, ethnos, x1, y1, x2, y2);
    // The two lists of the reading grow together with Ethnoses, so one index serves all three.
    reader.reading.ethnosLines.push_back(line->number);
    reader.reading.ethnosStartOverrides.push_back(startOverride);
    s.Ethnoses.push_back(ethnos);
  }
}

void ReadCities(Reader& reader) {
  Scenario& s = reader.scenario;
  int extraLine = 0;  // the first city beyond the limit
  while (true) {
    const Line line = ReadLine(reader.text, NameLength);
    // The list ends at an empty line; the end of the file reads as one.
    if (line.full.empty()) break;
    if (s.Cities.size() == MaxCities) extraLine = line.number;
    City city;
    BeginEntry(reader, OverrideList::City, s.Cities.size() + 1, line.text);
    const std::string what = Entry("city", s.Cities.size() + 1, line.text);
    city.Name = ReadName(reader, line, what);
    const int numbersLine = reader.text.line;
    const std::size_t mark = reader.applied.size();
    city.Column = ReadDecimal(reader, what + ", column", "column");
    city.Row = ReadDecimal(reader, what + ", row", "row");
    SkipRestOfLine(reader.text);
    // Columns and rows count from 0: in a grid 59 wide, 58 is the last column. The test is left
    // out when there is no grid.
    if (s.GridWidth >= 1 && s.GridHeight >= 1 &&
        (city.Column >= s.GridWidth || city.Row >= s.GridHeight)) {
      AddProblemAt(reader, PlaceSince(reader, mark, numbersLine),
                   what + ": the cell (" + std::to_string(city.Column) + ", " +
                       std::to_string(city.Row) + ") lies outside the grid of " +
                       std::to_string(s.GridWidth) + " x " + std::to_string(s.GridHeight) +
                       " cells");
    }
    s.Cities.push_back(city);
  }
  // Only the upper limit is tested: unlike the landscapes and the ethnoses, the cities may be
  // none.
  if (s.Cities.size() > MaxCities) {
    AddProblem(reader, extraLine,
               "at most " + std::to_string(MaxCities) + " cities, found " +
                   std::to_string(s.Cities.size()));
  }
}

std::string ListWord(OverrideList list) {
  switch (list) {
    case OverrideList::Landscape:
      return "landscape";
    case OverrideList::Ethnos:
      return "ethnos";
    case OverrideList::City:
      return "city";
    case OverrideList::Settings:
      break;
  }
  return "setting";
}

std::size_t ListSize(const Scenario& s, OverrideList list) {
  if (list == OverrideList::Landscape) return s.Landscapes.size();
  if (list == OverrideList::Ethnos) return s.Ethnoses.size();
  // Settings have no entries, so NamesSomeEntry is false for them.
  return list == OverrideList::City ? s.Cities.size() : 0;
}

bool NamesSomeEntry(const Scenario& s, const ScenarioOverride& override) {
  const std::size_t count = ListSize(s, override.list);
  for (std::size_t k = 1; k <= count; ++k) {
    const std::string& name = override.list == OverrideList::Landscape ? s.Landscapes[k - 1].Name
                              : override.list == OverrideList::Ethnos  ? s.Ethnoses[k - 1].Name
                                                                       : s.Cities[k - 1].Name;
    if (OverrideNamesEntry(override, k, name)) return true;
  }
  return false;
}

// An override that named no value of the file names an entry or a coefficient the
// scenario does not have.
void CheckUnusedOverrides(Reader& reader) {
  const Scenario& s = reader.scenario;
  for (std::size_t k = 0; k < reader.overrides.size(); ++k) {
    if (reader.uses[k] > 0) continue;
    const ScenarioOverride& override = reader.overrides[k];
    const std::string kind = ListWord(override.list);
    std::string why;
    // The entry exists, so the landscape number is taken to be what failed to match, as 7 would in
    // a scenario of 5 landscapes.
    if (NamesSomeEntry(s, override)) {
      why = "there is no coefficient of landscape " + std::to_string(override.landscape) +
            ": the scenario has " + std::to_string(s.Landscapes.size()) + " landscapes";
    } else if (!override.entry.empty() &&
               override.entry.find_first_not_of("0123456789") == std::string::npos) {
      why = "the scenario has no " + kind + " " + override.entry + ": it has " +
            std::to_string(ListSize(s, override.list)) + " (numbered from 1)";
    } else {
      why = "the scenario has no " + kind + " named \"" + override.entry + "\"";
    }
    AddProblemAt(reader, OverrideSpelling(override), why);
  }
}

void ReadScenarioLines(Reader& reader) {
  // The order is that of the file, and later steps build on earlier ones: the language gives the
  // keywords, the map and cell sizes give the grid against which rectangles and cities are
  // checked, and the landscapes give the number of coefficients. The unused overrides can be told
  // only at the end.
  Scenario& s = reader.scenario;
  ReadLanguage(reader);
  s.CommunicationPicture =
      ReadPictureName(reader, "the communication picture", "pictures.communication");
  ReadClassColours(reader);
  s.LandscapePicture = ReadPictureName(reader, "the landscape picture", "pictures.landscape");
  // Taken before the map size, so that a grid problem found in ReadCellSize can name an override
  // of the map as its cause.
  const std::size_t mapMark = reader.applied.size();
  ReadMapSize(reader);
  ExpectWord(reader, s.texts.SquareKeyword, "the line before the cell size");
  ReadCellSize(reader, mapMark);
  ReadMethod(reader);
  ReadYears(reader);
  ExpectWord(reader, s.texts.LandscapesHeader, "the landscape list");
  ReadLandscapes(reader);
  ReadEthnoses(reader);
  ReadCities(reader);
  CheckUnusedOverrides(reader);
}

std::string_view FirstLine(std::string_view bytes) {
  // Without an LF, `find` gives the largest size_t, which min brings down to the whole text.
  return bytes.substr(0, std::min(bytes.find('\n'), bytes.size()));
}

std::string WithoutCarriageReturns(std::string_view text) {
  std::string result;
  for (const char c : text) {
    if (c != '\r') result += c;
  }
  return result;
}

bool HoldsMoreThanAscii(std::string_view bytes) {
  for (const char c : bytes) {
    // The cast matters where char is signed: bytes from 0x80 on would be negative there and the
    // test would never hold.
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// The line of the first byte sequence that is not UTF-8.
int FirstLineNotUtf8(std::string_view bytes) {
  int line = 1;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
    // Splitting at LF is sound because that byte never occurs inside a longer UTF-8 sequence.
    if (!base::Utf8ToCp866(bytes.substr(start, end - start))) return line;
    start = end + 1;
    ++line;
  }
  return line;
}

}  // namespace

bool BeginsLikeScenario(std::string_view start) {
  if (start.substr(0, 3) == "\xEF\xBB\xBF") start.remove_prefix(3);
  // `start` may be just the beginning of a file, but must hold the whole first line, or a cut word
  // is compared. Both encodings are accepted, with or without a byte order mark.
  const std::string first = WithoutCarriageReturns(FirstLine(start));
  if (first == RussianWord || first == EnglishWord) return true;
  const std::optional<std::string> cp866 = base::Utf8ToCp866(first);
  return cp866 && (*cp866 == RussianWord || *cp866 == EnglishWord);
}

ScenarioReading ParseScenario(std::string_view bytes, const std::string& fileName,
                              Scenario& scenario, const std::vector<ScenarioOverride>& overrides) {
  // Clears what an earlier reading left in the object.
  scenario = Scenario{};
  scenario.FileName = fileName;
  ScenarioReading reading;
  // A DOS text file ends at its end-of-file mark.
  bytes = bytes.substr(0, std::min(bytes.find('\x1A'), bytes.size()));

  // A file in UTF-8 is read as its code page 866 form. It is known by a first line in
  // UTF-8 that is neither language word, or (English being the same in both) by a file
  // that is UTF-8 throughout and holds more than ASCII.
  std::string converted;
  const std::string firstLine = WithoutCarriageReturns(FirstLine(bytes));
  const bool languageWord = firstLine == RussianWord || firstLine == EnglishWord;
  std::string_view utf8 = bytes;
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  if (!languageWord && base::Utf8ToCp866(firstLine)) {
    if (std::optional<std::string> cp866 = base::Utf8ToCp866(utf8)) {
      converted = std::move(*cp866);
      // `bytes`, and the Reader after it, now view `converted`, which is therefore declared
      // outside these branches.
      bytes = converted;
    } else {
      const std::string language = *base::Utf8ToCp866(WithoutCarriageReturns(FirstLine(utf8)));
      // Here the first line is UTF-8 but the whole text could not be converted. If that line is a
      // language word, the encodings are mixed and the text is refused; otherwise the bytes stay
      // as they are and ReadLanguage reports the first line.
      if (language == RussianWord || language == EnglishWord) {
        reading.problems.push_back(fileName + ":" + std::to_string(FirstLineNotUtf8(utf8)) +
                                   ": the file begins in UTF-8, but this line is not UTF-8");
        return reading;
      }
    }
  } else if (firstLine == EnglishWord && HoldsMoreThanAscii(bytes)) {
    // If the conversion fails, the bytes are taken to be in code page 866 already.
    if (std::optional<std::string> cp866 = base::Utf8ToCp866(bytes)) {
      converted = std::move(*cp866);
      bytes = converted;
    }
  }

  Reader reader{ScenarioText{bytes},
                fileName,
                scenario,
                reading,
                overrides,
                std::vector<int>(overrides.size(), 0),
                OverrideList::Settings,
                0,
                {},
                {}};
  try {
    ReadScenarioLines(reader);
    // Says that the reading got to the end, not that it went without problems; callers have to
    // look at `problems` too.
    reading.complete = true;
  } catch (const StopReading&) {
    reading.complete = false;
  }
  return reading;
}

base::Result<ScenarioReading> ReadScenarioFile(const std::string& name, Scenario& scenario,
                                               const std::vector<ScenarioOverride>& overrides) {
  const base::Result<std::string> bytes = base::ReadWholeFile(name, MaxScenarioBytes);
  // Only a failure to read the file is returned as a problem of the Result. What is wrong inside
  // the file is listed in the ScenarioReading.
  if (!bytes) return bytes.problem();
  return ParseScenario(*bytes, name, scenario, overrides);
}

bool GridCanBeBuilt(const Scenario& scenario) {
  // Looks at the sizes alone, so it can hold for a scenario with problems elsewhere, such as a
  // city outside the grid. It also accepts a grid of 3 x 3, which ReadCellSize reports as too
  // small.
  return scenario.CellWidth >= 1 && scenario.CellHeight >= 1 && MapSizeSound(scenario) &&
         GridOnScreen(scenario) && scenario.GridWidth >= 1 && scenario.GridHeight >= 1 &&
         scenario.LandscapeCount() <= 255;
}

bool AllowedBirthCell(const World& world, const Ethnos& ethnos, unsigned column, unsigned row) {
  const Scenario& s = world.scenario;
  // A rectangle reaching past the grid simply has fewer candidate cells.
  if (column >= s.GridWidth || row >= s.GridHeight) return false;
  const unsigned landscape =
      world.grids.LandscapeMap[static_cast<std::size_t>(row) * s.GridWidth + column];
  // The mask has 16 bits, one per landscape from 1 on. A cell of landscape 0 has no bit, and the
  // shift below would be by a wrapped, huge amount.
  if (landscape < 1 || landscape > 16) return false;
  // A mask of 5 has bits 0 and 2 set and so allows landscapes 1 and 3.
  return (ethnos.LandscapeMask >> (landscape - 1)) & 1u;
}

std::uint32_t AllowedStartCells(const World& world, int e) {
  // `e` counts ethnoses from 1, while the vector starts at 0.
  const Ethnos& ethnos = world.scenario.Ethnoses[static_cast<std::size_t>(e - 1)];
  std::uint32_t count = 0;
  // Cells beyond the grid are never allowed: a rectangle of 65535 cells a side is not walked.
  const unsigned rows =
      std::min<unsigned>(ethnos.StartRow + ethnos.StartHeight, world.scenario.GridHeight);
  const unsigned columns =
      std::min<unsigned>(ethnos.StartColumn + ethnos.StartWidth, world.scenario.GridWidth);
  // A rectangle that starts beyond the grid runs no loop at all and counts 0.
  for (unsigned row = ethnos.StartRow; row < rows; ++row) {
    for (unsigned column = ethnos.StartColumn; column < columns; ++column) {
      if (AllowedBirthCell(world, ethnos, column, row)) ++count;
    }
  }
  return count;
}

void CheckStartCells(const World& world, const ScenarioReading& reading,
                     std::vector<std::string>& problems) {
  const Scenario& s = world.scenario;
  for (int e = 1; e <= s.EthnosCount(); ++e) {
    // Needs the landscape map of a built grid, which is why this is no part of the reading. A
    // single allowed cell is enough.
    if (AllowedStartCells(world, e) > 0) continue;
    const Ethnos& ethnos = s.Ethnoses[static_cast<std::size_t>(e - 1)];
    const std::size_t index = static_cast<std::size_t>(e - 1);
    // 0 when the reading has no line for this ethnos.
    const int line = index < reading.ethnosLines.size() ? reading.ethnosLines[index] : 0;
    const bool overridden =
        index < reading.ethnosStartOverrides.size() && !reading.ethnosStartOverrides[index].empty();
    const std::string place =
        overridden ? reading.ethnosStartOverrides[index] : s.FileName + ":" + std::to_string(line);
    std::ostringstream mask;
    // Written as the scenario file writes it: 31 appears as 1F.
    mask << std::uppercase << std::hex << ethnos.LandscapeMask;
    problems.push_back(place + ": " + Entry("ethnos", index + 1, ethnos.Name) +
                       ": no cell of the start rectangle has a landscape its mask " + mask.str() +
                       " allows, so it could never be born");
  }
}

}  // namespace dorov
