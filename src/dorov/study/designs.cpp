// designs: the samplers of the unit cube and the reader of a file of points.
#include "dorov/study/designs.h"

#include <algorithm>
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/sobol.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <boost/random/uniform_real_distribution.hpp>
#include <charconv>
#include <cmath>
#include <exception>
#include <map>
#include <numeric>
#include <string_view>

namespace dorov {

namespace {

using Points = std::vector<DesignPoint>;
using Engine = boost::random::mt19937_64;

base::Problem DesignProblem(const std::string& reason) {
  return base::Problem{"design: " + reason, base::RunFailure};
}

// k parameters and the count of points, checked for a size the store can hold.
base::Status CheckSize(const DesignInputs& inputs, std::int64_t perRow) {
  if (inputs.parameters.empty()) return DesignProblem("the study has no parameters");
  if (inputs.points < 1) return DesignProblem("points must be at least 1");
  // Dividing the limit instead of multiplying the points keeps a huge count from overflowing. With
  // 3 parameters a Sobol design has 5 points per row, so up to 10,000,000 / 5 = 2,000,000 rows
  // pass.
  if (inputs.points > MaxDesignPoints / perRow)
    return DesignProblem("more than " + std::to_string(MaxDesignPoints) + " points");
  return {};
}

// A role with its number ("AB2", "M3"), built without the temporary string GCC misreads.
std::string Role(const char* prefix, std::int64_t number) {
  std::string role(prefix);
  role += std::to_string(number);
  return role;
}

// A uniform permutation of 0..n-1.
std::vector<std::int64_t> Permutation(std::int64_t n, Engine& engine) {
  std::vector<std::int64_t> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), std::int64_t{0});
  // Position i swaps with a pick from 0..i, i included, so that an element may also stay where it
  // is; leaving i out would make some orders impossible.
  for (std::int64_t i = n - 1; i > 0; --i) {
    boost::random::uniform_int_distribution<std::int64_t> pick(0, i);
    std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(pick(engine))]);
  }
  return order;
}

base::Result<Points> MakeGrid(const DesignInputs& inputs) {
  const std::size_t k = inputs.parameters.size();
  if (k == 0) return DesignProblem("the study has no parameters");
  if (inputs.gridLevels.size() != k)
    return DesignProblem("a grid needs the number of levels of every parameter");
  std::int64_t total = 1;
  for (std::size_t j = 0; j < k; ++j) {
    const int n = inputs.gridLevels[j];
    if (n < 1) return DesignProblem(inputs.parameters[j] + " has no levels");
    // Tested before the multiplication, so total stays within the limit and cannot overflow.
    if (total > MaxDesignPoints / n)
      return DesignProblem("more than " + std::to_string(MaxDesignPoints) + " points");
    total *= n;
  }
  Points points;
  points.reserve(static_cast<std::size_t>(total));
  std::vector<int> level(k, 0);
  for (std::int64_t index = 0; index < total; ++index) {
    DesignPoint point{{}, {}, "point", index};
    for (std::size_t j = 0; j < k; ++j) {
      const int n = inputs.gridLevels[j];
      // A single level has no spacing, and n - 1 would divide by zero, so it sits at 0. With 5
      // levels, level 2 gives 2 / 4 = 0.5.
      point.unit.push_back(n == 1 ? 0.0 : static_cast<double>(level[j]) / (n - 1));
    }
    points.push_back(std::move(point));
    // The last parameter varies fastest.
    for (std::size_t j = k; j-- > 0;) {
      // Counts like an odometer: a level that reaches its limit returns to 0 and carries to the
      // parameter before it. Levels {2, 3} run (0,0), (0,1), (0,2), (1,0), (1,1), (1,2). After the
      // last point everything wraps to 0, and the count in total ends the loop.
      if (++level[j] < inputs.gridLevels[j]) break;
      level[j] = 0;
    }
  }
  return points;
}

