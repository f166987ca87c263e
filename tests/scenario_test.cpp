/*
 * Scenario files are built here as lists of lines, joined into bytes and read by ParseScenario,
 * and the data model, the problem list and the complete flag are then checked. Two sample files,
 * one English and one Russian, are the base, and most tests replace a line or two of them, so a
 * change to a sample moves the expected numbers and line numbers further down. Describe turns a
 * scenario into one string, which lets two readings be compared whole: other forms of one file, or
 * a value set by an override against the same value written in the file. The later tests give
 * overrides to the same reader and expect problems that quote the override where a file problem
 * gives name and line.
 */
#include "dorov/model/scenario.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/cp866.h"
#include "dorov/program/startup.h"

namespace {

using dorov::Language;
using dorov::ParseScenario;
using dorov::Scenario;
using dorov::ScenarioReading;

using Lines = std::vector<std::string>;

// The tests address these lines by index from 0, while problems count lines from 1: index 16, the
// numbers of "First", is reported as test.ter:17. Indices 5, 7 and 9 are keyword lines, 10 to 13
// the landscapes, 15 to 18 the ethnoses, 20 and 21 the city. The Russian sample keeps the same
// layout, so one index means the same line in both.
const Lines kEnglishSample = {
    "English",
    "relief.pcx",
    "16 40 0.0 1.0",
    "europe.pcx",
    "400 300",
    "square",
    "10 10",
    "Quick Method",
    "0 1500 10",
    "Landscapes:",
    "Forest",
    "120 80 1.0",
    "Steppe",
    "300 200 1.0",
    "Ethnoses:",
    "First",
    "50 50 150 120 3 100 1.0 0.5",
    "Second",
    "250 150 350 250 2 300 0.8 1.2",
    "Cities:",
    "Capital",
    "12 9",
};

// The same file in Russian, written here in UTF-8 and turned into code page 866.
const Lines kRussianSampleUtf8 = {
    "Русский",
    "relief.pcx",
    "16 40 0.0 1.0",
    "europe.pcx",
    "400 300",
    "квадрат",
    "10 10",
    "точный метод",
    "0 1500 10",
    "Ландшафты:",
    "Лес",
    "120 80 1.0",
    "Степь",
    "300 200 1.0",
    "Этносы:",
    "Первый",
    "50 50 150 120 3 100 1.0 0.5",
    "Второй",
    "250 150 350 250 2 300 0.8 1.2",
    "Города:",
    "Столица",
    "12 9",
};

// The result is unwrapped unchecked, so a text passed here must have a code page 866 form. ASCII
// comes out unchanged, which is why English texts may go through it too.
std::string Cp866(const std::string& utf8) {
  return base::Utf8ToCp866(utf8).value();
}

// Converting line by line keeps the indices, so a test can still replace a line by its index
// afterwards.
Lines ToCp866(const Lines& utf8) {
  Lines lines;
  for (const std::string& line : utf8) lines.push_back(Cp866(line));
  return lines;
}

// The ending also follows the last line, so a joined file ends with a line end. A test that wants
// the last line open has to cut it off again. An empty entry becomes an empty line.
std::string Join(const Lines& lines, const std::string& ending = "\r\n") {
  std::string text;
  for (const std::string& line : lines) text += line + ending;
  return text;
}

// The hexadecimal form %a writes a float without rounding, so two values that differ in the last
// bit give different texts. Decimal output such as that of std::to_string could hide the
// difference.
std::string Hex(float value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%a", static_cast<double>(value));
  return buffer;
}

// Every field of the data model, reals exactly, so two readings can be compared whole.
std::string Describe(const Scenario& s) {
  // The file name, the override records and the fixed drifts do not go into the string. The
  // override tests need this: a scenario changed by overrides carries records which the edited
  // file's scenario lacks, and the two must still compare equal. A test about those fields checks
  // them itself.
  std::string d = std::to_string(static_cast<int>(s.language)) + "|" + s.CommunicationPicture +
                  "|" + s.LandscapePicture + "|" + std::to_string(s.ClassColourFirst) + " " +
                  std::to_string(s.ClassColourLast) + " " + Hex(s.ClassValueFirst) + " " +
                  Hex(s.ClassValueLast) + " " + Hex(s.ClassValueStep) + "|" +
                  std::to_string(s.MapRight) + " " + std::to_string(s.MapBottom) + " " +
                  std::to_string(s.CellWidth) + " " + std::to_string(s.CellHeight) + " " +
                  std::to_string(s.GridWidth) + " " + std::to_string(s.GridHeight) + " " +
                  Hex(s.GridStepX) + " " + Hex(s.GridStepY) + "|" +
                  std::to_string(static_cast<int>(s.Method)) + " " + Hex(s.StartYear) + " " +
                  Hex(s.EndYear) + " " + Hex(s.RedrawPeriod);
  // The tags |L, |E and |C mark where an entry starts and of which list it is, so a missing or
  // misplaced entry changes the string.
  for (const dorov::Landscape& l : s.Landscapes) {
    d += "|L " + l.Name + " " + std::to_string(l.SampleX) + " " + std::to_string(l.SampleY);
  }
  for (const dorov::Ethnos& e : s.Ethnoses) {
    d += "|E " + e.Name + " " + std::to_string(e.StartColumn) + " " + std::to_string(e.StartRow) +
         " " + std::to_string(e.StartWidth) + " " + std::to_string(e.StartHeight) + " " +
         std::to_string(e.LandscapeMask) + " " + Hex(e.MaxBirthDelay);
    // The whole coefficient array is written, with the places beyond the scenario's landscapes, so
    // a stray value there shows up as a difference.
    for (const float c : e.Coefficient) d += " " + Hex(c);
  }
  for (const dorov::City& c : s.Cities) {
    d += "|C " + c.Name + " " + std::to_string(c.Column) + " " + std::to_string(c.Row);
  }
  return d;
}

// Serves as the failure text of the assertions, so that an unexpected problem can be read in the
// test's output.
std::string AllProblems(const ScenarioReading& reading) {
  std::string all;
  for (const std::string& problem : reading.problems) all += problem + "\n";
  return all;
}

// The fixed name "test.ter" is the one the expected messages begin with. Tests with overrides call
// ParseScenario directly under the same name.
ScenarioReading Parse(const std::string& bytes, Scenario& scenario) {
  return ParseScenario(bytes, "test.ter", scenario);
}

// Works through the English sample field by field. The other tests compare with this reading or
// change one part of it, so the conversions from pixels to cells are pinned down here.
TEST(ScenarioReader, SampleFileReadsIntoTheDataModel) {
  Scenario s;
  const ScenarioReading reading = Parse(Join(kEnglishSample), s);
  ASSERT_TRUE(reading.problems.empty()) << AllProblems(reading);
  EXPECT_TRUE(reading.complete);
  EXPECT_EQ(s.FileName, "test.ter");
  EXPECT_EQ(s.language, Language::English);
  EXPECT_EQ(s.texts.DynamicsTitle, "Ethnogeneses dynamic...");
  EXPECT_EQ(s.CommunicationPicture, "relief.pcx");
  EXPECT_EQ(s.LandscapePicture, "europe.pcx");
  EXPECT_EQ(s.ClassColourFirst, 16);
  EXPECT_EQ(s.ClassColourLast, 40);
  EXPECT_EQ(s.ClassValueFirst, 0.0f);
  EXPECT_EQ(s.ClassValueLast, 1.0f);
  // The value range divided by the colour range: (1.0 - 0.0) / (40 - 16) = 1/24.
  EXPECT_EQ(s.ClassValueStep, 1.0f / 24.0f);
  // Last pixel column and row of the map, whose corner is at (40, 25): 40 + 400 - 1 = 439 and 25 +
  // 300 - 1 = 324.
  EXPECT_EQ(s.MapRight, 439);
  EXPECT_EQ(s.MapBottom, 324);
  EXPECT_EQ(s.CellWidth, 10);
  EXPECT_EQ(s.CellHeight, 10);
  // One pixel is taken off before the whole division: (400 - 1) / 10 = 39 and (300 - 1) / 10 = 29.
  // A map of exactly 40 cells' width therefore has a grid of 39.
  EXPECT_EQ(s.GridWidth, 39);
  EXPECT_EQ(s.GridHeight, 29);
  // The extent is a REAL first, then the step: (0.39f - 0) / 39 and (0.29f - 0) / 29.
  EXPECT_EQ(s.GridStepX, static_cast<float>(static_cast<double>(0.39f) / 39.0));
  // The division is done in double and then rounded to float, as the expected value must equal the
  // stored one to the last bit.
  EXPECT_EQ(s.GridStepY, static_cast<float>(static_cast<double>(0.29f) / 29.0));
  EXPECT_EQ(s.Method, dorov::Method::Quick);
  EXPECT_EQ(s.StartYear, 0.0f);
  EXPECT_EQ(s.EndYear, 1500.0f);
  EXPECT_EQ(s.RedrawPeriod, 10.0f);
  ASSERT_EQ(s.LandscapeCount(), 2);
  EXPECT_EQ(s.Landscapes[0].Name, "Forest");
  EXPECT_EQ(s.Landscapes[0].SampleX, 120);
  EXPECT_EQ(s.Landscapes[0].SampleY, 80);
  EXPECT_EQ(s.Landscapes[1].Name, "Steppe");
  EXPECT_EQ(s.Landscapes[1].SampleX, 300);
  EXPECT_EQ(s.Landscapes[1].SampleY, 200);
  ASSERT_EQ(s.EthnosCount(), 2);
  const dorov::Ethnos& first = s.Ethnoses[0];
  EXPECT_EQ(first.Name, "First");
  // Pixels become cells by whole division: x1 = 50 gives column 50 / 10 = 5. The size comes from
  // the difference of the corners: (150 - 50) / 10 = 10 wide and (120 - 50) / 10 = 7 high.
  EXPECT_EQ(first.StartColumn, 5);
  EXPECT_EQ(first.StartRow, 5);
  EXPECT_EQ(first.StartWidth, 10);
  EXPECT_EQ(first.StartHeight, 7);
  EXPECT_EQ(first.LandscapeMask, 3);
  EXPECT_EQ(first.MaxBirthDelay, 100.0f);
  // Coefficients are counted from 1 like the landscapes. With two landscapes, places 1 and 2 are
  // filled from the file and place 3 stays zero.
  EXPECT_EQ(first.Coefficient[1], 1.0f);
  EXPECT_EQ(first.Coefficient[2], 0.5f);
  EXPECT_EQ(first.Coefficient[3], 0.0f);
  const dorov::Ethnos& second = s.Ethnoses[1];
  EXPECT_EQ(second.Name, "Second");
  EXPECT_EQ(second.StartColumn, 25);
  EXPECT_EQ(second.StartRow, 15);
  EXPECT_EQ(second.StartWidth, 10);
  EXPECT_EQ(second.StartHeight, 10);
  EXPECT_EQ(second.LandscapeMask, 2);
  EXPECT_EQ(second.MaxBirthDelay, 300.0f);
  EXPECT_EQ(second.Coefficient[1], 0.8f);
  EXPECT_EQ(second.Coefficient[2], 1.2f);
  ASSERT_EQ(s.CityCount(), 1);
  EXPECT_EQ(s.Cities[0].Name, "Capital");
  // A city's position is given in cells already, so 12 and 9 are stored undivided, unlike the
  // corners of a start rectangle.
  EXPECT_EQ(s.Cities[0].Column, 12);
  EXPECT_EQ(s.Cities[0].Row, 9);
  // Line numbers, from 1, of the ethnoses' name lines: "First" has index 15 and "Second" index 17.
  EXPECT_EQ(reading.ethnosLines, (std::vector<int>{16, 18}));
}

// Besides choosing the language, this pins the stored interface texts byte for byte, since names
// and texts are kept in code page 866 and not in UTF-8.
TEST(ScenarioReader, RussianFileSelectsTheRussianTexts) {
  Scenario s;
  const ScenarioReading reading = Parse(Join(ToCp866(kRussianSampleUtf8)), s);
  ASSERT_TRUE(reading.problems.empty()) << AllProblems(reading);
  EXPECT_EQ(s.language, Language::Russian);
  EXPECT_EQ(s.Method, dorov::Method::Precise);
  EXPECT_EQ(s.Landscapes[1].Name, Cp866("Степь"));
  EXPECT_EQ(s.Cities[0].Name, Cp866("Столица"));

  // The stored texts are the exact code page 866 forms of both columns.
  const dorov::UiTexts& ru = dorov::TextsFor(Language::Russian);
  const dorov::UiTexts& en = dorov::TextsFor(Language::English);
  // A row holds two pairs, a stored text followed by its expected form in UTF-8. The first rows
  // set the Russian text beside the English one; the later rows just pair up constants that do not
  // depend on the language. Spelling, capitals and dots count as they stand, so a changed text
  // must be changed here too.
  const std::vector<std::vector<std::string>> texts = {
      {ru.LandscapesHeader, "Ландшафты:", en.LandscapesHeader, "Landscapes:"},
      {ru.YearLabel, "Год:", en.YearLabel, "Year:"},
      {ru.EthnosesHeader, "Этносы:", en.EthnosesHeader, "Ethnoses:"},
      {ru.CitiesHeader, "Города:", en.CitiesHeader, "Cities:"},
      {ru.LandscapeMapTitle, "Инициализация карты ландшафтов...", en.LandscapeMapTitle,
       "Lanscape map initialization..."},
      {ru.DynamicsTitle, "Динамика этногенеза...", en.DynamicsTitle, "Ethnogeneses dynamic..."},
      {ru.TensionTitle, "Пассионарное напряжение", en.TensionTitle, "Drive energy tension"},
      {ru.SquareKeyword, "квадрат", en.SquareKeyword, "square"},
      {ru.QuickMethodName, "быстрый метод", en.QuickMethodName, "quick method"},
      {ru.PreciseMethodName, "точный метод", en.PreciseMethodName, "precise method"},
      {ru.PressAnyKey, "Нажмите любую клавишу", en.PressAnyKey, "Press any key."},
      {ru.CommunicationMapTitle, "Инициализация карты коммуникаций...", en.CommunicationMapTitle,
       "Communication map initialization..."},
      {ru.TitleLine1, "Тамберло", en.TitleLine1, "Tamberlo"},
      {ru.TitleLine2, "Квисване", en.TitleLine2, "Quisvane"},
      {ru.CreditLine, "Дорвальт, 2000", en.CreditLine, "Dorvalt, 2000"},
      {std::string(dorov::ExperimentLabel), "Эксперимент:", std::string(dorov::PagingHint),
       "<PgUp><PgDn>"},
      {std::string(dorov::FontMissingMessage), "Не найден файл sserif10.fnt",
       std::string(dorov::CitiesWord), "городов"},
      {std::string(dorov::ExperimentsWord), "экспериментов",
       std::string(dorov::MapMessage(graphon::LoadResult::NotFound)), "Файл карты не найден."},
      {std::string(dorov::MapMessage(graphon::LoadResult::BadFormat)),
       "Файл карты имеет неверный формат.",
       std::string(dorov::MapMessage(graphon::LoadResult::NoMemory)), "Недостаточно памяти."},
      {std::string(dorov::MapMessage(graphon::LoadResult::OffScreen)), "Карта не попала на экран.",
       std::string(dorov::RussianWord), "Русский"},
  };
  for (const std::vector<std::string>& row : texts) {
    // The UTF-8 form is printed on failure, because the code page 866 bytes would be unreadable on
    // most terminals.
    EXPECT_EQ(row[0], Cp866(row[1])) << row[1];
    EXPECT_EQ(row[2], Cp866(row[3])) << row[3];
  }
}

// Files that differ from the code page 866 CR LF form only in ways a user would not
// notice read into the same data model.
TEST(ScenarioReader, OtherFormsOfTheSameFileReadTheSame) {
  Scenario expected;
  ASSERT_TRUE(Parse(Join(ToCp866(kRussianSampleUtf8)), expected).problems.empty());
  const std::string reference = Describe(expected);

  // Blanks are added behind number lines alone. Behind a keyword they would count: "quick method "
  // is refused in the keyword test.
  Lines blanks = ToCp866(kRussianSampleUtf8);
  blanks[2] += " ";   // after the fourth number of line 3
  blanks[4] += "  ";  // after the map size
  blanks[21] += "\t";
  Lines spread = ToCp866(kRussianSampleUtf8);
  // The line ends sit inside one entry, so the file grows by two lines while the indices of the
  // list stay as they were. Numbers are thus read on across line ends until the ethnos has its
  // eight.
  spread[16] = "50 50 150 120\r\n3 100\r\n1.0 0.5";  // an ethnos's numbers over three lines
  const std::string lastLineOpen = Join(ToCp866(kRussianSampleUtf8));

  // The form without a last line end drops the two bytes of the final CR LF. The end-of-file mark
  // is the byte 0x1A that DOS programs put after a text, and it must not be taken for a further
  // city.
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"LF line ends", Join(ToCp866(kRussianSampleUtf8), "\n")},
      {"blanks after numbers", Join(blanks)},
      {"numbers spread over lines", Join(spread)},
      {"no line end after the last line", lastLineOpen.substr(0, lastLineOpen.size() - 2)},
      {"end-of-file mark", Join(ToCp866(kRussianSampleUtf8)) + "\x1A"},
      {"UTF-8", Join(kRussianSampleUtf8)},
      {"UTF-8 with LF and a byte order mark", "\xEF\xBB\xBF" + Join(kRussianSampleUtf8, "\n")},
  };
  for (const auto& [form, bytes] : forms) {
    Scenario s;
    const ScenarioReading reading = Parse(bytes, s);
    // Expectations instead of assertions, so one failing form does not keep the others from being
    // tried.
    EXPECT_TRUE(reading.problems.empty()) << form << "\n" << AllProblems(reading);
    EXPECT_EQ(Describe(s), reference) << form;
  }

  // English is the same word in both encodings: a UTF-8 file is known by what follows.
  Lines english = kEnglishSample;
  // Index 20 is the city's name, the first line with bytes beyond ASCII. Up to there the file
  // reads the same in both encodings, so the choice cannot be made from the language line. The
  // name must still be stored in code page 866.
  english[20] = "Москва";
  Scenario s;
  ASSERT_TRUE(Parse(Join(english), s).problems.empty());
  EXPECT_EQ(s.Cities[0].Name, Cp866("Москва"));
}

