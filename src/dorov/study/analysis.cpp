// analysis: the store read through plain SQL, every output's indices by the design's kind, and
// the sensitivity table written back.
#include "dorov/study/analysis.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "dorov/study/odds.h"
#include "dorov/study/sensitivity.h"

namespace dorov {

namespace {

// Marks a number that is not known. It is written as NULL in the store, "-" in text, an empty CSV
// field and null in JSON.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// --- SQLite, closed whatever happens ---

struct Database {
  sqlite3* handle = nullptr;
  std::string name;
  // Closing a null handle does nothing. SQLite refuses to close a connection with unfinalized
  // statements, so every Statement must be gone before its Database.
  ~Database() { sqlite3_close(handle); }
  // The message belongs to the latest call on this connection, so take it before running anything
  // else there.
  base::Problem Problem() const {
    return base::Problem{name + ": " + sqlite3_errmsg(handle), base::RunFailure};
  }
};

// Owns one prepared statement, so the early returns of the functions below can't leave it open.
struct Statement {
  sqlite3_stmt* handle = nullptr;
  ~Statement() { sqlite3_finalize(handle); }
};

base::Status Prepare(const Database& db, const std::string& sql, Statement& statement) {
  // Expects a fresh Statement: the handle is overwritten, and an earlier one would be leaked. The
  // -1 makes SQLite read the text up to its terminating zero.
  if (sqlite3_prepare_v2(db.handle, sql.c_str(), -1, &statement.handle, nullptr) != SQLITE_OK)
    return db.Problem();
  return {};
}

base::Status Execute(const Database& db, const char* sql) {
  if (sqlite3_exec(db.handle, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return db.Problem();
  return {};
}

// Every row of a query, each handed to `row`; a step that fails is the database's problem.
template <typename Row>
base::Status ForEachRow(const Database& db, const std::string& sql, Row row) {
  Statement statement;
  if (base::Status prepared = Prepare(db, sql, statement); !prepared) return prepared;
  for (;;) {
    const int step = sqlite3_step(statement.handle);
    if (step == SQLITE_DONE) return {};
    if (step != SQLITE_ROW) return db.Problem();
    // The callback may read columns only during this call, since the next step makes their text
    // pointers invalid. It returns nothing, so a callback that finds bad data has to note it in a
    // captured variable.
    row(statement.handle);
  }
}

std::string Text(sqlite3_stmt* row, int column) {
  const unsigned char* text = sqlite3_column_text(row, column);
  // NULL and an empty text both come out as "".
  return text ? reinterpret_cast<const char*>(text) : "";
}

double Real(sqlite3_stmt* row, int column) {
  // SQLite would convert NULL to 0.0, which could pass for a real value, so the type is checked
  // first.
  return sqlite3_column_type(row, column) == SQLITE_NULL ? NaN : sqlite3_column_double(row, column);
}

// Parameter names serve as column names in SQL and may hold spaces or quotes. A quote inside is
// doubled: a"b becomes "a""b".
std::string QuotedIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// --- what the store holds ---

struct Parameter {
  std::string name, kind, scale;
  double low = NaN, high = NaN;
  // When not empty, the parameter takes these listed values, and UnitOf goes by them instead of
  // low and high.
  std::vector<double> levels;
};

// id is the store's number for the point; elsewhere a point is meant by its position in
// Study::points. base and role together place it in the design, as in role "AB2" of base row 7.
struct Point {
  std::int64_t id = 0, base = 0;
  std::string role;
  std::vector<double> values;  // per parameter
  double experiments = 0;
};

// Running sums of one output at one point.
struct Sums {
  double count = 0, sum = 0, squares = 0;
  // A point without experiments has the mean NaN, not 0, so it can be told from a true zero.
  double Mean() const { return count > 0 ? sum / count : NaN; }
};

struct Output {
  std::string name;
  bool isShare = false;
  std::vector<Sums> atPoint;  // per point position
};

// Filled in the order of its fields: points need the parameters' names, and outputs need the
// points.
struct Study {
  std::vector<Parameter> parameters;
  std::vector<Point> points;
  std::vector<Output> outputs;
  std::uint64_t seed = 1;
};

base::Status ReadParameters(const Database& db, Study& study) {
  // Carries the name of a parameter with bad levels out of the callback; with several, the last is
  // reported.
  std::string bad;
  base::Status read = ForEachRow(
      db, "SELECT name, kind, low, high, scale, levels FROM parameters ORDER BY parameter",
      [&](sqlite3_stmt* row) {
        // The fields of Parameter stand in another order than the query's columns: scale is column
        // 4 but comes third.
        Parameter parameter{Text(row, 0), Text(row, 1), Text(row, 4),
                            Real(row, 2), Real(row, 3), {}};
        const std::string levels = Text(row, 5);
        if (!levels.empty()) {
          // The false turns off exceptions, so broken JSON gives a value that is not an array and
          // is caught by the next check.
          const nlohmann::json parsed = nlohmann::json::parse(levels, nullptr, false);
          if (!parsed.is_array()) bad = parameter.name;
          // A level that is no number still takes its place as NaN, so the other levels keep their
          // indices.
          for (const auto& level : parsed)
            parameter.levels.push_back(level.is_number() ? level.get<double>() : NaN);
        }
        study.parameters.push_back(std::move(parameter));
      });
  if (!read) return read;
  if (!bad.empty())
    return base::Problem{db.name + ": the levels of " + bad + " are no JSON array",
                         base::RunFailure};
  if (study.parameters.empty())
    return base::Problem{db.name + ": the study has no parameters", base::RunFailure};
  return {};
}

base::Status ReadPoints(const Database& db, Study& study) {
  // Every parameter has its own column in points. The three fixed columns come first, so parameter
  // j is read from column 3 + j below.
  std::string sql = "SELECT point, role, base";
  for (const Parameter& parameter : study.parameters)
    sql += ", " + QuotedIdentifier(parameter.name);
  // Points a later round added (a fit's refinements) are not the design's.
  sql += " FROM points WHERE round = 0 ORDER BY point";
  const std::size_t k = study.parameters.size();
  base::Status read = ForEachRow(db, sql, [&](sqlite3_stmt* row) {
    Point point{sqlite3_column_int64(row, 0), sqlite3_column_int64(row, 2), Text(row, 1), {}, 0};
    for (std::size_t j = 0; j < k; ++j) point.values.push_back(Real(row, static_cast<int>(3 + j)));
    study.points.push_back(std::move(point));
  });
  if (!read) return read;
  // Ids may have gaps, so they are mapped to positions. Experiments of points left out by the
  // query above find no entry and are skipped.
  std::map<std::int64_t, std::size_t> position;
  for (std::size_t p = 0; p < study.points.size(); ++p) position[study.points[p].id] = p;
  return ForEachRow(db, "SELECT point, COUNT(*) FROM experiments GROUP BY point",
                    [&](sqlite3_stmt* row) {
                      const auto found = position.find(sqlite3_column_int64(row, 0));
                      if (found != position.end())
                        study.points[found->second].experiments = sqlite3_column_double(row, 1);
                    });
}

// Every city's share of every ethnos ("none" last), then the metrics by name.
base::Status ReadOutputs(const Database& db, Study& study) {
  std::map<std::int64_t, std::size_t> position;
  for (std::size_t p = 0; p < study.points.size(); ++p) position[study.points[p].id] = p;
  const std::size_t pointCount = study.points.size();

  std::vector<std::pair<std::int64_t, std::string>> cities, ethnoses;
  if (base::Status read = ForEachRow(db, "SELECT city, name FROM cities ORDER BY city",
                                     [&](sqlite3_stmt* row) {
                                       cities.emplace_back(sqlite3_column_int64(row, 0),
                                                           Text(row, 1));
                                     });
      !read)
    return read;
  // Ethnos 0 is held back from the list so that it can be added last, whatever order the query
  // gives.
  bool haveNone = false;
  if (base::Status read = ForEachRow(db, "SELECT ethnos, name FROM ethnoses ORDER BY ethnos",
                                     [&](sqlite3_stmt* row) {
                                       const std::int64_t ethnos = sqlite3_column_int64(row, 0);
                                       if (ethnos == 0) haveNone = true;
                                       if (ethnos != 0) ethnoses.emplace_back(ethnos, Text(row, 1));
                                     });
      !read)
    return read;
  // Without a row for ethnos 0 its outcomes still need an output, which is then named "none".
  ethnoses.emplace_back(0, haveNone ? "" : "none");
  if (haveNone) {
    if (base::Status read =
            ForEachRow(db, "SELECT name FROM ethnoses WHERE ethnos = 0",
                       [&](sqlite3_stmt* row) { ethnoses.back().second = Text(row, 0); });
        !read)
      return read;
  }

  std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> shareOf;  // (city, ethnos)
  for (const auto& [city, cityName] : cities)
    for (const auto& [ethnos, ethnosName] : ethnoses) {
      // The index is taken before the push, so it is the place the new output is about to get.
      shareOf[{city, ethnos}] = study.outputs.size();
      Output output{"share:" + cityName + ":" + ethnosName, true, std::vector<Sums>(pointCount)};
      // A share is divided by all experiments of the point, not by the outcomes found. With 40
      // experiments and 10 outcomes for this pair the mean is 0.25; with no outcome the query
      // gives no row, the sum stays 0 and the share is a true 0.
      for (std::size_t p = 0; p < pointCount; ++p)
        output.atPoint[p].count = study.points[p].experiments;
      study.outputs.push_back(std::move(output));
    }
  if (base::Status read = ForEachRow(
          db, "SELECT point, city, ethnos, COUNT(*) FROM outcomes GROUP BY point, city, ethnos",
          [&](sqlite3_stmt* row) {
            const auto point = position.find(sqlite3_column_int64(row, 0));
            const auto output =
                shareOf.find({sqlite3_column_int64(row, 1), sqlite3_column_int64(row, 2)});
            // Outcomes of points outside the design, or of a city or ethnos not listed, are left
            // out.
            if (point == position.end() || output == shareOf.end()) return;
            const double count = sqlite3_column_double(row, 3);
            Sums& sums = study.outputs[output->second].atPoint[point->second];
            sums.sum = count;
            sums.squares = count;  // each experiment adds 1 * 1
          });
      !read)
    return read;

  // The metrics in the key's order, so that two points with the same experiments add the
  // same numbers in the same order and come out exactly equal.
  std::map<std::string, std::size_t> metricOf;
  std::vector<Output> metrics;
  if (base::Status read =
          ForEachRow(db, "SELECT point, name, value FROM metrics ORDER BY point, replication, name",
                     [&](sqlite3_stmt* row) {
                       const auto point = position.find(sqlite3_column_int64(row, 0));
                       // A NULL value is not counted at all, so a metric's count can be lower than
                       // its point's number of experiments.
                       if (point == position.end() || sqlite3_column_type(row, 2) == SQLITE_NULL)
                         return;
                       const std::string name = Text(row, 1);
                       auto found = metricOf.find(name);
                       if (found == metricOf.end()) {
                         // A metric gets its slot when its name is first met, with empty sums for
                         // every point; points that never report it keep the mean NaN.
                         found = metricOf.emplace(name, metrics.size()).first;
                         metrics.push_back({name, false, std::vector<Sums>(pointCount)});
                       }
                       const double value = sqlite3_column_double(row, 2);
                       Sums& sums = metrics[found->second].atPoint[point->second];
                       sums.count += 1;
                       sums.sum += value;
                       sums.squares += value * value;
                     });
      !read)
    return read;
  // The map walks the names in sorted order, whereas the metrics vector is in order of first
  // appearance.
  for (const auto& [name, index] : metricOf) study.outputs.push_back(std::move(metrics[index]));
  return {};
}

std::uint64_t ReadSeed(const Database& db) {
  // The seed stays 1 when the query fails, finds no row or gives text that doesn't start with a
  // number, because from_chars leaves its target alone on failure.
  std::uint64_t seed = 1;
  (void)ForEachRow(db, "SELECT value FROM study WHERE key = 'seed'", [&](sqlite3_stmt* row) {
    const std::string text = Text(row, 0);
    std::from_chars(text.data(), text.data() + text.size(), seed);
  });
  return seed;
}

// --- the indices of one output ---

std::string Shortest(double value) {
  // The shortest form that reads back as the same double takes at most 24 characters, so 32 are
  // enough. to_chars also ignores the locale, which keeps the decimal point a point.
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : "?";
}

// A parameter's value in a label: scenario values are REALs, so one a float holds exactly is
// written as the float's shortest form ("0.4", not 0.4000000059604645).
std::string LabelNumber(double value) {
  // The range is checked before the cast because converting a double beyond float's range is
  // undefined.
  if (std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max()) {
    const float real = static_cast<float>(value);
    if (static_cast<double>(real) == value) {
      char buffer[32];
      const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, real);
      if (error == std::errc()) return std::string(buffer, end);
    }
  }
  return Shortest(value);
}

// Compares each known mean with the first known one. The tolerance is relative, with a floor:
// around 1000 a difference must pass 1e-9, and for means up to 1 it must pass 1e-12. With fewer
// than two known means the answer is false.
bool Varies(const Output& output) {
  std::optional<double> seen;
  for (const Sums& sums : output.atPoint) {
    const double mean = sums.Mean();
    if (std::isnan(mean)) continue;
    if (!seen) seen = mean;
    if (std::fabs(mean - *seen) > 1e-12 * std::max(1.0, std::fabs(*seen))) return true;
  }
  return false;
}

// The points of the design's roles: base row or trajectory -> role -> position.
using Roles = std::map<std::int64_t, std::map<std::string, std::size_t>>;
// If two points share base and role, the later one in the store's order takes the place.
Roles RolesOf(const Study& study) {
  Roles roles;
  for (std::size_t p = 0; p < study.points.size(); ++p)
    roles[study.points[p].base][study.points[p].role] = p;
  return roles;
}

void AddIndex(std::vector<SensitivityRow>& rows, const std::string& output,
              const std::string& parameter, const char* index, const IndexEstimate& estimate) {
  rows.push_back({output, parameter, index, estimate.value, estimate.low, estimate.high});
}

std::vector<SensitivityRow> SobolRows(const Study& study, const Output& output, const Roles& roles,
                                      const BootstrapOptions& bootstrap) {
  const std::size_t k = study.parameters.size();
  SaltelliOutputs outputs;
  outputs.ab.resize(k);
  for (const auto& [base, role] : roles) {
    std::vector<double> row;
    // Columns 0 and 1 are "A" and "B", and column j from 2 on is "AB" with j - 1, so parameter i
    // (from 0) is read back from row[2 + i]; the first parameter has "AB1".
    for (std::size_t j = 0; j < k + 2; ++j) {
      const std::string name = j == 0 ? "A" : j == 1 ? "B" : "AB" + std::to_string(j - 1);
      const auto found = role.find(name);
      row.push_back(found == role.end() ? NaN : output.atPoint[found->second].Mean());
    }
    // One missing point or mean drops the whole base row. The a, b and ab lists must stay the same
    // length, with entry n of each from the same base row.
    if (std::any_of(row.begin(), row.end(), [](double y) { return std::isnan(y); })) continue;
    outputs.a.push_back(row[0]);
    outputs.b.push_back(row[1]);
    for (std::size_t i = 0; i < k; ++i) outputs.ab[i].push_back(row[2 + i]);
  }
  std::vector<SensitivityRow> rows;
  const auto indices = EstimateSobol(outputs, bootstrap);
  // When the estimate fails, the rows are still written with a default IndexEstimate, so each
  // output handled here has its two rows per parameter. MorrisRows does the same.
  for (std::size_t i = 0; i < k; ++i) {
    AddIndex(rows, output.name, study.parameters[i].name, "S1",
             indices.ok() ? indices->first[i] : IndexEstimate{});
    AddIndex(rows, output.name, study.parameters[i].name, "ST",
             indices.ok() ? indices->total[i] : IndexEstimate{});
  }
  return rows;
}

// A value's place in [0, 1] of its parameter's range: what a Morris step is measured in.
double UnitOf(const Parameter& parameter, double value) {
  // Listed levels are spaced evenly by their index, whatever their values: with levels 10, 20 and
  // 50, the value 20 is index 1 of 2 and gives 0.5. The nearest level is taken, so a rounded value
  // still finds its own.
  if (!parameter.levels.empty()) {
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < parameter.levels.size(); ++i)
      if (std::fabs(parameter.levels[i] - value) < std::fabs(parameter.levels[nearest] - value))
        nearest = i;
    // A single level would divide 0 by 0.
    return parameter.levels.size() == 1
               ? 0.0
               : static_cast<double>(nearest) / static_cast<double>(parameter.levels.size() - 1);
  }
  // Equal bounds leave no range to divide by.
  if (!(parameter.high != parameter.low)) return 0.0;
  // On a log scale from 1 to 100 the value 10 gives log(10) / log(100) = 0.5. The logarithm needs
  // a positive low bound and value; otherwise the linear form below is used.
  if (parameter.scale == "log" && parameter.low > 0 && value > 0)
    return std::log(value / parameter.low) / std::log(parameter.high / parameter.low);
  return (value - parameter.low) / (parameter.high - parameter.low);
}

std::vector<SensitivityRow> MorrisRows(const Study& study, const Output& output, const Roles& roles,
                                       const BootstrapOptions& bootstrap) {
  const std::size_t k = study.parameters.size();
  std::vector<std::vector<double>> effects;
  for (const auto& [base, role] : roles) {
    std::vector<std::vector<double>> units;
    std::vector<double> outputs;
    // A trajectory of k parameters has k + 1 points, "M0" to "Mk". The walk stops at the first
    // missing one, and the shortened trajectory counts only if MorrisEffects accepts it.
    for (std::size_t j = 0; j <= k; ++j) {
      const auto found = role.find("M" + std::to_string(j));
      if (found == role.end()) break;
      const Point& point = study.points[found->second];
      std::vector<double> unit;
      for (std::size_t i = 0; i < k; ++i)
        unit.push_back(UnitOf(study.parameters[i], point.values[i]));
      units.push_back(std::move(unit));
      outputs.push_back(output.atPoint[found->second].Mean());
    }
    // One unknown mean drops the whole trajectory, since an effect is taken between neighbouring
    // points.
    if (std::any_of(outputs.begin(), outputs.end(), [](double y) { return std::isnan(y); }))
      continue;
    const auto trajectory = MorrisEffects(units, outputs);
    if (trajectory.ok()) effects.push_back(*trajectory);
  }
  std::vector<SensitivityRow> rows;
  const auto indices = EstimateMorris(effects, bootstrap);
  for (std::size_t i = 0; i < k; ++i) {
    AddIndex(rows, output.name, study.parameters[i].name, "mu_star",
             indices.ok() ? indices->muStar[i] : IndexEstimate{});
    AddIndex(rows, output.name, study.parameters[i].name, "sigma",
             indices.ok() ? indices->sigma[i] : IndexEstimate{});
  }
  return rows;
}

// Points grouped by one parameter: by value where it takes few, else in five bands of
// (nearly) equal counts.
struct Group {
  std::string label;
  std::vector<std::size_t> points;
};
// Up to 12 distinct values get a group each; from 13 on the points are cut into 5 bands.
constexpr std::size_t MaxLevels = 12, Bands = 5;

std::vector<Group> GroupsOf(const Study& study, std::size_t parameter) {
  const std::string& name = study.parameters[parameter].name;
  // Positions of the points with a known value, sorted by it. The stable sort leaves points of
  // equal value in the store's order, so the groups come out the same each time.
  std::vector<std::size_t> order;
  for (std::size_t p = 0; p < study.points.size(); ++p)
    if (!std::isnan(study.points[p].values[parameter])) order.push_back(p);
  const auto valueOf = [&](std::size_t p) { return study.points[p].values[parameter]; };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return valueOf(x) < valueOf(y); });
  std::vector<Group> levels;
  for (std::size_t p : order) {
    // After sorting, equal values are neighbours, so comparing with the last point of the newest
    // group is enough.
    if (levels.empty() || valueOf(levels.back().points.back()) != valueOf(p))
      levels.push_back({name + "=" + LabelNumber(valueOf(p)), {}});
    levels.back().points.push_back(p);
  }
  if (levels.size() <= MaxLevels) return levels;
  std::vector<Group> bands;
  for (std::size_t b = 0; b < Bands; ++b) {
    // Whole-number division spreads the remainder: 13 points are cut at 0, 2, 5, 7, 10 and 13,
    // giving bands of 2, 3, 2, 3 and 3. The cut goes by count, so points of the same value can
    // fall into two neighbouring bands.
    const std::size_t from = order.size() * b / Bands, to = order.size() * (b + 1) / Bands;
    // Keeps order[to - 1] from being read for an empty band.
    if (from == to) continue;
    Group band{name + "=[" + LabelNumber(valueOf(order[from])) + ", " +
                   LabelNumber(valueOf(order[to - 1])) + "]",
               std::vector<std::size_t>(order.begin() + static_cast<std::ptrdiff_t>(from),
                                        order.begin() + static_cast<std::ptrdiff_t>(to))};
    bands.push_back(std::move(band));
  }
  return bands;
}