base::Result<Points> MakeLhs(const DesignInputs& inputs) {
  if (base::Status size = CheckSize(inputs, 1); !size) return size.problem();
  const std::size_t k = inputs.parameters.size();
  const std::int64_t n = inputs.points;
  Engine engine(inputs.seed);
  boost::random::uniform_real_distribution<double> within(0.0, 1.0);
  Points points(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) points[static_cast<std::size_t>(i)] = {{}, {}, "point", i};
  // One point in each of the n strata of every coordinate, the strata matched at random.
  for (std::size_t j = 0; j < k; ++j) {
    // One engine serves the permutation and then the n offsets of each coordinate in turn.
    // Reordering these draws would change the points that a given seed yields.
    const std::vector<std::int64_t> stratum = Permutation(n, engine);
    for (std::int64_t i = 0; i < n; ++i) {
      // The stratum chooses a slice of width 1 / n and the draw a place inside it: with n = 4,
      // stratum 2 and a draw of 0.5 give 2.5 / 4 = 0.625.
      const double u =
          (static_cast<double>(stratum[static_cast<std::size_t>(i)]) + within(engine)) /
          static_cast<double>(n);
      // In the last stratum the sum can round up to n, which would give 1; the minimum holds the
      // coordinate at the largest double below 1.
      points[static_cast<std::size_t>(i)].unit.push_back(std::min(u, std::nextafter(1.0, 0.0)));
    }
  }
  return points;
}

// A Sobol coordinate as a double in [0, 1): its top 53 bits, exactly.
double SobolUnit(std::uint64_t value) {
  // Dropping 11 bits leaves an integer that a double holds without rounding; converting all 64
  // bits could round the largest values up to 1. A value of 2^63 becomes 2^52 * 2^-53 = 0.5.
  return static_cast<double>(value >> 11) * 0x1p-53;
}

base::Result<Points> MakeSobol(const DesignInputs& inputs) {
  const std::int64_t k = static_cast<std::int64_t>(inputs.parameters.size());
  // Each base row yields A, B and one mixed point per parameter, k + 2 in all. The check also
  // refuses k = 0 before a sequence of no dimensions is asked for.
  if (base::Status size = CheckSize(inputs, k + 2); !size) return size.problem();
  // Boost's sequence starts after the origin; its first N rows in 2k dimensions give the two
  // independent base samples A (first k coordinates) and B (last k).
  std::vector<std::uint64_t> row(static_cast<std::size_t>(2 * k));
  // Boost reports a dimension it has no table for, or a sequence that has run out, by throwing;
  // the catch turns that into the Problem that callers expect.
  try {
    boost::random::sobol sequence(static_cast<std::size_t>(2 * k));
    Points points;
    points.reserve(static_cast<std::size_t>(inputs.points * (k + 2)));
    for (std::int64_t n = 0; n < inputs.points; ++n) {
      // One call fills all 2k coordinates, so A and B of row n are the two halves of the same
      // Sobol vector.
      sequence.generate(row.begin(), row.end());
      DesignPoint a{{}, {}, "A", n}, b{{}, {}, "B", n};
      for (std::int64_t j = 0; j < k; ++j) {
        a.unit.push_back(SobolUnit(row[static_cast<std::size_t>(j)]));
        b.unit.push_back(SobolUnit(row[static_cast<std::size_t>(k + j)]));
      }
      // Copied rather than moved, because the loop below still reads the coordinates of both.
      points.push_back(a);
      points.push_back(b);
      // AB_i: A with its i-th coordinate taken from B.
      for (std::int64_t i = 0; i < k; ++i) {
        // For k = 2, A = (a1, a2) and B = (b1, b2) give AB1 = (b1, a2) and AB2 = (a1, b2). Each
        // differs from A in one coordinate, and the shared base n ties the row together.
        DesignPoint mixed{a.unit, {}, Role("AB", i + 1), n};
        mixed.unit[static_cast<std::size_t>(i)] = b.unit[static_cast<std::size_t>(i)];
        points.push_back(std::move(mixed));
      }
    }
    return points;
  } catch (const std::exception& error) {
    return DesignProblem(std::string("the Sobol sequence: ") + error.what());
  }
}