// Keyword lines are matched whole, trailing blanks included. The method alone may be written in
// capitals, and then just ASCII ones, while "square" and the list headers must match letter by
// letter. In a Russian file the English words are not recognised.
TEST(ScenarioReader, KeywordLinesAreComparedExactly) {
  struct Case {
    bool russian;
    int line;  // index of the line replaced
    std::string text;
    int method;  // -1: not recognised
  };
  const std::vector<Case> cases = {
      {false, 7, "Quick Method", 0},
      {false, 7, "PRECISE METHOD", 1},
      {false, 7, "quick method ", -1},
      {false, 7, "quick", -1},
      {true, 7, "быстрый метод", 0},
      {true, 7, "Точный метод", -1},  // only ASCII capitals are folded
      {true, 7, "Быстрый метод", -1},
      {true, 7, "quick method", -1},  // the words of the other language
      {false, 5, "Square", -1},
      {false, 5, "square ", -1},
      {true, 5, "square", -1},
      {false, 9, "Landscapes", -1},
      {true, 9, "Landscapes:", -1},
  };
  for (const Case& c : cases) {
    Lines lines = c.russian ? ToCp866(kRussianSampleUtf8) : kEnglishSample;
    lines[static_cast<std::size_t>(c.line)] = Cp866(c.text);
    Scenario s;
    const ScenarioReading reading = Parse(Join(lines), s);
    if (c.method >= 0) {
      EXPECT_TRUE(reading.problems.empty()) << c.text << "\n" << AllProblems(reading);
      EXPECT_EQ(static_cast<int>(s.Method), c.method) << c.text;
    } else {
      // An unknown keyword stops the reading, so exactly one problem is listed and no further ones
      // follow from the lines behind it.
      ASSERT_EQ(reading.problems.size(), 1u) << c.text << "\n" << AllProblems(reading);
      EXPECT_FALSE(reading.complete);
      const std::string& problem = reading.problems[0];
      // Searching backwards from position 0 can match just at the start, so this tests a prefix.
      // For index 7 it is "test.ter:8: ".
      EXPECT_EQ(problem.rfind("test.ter:" + std::to_string(c.line + 1) + ": ", 0), 0u) << problem;
      // The text is looked for in its UTF-8 form although the file held code page 866, so problems
      // must quote the file's words converted to UTF-8.
      EXPECT_NE(problem.find("found \"" + c.text + "\""), std::string::npos) << problem;
    }
  }
}