std::vector<SensitivityRow> ResponseRows(const Study& study, const Output& output) {
  std::vector<SensitivityRow> rows;
  for (std::size_t j = 0; j < study.parameters.size(); ++j) {
    for (const Group& group : GroupsOf(study, j)) {
      // Sums are pooled over the group, so every experiment weighs the same, not every point. With
      // 2 of 10 at one point and 18 of 30 at another the share is 20 / 40 = 0.5, not the 0.4
      // between 0.2 and 0.6.
      Sums total;
      for (std::size_t p : group.points) {
        total.count += output.atPoint[p].count;
        total.sum += output.atPoint[p].sum;
        total.squares += output.atPoint[p].squares;
      }
      IndexEstimate estimate;
      if (output.isShare && total.count > 0) {
        // Both sums are whole numbers kept as doubles, so the casts lose nothing.
        const auto successes = static_cast<unsigned long>(total.sum);
        const auto trials = static_cast<unsigned long>(total.count);
        const ShareInterval interval = WilsonInterval(successes, trials);
        estimate = {total.Mean(), interval.low, interval.high};
      } else if (total.count > 0) {
        const double mean = total.Mean();
        estimate.value = mean;
        // One experiment shows no spread, so low and high keep their defaults.
        if (total.count > 1) {
          // The sample variance from the running sums: the values 1, 2 and 3 give sum 6, squares
          // 14 and mean 2, so (14 - 3 * 4) / 2 = 1. Rounding can push the difference just below
          // zero when the values are nearly equal, and max keeps the square root valid.
          const double variance =
              std::max(0.0, (total.squares - total.count * mean * mean) / (total.count - 1));
          const double half = Wilson95Quantile * std::sqrt(variance / total.count);
          estimate.low = mean - half;
          estimate.high = mean + half;
        }
      }
      AddIndex(rows, output.name, group.label, output.isShare ? "share" : "mean", estimate);
    }
  }
  return rows;
}