base::Result<Points> MakeMorris(const DesignInputs& inputs) {
  const std::int64_t k = static_cast<std::int64_t>(inputs.parameters.size());
  // A trajectory is its start and one move per parameter, k + 1 points.
  if (base::Status size = CheckSize(inputs, k + 1); !size) return size.problem();
  const int p = inputs.levels;
  // An even p makes the step a whole number of levels, and p of at least 2 keeps the division by p
  // - 1 below from dividing by zero.
  if (p < 2 || p % 2 != 0 || p > 1000)
    return DesignProblem("morris levels must be an even number from 2 to 1000, not " +
                         std::to_string(p));
  // A step of delta = p / (2 (p - 1)) is p / 2 levels: from every level exactly one of the
  // steps up or down stays on the grid, so the direction follows from the start.
  const int half = p / 2;
  Engine engine(inputs.seed);
  boost::random::uniform_int_distribution<int> startLevel(0, p - 1);
  Points points;
  points.reserve(static_cast<std::size_t>(inputs.points * (k + 1)));
  for (std::int64_t r = 0; r < inputs.points; ++r) {
    std::vector<int> level(static_cast<std::size_t>(k));
    for (int& l : level) l = startLevel(engine);
    const std::vector<std::int64_t> order = Permutation(k, engine);
    // Captures the levels by reference, so each call gives the position after the moves made so
    // far.
    auto unitOf = [&] {
      std::vector<double> unit;
      for (int l : level) unit.push_back(static_cast<double>(l) / (p - 1));
      return unit;
    };
    points.push_back({unitOf(), {}, "M0", r});
    for (std::int64_t t = 0; t < k; ++t) {
      int& l = level[static_cast<std::size_t>(order[static_cast<std::size_t>(t)])];
      // With p = 4 the levels 0, 1, 2, 3 go to 2, 3, 0, 1, a move of 2 / 3 in the unit cube, up or
      // down. As order is a permutation, each coordinate moves exactly once per trajectory.
      l = l < half ? l + half : l - half;
      points.push_back({unitOf(), {}, Role("M", t + 1), r});
    }
  }
  return points;
}

// --- the file of points ---