// An empty landscape list is a problem but does not stop the reading, while an empty city list is
// no problem at all.
TEST(ScenarioReader, ListsAndTheirEnds) {
  // No landscape: the ethnoses carry no coefficients; such a scenario cannot run.
  {
    const Lines lines = {"English",       "a.pcx",       "1 9 0 1",   "b.pcx",
                         "100 100",       "square",      "10 10",     "quick method",
                         "0 10 1",        "Landscapes:", "Ethnoses:", "E",
                         "0 0 20 20 1 5", "Cities:",     "C",         "1 1"};
    Scenario s;
    const ScenarioReading reading = Parse(Join(lines), s);
    EXPECT_EQ(s.LandscapeCount(), 0);
    ASSERT_EQ(s.EthnosCount(), 1);
    EXPECT_EQ(s.Ethnoses[0].MaxBirthDelay, 5.0f);
    // The eleven places must be zero even though nothing was read into them.
    EXPECT_EQ(s.Ethnoses[0].Coefficient, (std::array<float, 11>{}));
    EXPECT_EQ(s.CityCount(), 1);
    EXPECT_TRUE(reading.complete);
    ASSERT_EQ(reading.problems.size(), 1u) << AllProblems(reading);
    EXPECT_NE(reading.problems[0].find("test.ter:11: no landscape"), std::string::npos);
  }
  // The city list ends at an empty line or the end of the file; nothing after it is read.
  const std::string head = Join(Lines(kEnglishSample.begin(), kEnglishSample.begin() + 19));
  // The head ends with the numbers of "Second", so these texts begin at the city header. The fifth
  // would give problems if anything behind the empty line were read, and the last shows that words
  // behind a city's two numbers do no harm.
  const std::vector<std::pair<std::string, int>> cities = {
      {head + "Cities:", 0},
      {head + "Cities:\r\n", 0},
      {head + "Cities:\r\n\r\nCapital\r\n12 9\r\n", 0},
      {head + "Cities:\r\nCapital\r\n12 9", 1},
      {head + "Cities:\r\nCapital\r\n12 9\r\n\r\nnot a city\r\nxx\r\n", 1},
      {head + "Cities:\r\nA\r\n1 2\r\nB\r\n3 4 the rest of the line is ignored\r\n", 2},
  };
  for (const auto& [bytes, count] : cities) {
    Scenario s;
    const ScenarioReading reading = Parse(bytes, s);
    EXPECT_TRUE(reading.problems.empty()) << AllProblems(reading);
    EXPECT_EQ(s.CityCount(), count) << bytes.substr(head.size());
  }
}