enum class Analysis { Sobol, Morris, Response };

// The first point with role "A" or "M0" decides the kind; a design with neither is analysed by
// groups of parameter values.
Analysis AnalysisOf(const Study& study) {
  for (const Point& point : study.points) {
    if (point.role == "A") return Analysis::Sobol;
    if (point.role == "M0") return Analysis::Morris;
  }
  return Analysis::Response;
}

base::Status WriteRows(const Database& db, const std::vector<SensitivityRow>& rows) {
  // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
  // not halfway through. Clearing and refilling in one transaction means other readers see the old
  // table or the full new one, not a part.
  if (base::Status begun = Execute(db, "BEGIN IMMEDIATE"); !begun) return begun;
  // The lambda gathers all failing exits in one place, so that a single ROLLBACK below serves them
  // all. Its Statement is finalized before that runs.
  base::Status written = [&]() -> base::Status {
    if (base::Status made = Execute(db,
                                    "CREATE TABLE IF NOT EXISTS sensitivity(output TEXT, "
                                    "parameter TEXT, \"index\" TEXT, value REAL, low REAL, "
                                    "high REAL);"
                                    "DELETE FROM sensitivity");
        !made)
      return made;
    Statement insert;
    if (base::Status prepared =
            Prepare(db, "INSERT INTO sensitivity VALUES (?, ?, ?, ?, ?, ?)", insert);
        !prepared)
      return prepared;
    for (const SensitivityRow& row : rows) {
      // A statement must be reset before it is bound and run again. Reset keeps the old bindings,
      // which does no harm as all six are set for every row.
      sqlite3_reset(insert.handle);
      sqlite3_bind_text(insert.handle, 1, row.output.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert.handle, 2, row.parameter.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert.handle, 3, row.index.c_str(), -1, SQLITE_TRANSIENT);
      const double numbers[] = {row.value, row.low, row.high};
      for (int n = 0; n < 3; ++n) {
        if (std::isnan(numbers[n]))
          sqlite3_bind_null(insert.handle, 4 + n);
        else
          sqlite3_bind_double(insert.handle, 4 + n, numbers[n]);
      }
      if (sqlite3_step(insert.handle) != SQLITE_DONE) return db.Problem();
    }
    return Execute(db, "COMMIT");
  }();
  // The result of the rollback is ignored: the caller should get the first problem, whose message
  // was already copied into written.
  if (!written) (void)Execute(db, "ROLLBACK");
  return written;
}

}  // namespace