std::string_view Trim(std::string_view text) {
  // The carriage return is included so that lines ending in CR LF read the same as those ending in
  // LF.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The comma-separated fields of a line, trimmed, a pair of double quotes around one removed.
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  for (;;) {
    // With no comma left, substr takes the whole rest and the loop ends after this field. A
    // trailing comma therefore adds an empty field: "1,2," has three.
    const std::size_t comma = line.find(',');
    std::string_view field = Trim(line.substr(0, comma));
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
      field = field.substr(1, field.size() - 2);
    fields.emplace_back(field);
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  return fields;
}

// from_chars ignores the locale but takes no leading plus, so that is skipped first. The whole
// text must be used up, which refuses "1.5x" and an empty field; "inf" and "nan" do parse and are
// refused by isfinite.
bool ParseReal(const std::string& text, double& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  const auto [stop, error] = std::from_chars(begin, end, value);
  return error == std::errc() && stop == end && std::isfinite(value);
}

base::Result<Points> ReadCsv(const DesignInputs& inputs) {
  const std::size_t k = inputs.parameters.size();
  if (k == 0) return DesignProblem("the study has no parameters");
  const auto problem = [&](std::size_t line, const std::string& reason) {
    return base::Problem{inputs.csvName + ":" + std::to_string(line) + ": " + reason,
                         base::RunFailure};
  };
  std::string_view text = inputs.csvText;
  // Skips a UTF-8 byte order mark, which would otherwise become part of the first column's name.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  std::vector<std::size_t> columnOf(k);  // per parameter, its column
  std::size_t columns = 0;
  bool haveHeader = false;
  Points points;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // Counted before blank lines are skipped, so that messages give the line's place in the file.
    ++lineNumber;
    if (Trim(line).empty()) continue;
    const std::vector<std::string> fields = Fields(line);
    if (!haveHeader) {
      std::map<std::string, std::size_t> column;
      for (std::size_t c = 0; c < fields.size(); ++c) {
        if (!column.emplace(fields[c], c).second)
          return problem(lineNumber, "column \"" + fields[c] + "\" appears twice");
      }
      // Together with the duplicate check above and the search below, this makes the header
      // exactly the study's parameters, in whatever order the file has them.
      for (const auto& [name, c] : column) {
        if (std::find(inputs.parameters.begin(), inputs.parameters.end(), name) ==
            inputs.parameters.end())
          return problem(lineNumber, "column \"" + name + "\" is no parameter of the study");
      }
      for (std::size_t j = 0; j < k; ++j) {
        const auto found = column.find(inputs.parameters[j]);
        if (found == column.end())
          return problem(lineNumber, "no column for parameter \"" + inputs.parameters[j] + "\"");
        // For parameters x, y and the header "y,x" this gives {1, 0}, so values come out in the
        // study's order.
        columnOf[j] = found->second;
      }
      columns = fields.size();
      haveHeader = true;
      continue;
    }
    // An equal count is also what keeps the lookup through columnOf inside the fields.
    if (fields.size() != columns)
      return problem(lineNumber, std::to_string(fields.size()) + " values where the header has " +
                                     std::to_string(columns));
    if (static_cast<std::int64_t>(points.size()) >= MaxDesignPoints)
      return problem(lineNumber, "more than " + std::to_string(MaxDesignPoints) + " points");
    DesignPoint point{{}, {}, "point", static_cast<std::int64_t>(points.size())};
    for (std::size_t j = 0; j < k; ++j) {
      double value = 0;
      const std::string& field = fields[columnOf[j]];
      if (!ParseReal(field, value))
        return problem(lineNumber, "\"" + field + "\" is no number (" + inputs.parameters[j] + ")");
      point.values.push_back(value);
    }
    points.push_back(std::move(point));
  }
  if (!haveHeader) return problem(lineNumber, "no header line");
  if (points.empty()) return problem(lineNumber, "no points");
  return points;
}

}  // namespace

const char* DesignKindName(DesignKind kind) {
  switch (kind) {
    case DesignKind::Grid:
      return "grid";
    case DesignKind::Lhs:
      return "lhs";
    case DesignKind::Sobol:
      return "sobol";
    case DesignKind::Morris:
      return "morris";
    case DesignKind::Csv:
      return "csv";
  }
  // Reached by a value outside the enumerators.
  return "?";
}

// Needs at least 2 levels, as 1 would divide by zero. Four levels give 4 / 6, the length of each
// move in MakeMorris.
double MorrisDelta(int levels) {
  return static_cast<double>(levels) / (2.0 * (levels - 1));
}

// Each maker checks the inputs it uses itself, so fields that matter to another kind may stay
// unset. Csv points come back with values and an empty unit, the other kinds the other way round.
base::Result<std::vector<DesignPoint>> MakeDesign(const DesignInputs& inputs) {
  switch (inputs.kind) {
    case DesignKind::Grid:
      return MakeGrid(inputs);
    case DesignKind::Lhs:
      return MakeLhs(inputs);
    case DesignKind::Sobol:
      return MakeSobol(inputs);
    case DesignKind::Morris:
      return MakeMorris(inputs);
    case DesignKind::Csv:
      return ReadCsv(inputs);
  }
  return DesignProblem("unknown design");
}

}  // namespace dorov