// 41 characters is the longest name allowed; 42 is refused in the problem tests. The numbers after
// the names are checked too, as a name cut short or split would shift what is read next.
TEST(ScenarioReader, NameOf41CharactersIsKeptWhole) {
  const std::string name(41, 'N');
  Lines lines = kEnglishSample;
  lines[10] = name;
  lines[20] = name;
  Scenario s;
  const ScenarioReading reading = Parse(Join(lines), s);
  ASSERT_TRUE(reading.problems.empty()) << AllProblems(reading);
  EXPECT_EQ(s.Landscapes[0].Name, name);
  EXPECT_EQ(s.Landscapes[0].SampleX, 120);
  EXPECT_EQ(s.Landscapes[0].SampleY, 80);
  EXPECT_EQ(s.Cities[0].Name, name);
  EXPECT_EQ(s.Cities[0].Row, 9);
}

TEST(ScenarioReader, GridAndStartRectangleInCells) {
  struct Case {
    std::string mapSize, cellSize, rectangle;
    int gridWidth, gridHeight, column, width;
  };
  // Widths 600 and 601 lie on either side of a cell boundary: 599 / 10 = 59, but 600 / 10 = 60.
  // The last row tells two ways of measuring apart. With cells 7 wide, 13 and 14 fall in columns 1
  // and 2, yet the width is (14 - 13) / 7 = 0, so it comes from the pixel difference and not from
  // the difference of the columns.
  const std::vector<Case> cases = {
      {"600 300", "10 10", "95 50 205 120", 59, 29, 9, 11},
      {"601 300", "10 10", "95 50 205 120", 60, 29, 9, 11},
      {"400 300", "7 5", "13 50 14 120", 57, 59, 1, 0},
  };
  for (const Case& c : cases) {
    Lines lines = kEnglishSample;
    lines[4] = c.mapSize;
    lines[6] = c.cellSize;
    lines[16] = c.rectangle + " 3 100 1.0 0.5";
    Scenario s;
    const ScenarioReading reading = Parse(Join(lines), s);
    EXPECT_EQ(s.GridWidth, c.gridWidth) << c.mapSize;
    EXPECT_EQ(s.GridHeight, c.gridHeight) << c.mapSize;
    EXPECT_EQ(s.Ethnoses[0].StartColumn, c.column) << c.rectangle;
    EXPECT_EQ(s.Ethnoses[0].StartWidth, c.width) << c.rectangle;
    // A start rectangle less than one cell wide is a problem, and the row with width 0 is the one
    // case here that has one.
    EXPECT_EQ(reading.problems.empty(), c.width > 0) << AllProblems(reading);
  }
}