base::Result<std::vector<SensitivityRow>> AnalyseStore(const std::string& storePath,
                                                       const AnalysisOptions& options) {
  // Declared before everything that uses the connection, so it is closed last on each return.
  Database db;
  db.name = storePath;
  // Without the CREATE flag a wrong path is a problem instead of a new, empty database.
  if (sqlite3_open_v2(storePath.c_str(), &db.handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return db.Problem();
  // Waits up to 10 seconds for a lock held by another connection before a call fails as busy.
  sqlite3_busy_timeout(db.handle, 10000);
  Study study;
  if (base::Status read = ReadParameters(db, study); !read) return read.problem();
  if (base::Status read = ReadPoints(db, study); !read) return read.problem();
  if (base::Status read = ReadOutputs(db, study); !read) return read.problem();
  study.seed = ReadSeed(db);

  // Outputs that stay the same at every point get no rows. The pointers lead into study.outputs,
  // which must not grow from here on.
  std::vector<const Output*> varying;
  for (const Output& output : study.outputs)
    if (Varies(output)) varying.push_back(&output);
  const Analysis analysis = AnalysisOf(study);
  const Roles roles = RolesOf(study);
  // Seeded from the store, not from a clock, so the same store and options start the resampling
  // alike.
  const BootstrapOptions bootstrap{options.resamples, study.seed};
  if (bootstrap.resamples < 1) return base::Problem{"sensitivity: the bootstrap needs resamples"};

  // Outputs are independent: shared out among the workers, gathered in their own order.
  std::vector<std::vector<SensitivityRow>> perOutput(varying.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // next++ is atomic and hands every index to one worker only. A worker ends when it draws an
    // index past the end.
    for (std::size_t o; (o = next++) < varying.size();) {
      const Output& output = *varying[o];
      perOutput[o] = analysis == Analysis::Sobol    ? SobolRows(study, output, roles, bootstrap)
                     : analysis == Analysis::Morris ? MorrisRows(study, output, roles, bootstrap)
                                                    : ResponseRows(study, output);
    }
  };
  {
    // The block matters: leaving it destroys the jthreads, which joins them, so perOutput is
    // complete before the rows are gathered.
    std::vector<std::jthread> workers;
    const std::size_t threads = std::min<std::size_t>(std::max(1u, options.jobs), varying.size());
    // Starts at 1 because the calling thread does its share through work() too. With nothing
    // varying no thread is started, work() returns at once, and WriteRows just empties the table.
    for (std::size_t w = 1; w < threads; ++w) workers.emplace_back(work);
    work();
  }
  std::vector<SensitivityRow> rows;
  for (auto& some : perOutput)
    for (auto& row : some) rows.push_back(std::move(row));
  if (base::Status written = WriteRows(db, rows); !written) return written.problem();
  return rows;
}

// --- the three forms ---

namespace {

// Width in characters of UTF-8 text: the bytes that start one.
std::size_t Width(const std::string& utf8) {
  // Continuation bytes look like 10xxxxxx and are left out: "é" is two bytes but counts as 1. Byte
  // lengths would push the columns of non-Latin names out of line.
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string Fixed(double value) {
  if (std::isnan(value)) return "-";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", value);
  return buffer;
}

}  // namespace

std::string SensitivityText(const std::vector<SensitivityRow>& rows) {
  // The headings are the table's first line, so they count towards the column widths too.
  std::vector<std::vector<std::string>> table = {
      {"output", "parameter", "index", "value", "low", "high"}};
  for (const SensitivityRow& row : rows)
    table.push_back(
        {row.output, row.parameter, row.index, Fixed(row.value), Fixed(row.low), Fixed(row.high)});
  std::vector<std::size_t> widths(6, 0);
  for (const auto& line : table)
    for (std::size_t c = 0; c < 6; ++c) widths[c] = std::max(widths[c], Width(line[c]));
  std::string out;
  for (const auto& line : table) {
    for (std::size_t c = 0; c < 6; ++c) {
      // widths holds the largest width of the column, so this subtraction can't go below zero.
      const std::string pad(widths[c] - Width(line[c]), ' ');
      // Names to the left, numbers to the right.
      out += c < 3 ? line[c] + (c < 5 ? pad : "") : pad + line[c];
      out += c < 5 ? "  " : "\n";
    }
  }
  return out;
}

std::string SensitivityCsv(const std::vector<SensitivityRow>& rows) {
  std::string out = "output,parameter,index,value,low,high\r\n";
  for (const SensitivityRow& row : rows) {
    // Labels need CsvField because a band such as "x=[0, 1]" has a comma in it. The index goes in
    // as it is: AnalyseStore gives it only fixed names such as "S1" or "mu_star".
    out += CsvField(row.output) + ',' + CsvField(row.parameter) + ',' + row.index;
    // Numbers are written in full here, unlike the four decimals of the text table, so they read
    // back exactly.
    for (double number : {row.value, row.low, row.high})
      out += ',' + (std::isnan(number) ? std::string() : Shortest(number));
    out += "\r\n";
  }
  return out;
}

std::string SensitivityJson(const std::vector<SensitivityRow>& rows) {
  // The ordered form keeps the keys as inserted; plain nlohmann::json would sort them by name.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const SensitivityRow& row : rows) {
    nlohmann::ordered_json object = {
        {"output", row.output}, {"parameter", row.parameter}, {"index", row.index}};
    const std::pair<const char*, double> numbers[] = {
        {"value", row.value}, {"low", row.low}, {"high", row.high}};
    for (const auto& [key, number] : numbers)
      object[key] =
          std::isnan(number) ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(number);
    array.push_back(std::move(object));
  }
  // With the replace handler, bytes that are not valid UTF-8 in a name become the replacement
  // character; the default handler would throw.
  return array.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace dorov