struct ProblemCase {
  std::string what;
  std::vector<std::pair<int, std::string>> changes;  // line index, new text ("" erases)
  std::string message;                               // expected part of the one problem
  bool stops;                                        // reading cannot go on
};

// Replaces lines in place. An empty text leaves an empty line and does not remove the entry, so
// the numbers of the lines behind it stay valid in the expected messages.
Lines Changed(const Lines& base, const std::vector<std::pair<int, std::string>>& changes) {
  Lines lines = base;
  for (const auto& [index, text] : changes) lines[static_cast<std::size_t>(index)] = text;
  return lines;
}

TEST(ScenarioReader, EveryProblemNamesFileLineExpectationAndFinding) {
  const std::string longName(42, 'x');
  // A case must raise one problem and no more, so some changes come with a second one that
  // prevents a side effect. Cells 100 wide give (400 - 1) / 100 = 3 columns, and the city at (12,
  // 9) would then lie outside, so it moves to (1, 1). In the last case "Cities:" takes the place
  // of the first ethnos, and the empty line ends the city list before the remaining sample lines.
  // A map 700 wide has 69 columns, which from x = 40 reach to 40 + 690 - 1 = 729, past column 639.
  const std::vector<ProblemCase> cases = {
      {"language",
       {{0, "Deutsch"}},
       "test.ter:1: the first line names the language: expected "
       "\"Русский\" or \"English\", found \"Deutsch\"",
       true},
      {"language, code page 866", {{0, Cp866("Руский")}}, "test.ter:1:", true},
      {"picture name",
       {{1, "a-very-long-name.pcx"}},
       "test.ter:2: the communication picture: a picture file name has at most 16 characters, "
       "found 20 in \"a-very-long-name.pcx\"",
       false},
      {"decimal",
       {{2, "16 4x0 0.0 1.0"}},
       "test.ter:3: the last class colour: expected a whole number from 0 to 65535, found "
       "\"4x0\"",
       false},
      {"decimal range",
       {{4, "70000 300"}},
       "test.ter:5: the map width: expected a whole number "
       "from 0 to 65535, found \"70000\"",
       false},
      {"same class colours",
       {{2, "16 16 0.0 1.0"}},
       "test.ter:3: the last class colour must "
       "differ from the first, both are 16",
       false},
      {"real", {{8, "0 1,500 10"}}, "test.ter:9: the end year: expected a real number", false},
      {"real range",
       {{8, "0 1E39 10"}},
       "test.ter:9: the end year: \"1E39\" is beyond the range",
       false},
      {"redraw period",
       {{8, "0 1500 0.5"}},
       "test.ter:9: the redraw period is at least 1 year, found \"0.5\"",
       false},
      {"cell size",
       {{6, "0 10"}},
       "test.ter:7: a cell is at least 1 x 1 pixel, found 0 x 10",
       false},
      {"small grid",
       {{6, "100 10"}, {21, "1 1"}},
       "test.ter:7: the grid needs at least 5 columns and rows, "
       "found 3 x 29 cells",
       false},
      {"grid off the screen",
       {{4, "700 300"}},
       "test.ter:7: the grid of 69 x 29 cells of 10 x "
       "10 pixels reaches beyond the screen",
       false},
      {"hexadecimal",
       {{16, "50 50 150 120 3G 100 1.0 0.5"}},
       "test.ter:17: ethnos 1 \"First\", landscape mask: expected a hexadecimal number from 0 "
       "to FFFF, found \"3G\"",
       false},
      {"long name",
       {{12, longName}},
       "test.ter:13: landscape 2 \"" + longName.substr(0, 41) +
           "\": a name has at most 41 characters, found 42",
       false},
      {"narrow rectangle",
       {{16, "50 50 55 120 3 100 1.0 0.5"}},
       "test.ter:17: ethnos 1 \"First\": the start rectangle (50, 50) to (55, 120) must be at "
       "least one cell (10 x 10 pixels) wide and high",
       false},
      {"reversed rectangle",
       {{18, "250 150 240 250 2 300 0.8 1.2"}},
       "test.ter:19: ethnos 2 \"Second\": the start rectangle (250, 150) to (240, 250) must be",
       false},
      {"rectangle outside",
       {{18, "250 150 350 350 2 300 0.8 1.2"}},
       "test.ter:19: ethnos 2 \"Second\": the start rectangle (250, 150) to (350, 350) covers "
       "columns 25 to 34 and rows 15 to 34, beyond the grid of 39 x 29 cells",
       false},
      {"city outside",
       {{21, "12 29"}},
       "test.ter:22: city 1 \"Capital\": the cell (12, 29) "
       "lies outside the grid of 39 x 29 cells",
       false},
      {"square",
       {{5, "Square"}},
       "test.ter:6: the line before the cell size: expected "
       "\"square\", found \"Square\"",
       true},
      {"method",
       {{7, "fast method"}},
       "test.ter:8: the method: expected \"quick method\" or "
       "\"precise method\", found \"fast method\"",
       true},
      {"landscapes header",
       {{9, "Landscapes"}},
       "test.ter:10: the landscape list: expected \"Landscapes:\", found \"Landscapes\"",
       true},
      {"no ethnos",
       {{15, "Cities:"}, {16, "Capital"}, {17, "12 9"}, {18, ""}},
       "test.ter:16: no ethnos before \"Cities:\": a scenario needs at least one",
       false},
  };
  for (const ProblemCase& c : cases) {
    Scenario s;
    const ScenarioReading reading = Parse(Join(Changed(kEnglishSample, c.changes)), s);
    // Exactly one problem also means that a wrong value does not set off the checks that depend on
    // it: a map width of 70000 or a cell width of 0 brings no second problem about the grid.
    ASSERT_EQ(reading.problems.size(), 1u) << c.what << "\n" << AllProblems(reading);
    EXPECT_NE(reading.problems[0].find(c.message), std::string::npos) << c.what << "\n"
                                                                      << reading.problems[0];
    // Reading stops at an unknown language, "square", method or list header. A bad number, name or
    // position is noted and the reading goes on to the end.
    EXPECT_EQ(reading.complete, !c.stops) << c.what;
  }
}

TEST(ScenarioReader, EndOfFileInsideAListAndTooManyEntries) {
  const std::string head = Join(Lines(kEnglishSample.begin(), kEnglishSample.begin() + 14));
  std::string many;
  // Eleven entries are one more than the ten allowed. Entries take two lines, so after 10 lines
  // the eleventh landscape starts at 10 + 20 + 1 = 31, the line in its message.
  for (int k = 0; k < 11; ++k) many += "L" + std::to_string(k) + "\r\n1 1 1.0\r\n";
  std::string ethnoses;
  // One entry is 22 bytes long, line ends included. The case with too many cities relies on that
  // when it cuts a single ethnos off the front, so a change to this text needs a change there.
  for (int k = 0; k < 11; ++k) ethnoses += "E\r\n0 0 20 20 1 5 1 1\r\n";
  std::string cities;
  for (int k = 0; k < 151; ++k) cities += "C\r\n1 1\r\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {head,
       "test.ter:15: the landscape list has no end: expected \"Ethnoses:\", found the end "
       "of the file"},
      {head + "Ethnoses:\r\nFirst\r\n50 50 150 120 3 100 1.0 0.5\r\n",
       "test.ter:18: the ethnos list has no end: expected \"Cities:\", found the end of the file"},
      {head + "Ethnoses:\r\nFirst\r\n50 50 150",
       "test.ter:17: ethnos 1 \"First\", y2: expected a number, found the end of the file"},
      {Join(Lines(kEnglishSample.begin(), kEnglishSample.begin() + 10)) + many +
           "Ethnoses:\r\nE\r\n0 0 20 20 1 5 1 1 1 1 1 1 1 1 1 1 1\r\nCities:\r\n",
       "test.ter:31: at most 10 landscapes, found 11"},
      {head + "Ethnoses:\r\n" + ethnoses + "Cities:\r\n",
       "test.ter:36: at most 10 ethnoses, found 11"},
      {head + "Ethnoses:\r\n" + ethnoses.substr(0, 22) + "Cities:\r\n" + cities,
       "test.ter:319: at most 150 cities, found 151"},
  };
  for (const auto& [bytes, message] : cases) {
    Scenario s;
    const ScenarioReading reading = Parse(bytes, s);
    // The limit is reported once, at the first entry beyond it, and the entries themselves raise
    // nothing else.
    ASSERT_EQ(reading.problems.size(), 1u) << message << "\n" << AllProblems(reading);
    EXPECT_EQ(reading.problems[0], message);
  }
}

TEST(ScenarioReader, ProblemsAreAllListed) {
  const Lines lines = Changed(kEnglishSample, {{2, "16 40 0.0 x"}, {8, "0 1500 0"}, {21, "99 9"}});
  Scenario s;
  const ScenarioReading reading = Parse(Join(lines), s);
  ASSERT_EQ(reading.problems.size(), 3u) << AllProblems(reading);
  EXPECT_NE(reading.problems[0].find("test.ter:3: the value of the last"), std::string::npos);
  EXPECT_NE(reading.problems[1].find("test.ter:9: the redraw period"), std::string::npos);
  EXPECT_NE(reading.problems[2].find("test.ter:22: city 1"), std::string::npos);
  EXPECT_TRUE(reading.complete);
}

TEST(ScenarioReader, FileBeginningInUtf8MustStayUtf8) {
  // The Russian first line settles the encoding as UTF-8. The city's bytes break it at once, since
  // 0xD1 opens a two-byte sequence and 0xE2 cannot continue one. The reader must name the line and
  // not fall back to code page 866 halfway.
  Lines lines = kRussianSampleUtf8;
  lines[20] = "\xD1\xE2\xEE\xEB\xE8\xF6\xE0";  // "Столица" in another code page
  Scenario s;
  const ScenarioReading reading = Parse(Join(lines), s);
  ASSERT_EQ(reading.problems.size(), 1u) << AllProblems(reading);
  EXPECT_EQ(reading.problems[0],
            "test.ter:21: the file begins in UTF-8, but this line is not UTF-8");
}

// ---- Values given on the command line ----------------------------------------------------

std::vector<dorov::ScenarioOverride> Overrides(const std::vector<std::string>& texts) {
  std::vector<dorov::ScenarioOverride> overrides;
  for (const std::string& text : texts) {
    const base::Result<dorov::ScenarioOverride> parsed = dorov::ParseOverride(text);
    // The problem is asked for just when the expectation fails, as the streamed part is not
    // evaluated otherwise.
    EXPECT_TRUE(parsed) << parsed.problem().message;
    // A text that does not parse leaves an empty override in its place, so the list keeps its
    // length and order and the failure above is the one to look at.
    overrides.push_back(parsed ? *parsed : dorov::ScenarioOverride{});
  }
  return overrides;
}

struct SameAsFileCase {
  std::vector<std::string> overrides;
  std::vector<std::pair<int, std::string>> fileChanges;  // the same values written in the file
};

TEST(ScenarioOverrides, AnOverrideReadsAsTheSameValueWrittenInTheFile) {
  // Entries are addressed by number from 1 or by name, and the file changes beside them use line
  // indices from 0: "landscape.1.name" is index 10. The cell width shows that overrides act before
  // anything is derived. With 20, the first rectangle starts in column 50 / 20 = 2 and is 100 / 20
  // = 5 wide, just as if the file had said so.
  const std::vector<SameAsFileCase> cases = {
      {{"years.end=1200"}, {{8, "0 1200 10"}}},
      {{"years.start=-50", "redraw=25"}, {{8, "-50 1500 25"}}},
      {{"method=precise"}, {{7, "Precise Method"}}},
      // The start rectangles in cells follow the new cell size.
      {{"cell.width=20"}, {{6, "20 10"}}},
      {{"map.width=380", "map.height=280"}, {{4, "380 280"}}},
      {{"classes.first_colour=20", "classes.last_value=2.5"}, {{2, "20 40 0.0 2.5"}}},
      {{"pictures.communication=other.pcx", "pictures.landscape=land.pcx"},
       {{1, "other.pcx"}, {3, "land.pcx"}}},
      {{"landscape.Steppe.sample_x=10", "landscape.1.name=Woods"},
       {{10, "Woods"}, {13, "10 200 1.0"}}},
      {{"ethnos.Second.coefficient.1=0.25", "ethnos.1.mask=1", "ethnos.1.birth_delay=7.5"},
       {{16, "50 50 150 120 1 7.5 1.0 0.5"}, {18, "250 150 350 250 2 300 0.25 1.2"}}},
      {{"ethnos.2.x1=240", "ethnos.2.y2=280", "ethnos.First.name=Erste"},
       {{15, "Erste"}, {18, "240 150 350 280 2 300 0.8 1.2"}}},
      {{"city.Capital.column=3", "city.1.row=4", "city.1.name=Port"}, {{20, "Port"}, {21, "3 4"}}},
  };
  for (const SameAsFileCase& c : cases) {
    // Names the case by its first override in any failure below.
    SCOPED_TRACE(c.overrides.front());
    Scenario edited, overridden;
    const ScenarioReading file = Parse(Join(Changed(kEnglishSample, c.fileChanges)), edited);
    ASSERT_TRUE(file.problems.empty()) << AllProblems(file);
    const ScenarioReading reading =
        ParseScenario(Join(kEnglishSample), "test.ter", overridden, Overrides(c.overrides));
    ASSERT_TRUE(reading.problems.empty()) << AllProblems(reading);
    EXPECT_EQ(Describe(overridden), Describe(edited));
    // Counted on its own because Describe leaves the override records out.
    EXPECT_EQ(overridden.Overrides.size(), c.overrides.size());
  }
  // Names given in UTF-8 match and replace the code page 866 names of a Russian file.
  Scenario edited, overridden;
  Lines russian = ToCp866(kRussianSampleUtf8);
  Parse(Join(Changed(russian, {{20, Cp866("Порт")}, {7, Cp866("быстрый метод")}})), edited);
  // The override says "quick" where the file needs its own language's full phrase, so the edited
  // file holds the Russian words. The city is found by its old name and then gets the new one.
  const ScenarioReading reading = ParseScenario(
      Join(russian), "test.ter", overridden, Overrides({"city.Столица.name=Порт", "method=quick"}));
  ASSERT_TRUE(reading.problems.empty()) << AllProblems(reading);
  EXPECT_EQ(Describe(overridden), Describe(edited));
}

TEST(ScenarioOverrides, TheScenarioRecordsWhatWasSetAndWhatTheFileHeld) {
  Scenario s;
  // The overrides are given as ethnos, years, city, while the file holds the years first. The
  // records must follow the file.
  const ScenarioReading reading =
      ParseScenario(Join(kEnglishSample), "test.ter", s,
                    Overrides({"ethnos.1.drift_y=-0.05", "years.end=1200", "city.1.name=Hafen"}));
  ASSERT_TRUE(reading.problems.empty()) << AllProblems(reading);
  // In reading order, not in command-line order.
  ASSERT_EQ(s.Overrides.size(), 3u);
  EXPECT_EQ(s.Overrides[0].name, "years.end");
  EXPECT_EQ(s.Overrides[0].value, "1200");
  // The file's value is kept as the text written there, not as the number read from it.
  EXPECT_EQ(s.Overrides[0].fileValue, "1500");
  EXPECT_EQ(s.Overrides[1].name, "ethnos.1.drift_y");
  EXPECT_EQ(s.Overrides[1].fileValue, "");  // the file holds no drift
  EXPECT_EQ(s.Overrides[2].fileValue, "Capital");
  // The two drifts are set independently. What no override names stays without a value, which
  // differs from a drift of zero.
  EXPECT_EQ(s.Ethnoses[0].FixedDriftY, -0.05f);
  EXPECT_FALSE(s.Ethnoses[0].FixedDriftX.has_value());
  EXPECT_FALSE(s.Ethnoses[1].FixedDriftY.has_value());
}

struct OverrideProblemCase {
  std::vector<std::string> overrides;
  std::string problem;
};

TEST(ScenarioOverrides, EveryProblemNamesTheOverrideInsteadOfALine) {
  const std::string longName(42, 'x');
  // The problem is compared whole, so it must begin with the override as it was typed. The blame
  // falls on the override even when the check also uses values of the file: a cell height of 0 is
  // reported as 10 x 0, with the file's 10. For x2 = 500 the width is (500 - 50) / 10 = 45 cells,
  // so columns 5 to 5 + 45 - 1 = 49. When one value is set twice, the later override is named and
  // the earlier one quoted.
  const std::vector<OverrideProblemCase> cases = {
      {{"years.end=abc"},
       "--set years.end=abc: the end year: expected a real number (such as 12, -0.5 or 1.5E3), "
       "found \"abc\""},
      {{"redraw=0.5"}, "--set redraw=0.5: the redraw period is at least 1 year, found \"0.5\""},
      {{"map.width=70000"},
       "--set map.width=70000: the map width: expected a whole number from 0 to 65535, found "
       "\"70000\""},
      {{"map.width=700"},
       "--set map.width=700: the grid of 69 x 29 cells of 10 x 10 pixels reaches beyond the "
       "screen: with the map at (40, 25) its cells must end by column 639 and row 479"},
      {{"cell.height=0"}, "--set cell.height=0: a cell is at least 1 x 1 pixel, found 10 x 0"},
      {{"classes.last_colour=16"},
       "--set classes.last_colour=16: the last class colour must differ from the first, both "
       "are 16"},
      {{"classes.first_value=1,5"},
       "--set classes.first_value=1,5: the value of the first class colour: expected a real "
       "number (such as 12, -0.5 or 1.5E3), found \"1,5\""},
      {{"method=fast"},
       "--set method=fast: the method: expected \"quick\" or \"precise\", found "
       "\"fast\""},
      {{"pictures.landscape=a-much-too-long-name.pcx"},
       "--set pictures.landscape=a-much-too-long-name.pcx: the landscape picture: a picture file "
       "name has at most 16 characters, found 24 in \"a-much-too-long-name.pcx\""},
      {{"landscape.2.sample_y=-1"},
       "--set landscape.2.sample_y=-1: landscape 2 \"Steppe\", sample y: expected a whole number "
       "from 0 to 65535, found \"-1\""},
      {{"ethnos.Second.x2=200"},
       "--set ethnos.Second.x2=200: ethnos 2 \"Second\": the start rectangle (250, 150) to (200, "
       "250) must be at least one cell (10 x 10 pixels) wide and high"},
      {{"ethnos.1.x2=500"},
       "--set ethnos.1.x2=500: ethnos 1 \"First\": the start rectangle (50, 50) to (500, 120) "
       "covers columns 5 to 49 and rows 5 to 11, beyond the grid of 39 x 29 cells"},
      {{"ethnos.1.mask=G"},
       "--set ethnos.1.mask=G: ethnos 1 \"First\", landscape mask: expected a hexadecimal number "
       "from 0 to FFFF, found \"G\""},
      {{"ethnos.1.birth_delay=1e99"},
       "--set ethnos.1.birth_delay=1e99: ethnos 1 \"First\", largest birth delay: \"1e99\" is "
       "beyond the range of a single-precision real"},
      {{"ethnos.2.coefficient.2=high"},
       "--set ethnos.2.coefficient.2=high: ethnos 2 \"Second\", coefficient of landscape 2: "
       "expected a real number (such as 12, -0.5 or 1.5E3), found \"high\""},
      {{"ethnos.1.drift_x=east"},
       "--set ethnos.1.drift_x=east: ethnos 1 \"First\", drift x: expected a real number (such "
       "as 12, -0.5 or 1.5E3), found \"east\""},
      {{"ethnos.3.x1=5"},
       "--set ethnos.3.x1=5: the scenario has no ethnos 3: it has 2 (numbered "
       "from 1)"},
      {{"ethnos.0.x1=5"},
       "--set ethnos.0.x1=5: the scenario has no ethnos 0: it has 2 (numbered "
       "from 1)"},
      {{"ethnos.Third.name=Dritte"},
       "--set ethnos.Third.name=Dritte: the scenario has no ethnos named \"Third\""},
      {{"ethnos.1.coefficient.3=0.5"},
       "--set ethnos.1.coefficient.3=0.5: there is no coefficient of landscape 3: the scenario "
       "has 2 landscapes"},
      {{"landscape.3.sample_x=1"},
       "--set landscape.3.sample_x=1: the scenario has no landscape 3: it has 2 (numbered from "
       "1)"},
      {{"city.Port.row=1"}, "--set city.Port.row=1: the scenario has no city named \"Port\""},
      {{"city.1.column=50"},
       "--set city.1.column=50: city 1 \"Capital\": the cell (50, 9) lies outside the grid of 39 "
       "x 29 cells"},
      {{"city.Capital.name=" + longName},
       "--set city.Capital.name=" + longName +
           ": city 1 \"Capital\": a name has at most 41 "
           "characters, found 42 in \"" +
           longName + "\""},
      // One value set twice, by number and by name.
      {{"ethnos.1.x1=60", "ethnos.First.x1=70"},
       "--set ethnos.First.x1=70: sets the same value as --set ethnos.1.x1=60"},
  };
  for (const OverrideProblemCase& c : cases) {
    Scenario s;
    const ScenarioReading reading =
        ParseScenario(Join(kEnglishSample), "test.ter", s, Overrides(c.overrides));
    ASSERT_EQ(reading.problems.size(), 1u) << c.problem << "\n" << AllProblems(reading);
    EXPECT_EQ(reading.problems[0], c.problem);
    // A bad override never stops the reading here, not even a wrong method, which does stop it
    // when it stands in the file.
    EXPECT_TRUE(reading.complete);
  }

  // Only ethnoses 1 to 3 drift.
  Lines four = kEnglishSample;
  // Index 19 is "Cities:", so the two new ethnoses go in as the third and fourth, behind "Second".
  four.insert(four.begin() + 19,
              {"Third", "50 50 150 120 3 100 1.0 0.5", "Fourth", "50 50 150 120 3 100 1.0 0.5"});
  Scenario s;
  const ScenarioReading reading = ParseScenario(
      Join(four), "test.ter", s, Overrides({"ethnos.Third.drift_x=0.1", "ethnos.4.drift_y=0.1"}));
  ASSERT_EQ(reading.problems.size(), 1u) << AllProblems(reading);
  EXPECT_EQ(reading.problems[0],
            "--set ethnos.4.drift_y=0.1: ethnos 4 \"Fourth\": only ethnoses 1 to 3 drift, so only "
            "they take a fixed drift");
  // The third ethnos keeps its drift although the override for the fourth was refused.
  EXPECT_EQ(s.Ethnoses[2].FixedDriftX, 0.1f);
}

TEST(ScenarioOverrides, AFileThatStopsEarlyDoesNotBlameTheOverridesItNeverReached) {
  Scenario s;
  const ScenarioReading reading = ParseScenario(Join(Changed(kEnglishSample, {{5, "Square"}})),
                                                "test.ter", s, Overrides({"city.1.row=2"}));
  ASSERT_EQ(reading.problems.size(), 1u) << AllProblems(reading);
  EXPECT_EQ(reading.problems[0].rfind("test.ter:6:", 0), 0u) << reading.problems[0];
}

}  // namespace
