// study report: reads what the report shows from a study store.
#include "dorov/study/study_report.h"

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <utility>

namespace dorov {
namespace {

// Deleter for Database. The connection can close because Query finalizes its statement before it
// returns, so no statement outlives the handle.
struct CloseDatabase {
  void operator()(sqlite3* database) const { sqlite3_close(database); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

// Deleter for Statement: it finalizes the statement on every way out of Query, including a throw
// from the row callback.
struct FinishStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinishStatement>;

// A NULL column reads as an empty string. The characters are copied because SQLite's pointer is
// good only until the next step or finalize.
std::string Text(sqlite3_stmt* row, int column) {
  const unsigned char* text = sqlite3_column_text(row, column);
  return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
}

// Keeps NULL apart from a stored 0, which sqlite3_column_double alone would not, since it returns
// 0.0 for both. Callers that need no such difference supply a default with value_or.
std::optional<double> Real(sqlite3_stmt* row, int column) {
  if (sqlite3_column_type(row, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(row, column);
}

// Runs `sql`, giving each row to `take`; the problem names the store and SQLite's reason.
base::Status Query(sqlite3* database, const std::string& store, const std::string& sql,
                   const std::function<void(sqlite3_stmt*)>& take) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(database, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
    return base::Problem{"dorov: " + store + ": " + sqlite3_errmsg(database)};
  // Owned only after a successful prepare; a failed one leaves a null pointer and nothing to
  // finalize.
  const Statement statement(raw);
  for (;;) {
    // Rows arrive one at a time, and `take` must read its columns before the next step replaces
    // them. Rows already given to `take` stay taken if a later step fails.
    const int step = sqlite3_step(raw);
    if (step == SQLITE_DONE) return {};
    if (step != SQLITE_ROW)
      return base::Problem{"dorov: " + store + ": " + sqlite3_errmsg(database)};
    take(raw);
  }
}

// Views count as tables. A query that fails answers false, the same as an absent table. The name
// goes into the SQL unescaped, so pass only plain literals, as the callers here do.
bool HasTable(sqlite3* database, const std::string& store, const std::string& name) {
  bool found = false;
  const base::Status status =
      Query(database, store,
            "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = '" + name + "'",
            [&](sqlite3_stmt*) { found = true; });
  return status && found;
}

// Makes a parameter's name usable as a column name, which SQL cannot bind as a value. Quotes
// inside are doubled: a"b becomes "a""b".
std::string Quoted(const std::string& identifier) {
  std::string out = "\"";
  for (const char c : identifier) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Fills the report query by query and returns at the first problem, so a caller gets a whole
// report or none. The order matters: parameters name the columns of the points, cities and
// ethnoses size the pooled table, the pooled counts select the odds rows, and the points of all
// rounds feed the fit's posterior.
base::Result<StudyReport> ReadStudyReport(const std::string& directory) {
  const std::string store = (std::filesystem::path(directory) / "study.sqlite").string();
  std::error_code error;
  // The error_code overload does not throw; a path that cannot be examined is reported like a
  // missing store.
  if (!std::filesystem::is_regular_file(store, error))
    return base::Problem{"dorov: " + directory + " holds no study store (study.sqlite)"};
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(store.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // Owned before the result is checked, because a failed open usually still yields a handle that
  // must be closed. The handle is null only when SQLite could not allocate it, hence the separate
  // message below.
  const Database database(raw);
  if (opened != SQLITE_OK)
    return base::Problem{"dorov: " + store + ": " +
                         (raw != nullptr ? sqlite3_errmsg(raw) : "cannot be opened")};
  // A store locked by another connection is waited for up to five seconds before a query fails as
  // busy.
  sqlite3_busy_timeout(raw, 5000);
  // Only the tables that the report cannot do without. The sensitivity, metrics, runs and fit
  // tables are looked for further down, and their parts of the report stay empty when they are
  // absent.
  for (const char* table :
       {"study", "parameters", "points", "experiments", "outcomes", "cities", "ethnoses", "odds"})
    if (!HasTable(raw, store, table))
      return base::Problem{"dorov: " + store + " is no study store: it has no table '" +
                           std::string(table) + "'"};

  StudyReport report;
  const auto run = [&](const std::string& sql, const std::function<void(sqlite3_stmt*)>& take) {
    return Query(raw, store, sql, take);
  };
  if (base::Status s = run("SELECT key, value FROM study",
                           [&](sqlite3_stmt* r) { report.record[Text(r, 0)] = Text(r, 1); });
      !s)
    return s.problem();
  // This order is the one StorePoint::values follows, because the column list and the posterior
  // both index by position in report.parameters.
  if (base::Status s = run("SELECT name, kind, low, high, scale, integer FROM parameters "
                           "ORDER BY parameter",
                           [&](sqlite3_stmt* r) {
                             // The braces follow StoreParameter's field order (name, kind, scale,
                             // low, high, integer), so column 4 comes before columns 2 and 3.
                             report.parameters.push_back(
                                 {Text(r, 0), Text(r, 1), Text(r, 4), Real(r, 2).value_or(0),
                                  Real(r, 3).value_or(0), sqlite3_column_int(r, 5) != 0});
                           });
      !s)
    return s.problem();
  // The city number itself is not kept: city 3 is found at index 2, which holds while the numbers
  // run from 1 without gaps.
  if (base::Status s = run("SELECT city, name FROM cities ORDER BY city",
                           [&](sqlite3_stmt* r) { report.cities.push_back(Text(r, 1)); });
      !s)
    return s.problem();
  // Ethnos 0 is the "none" outcome and is left out, so ethnos e stands at index e - 1.
  if (base::Status s = run("SELECT ethnos, name FROM ethnoses WHERE ethnos > 0 ORDER BY ethnos",
                           [&](sqlite3_stmt* r) { report.ethnoses.push_back(Text(r, 1)); });
      !s)
    return s.problem();
  // Stores of old have no rounds: every point is the design's.
  bool rounds = false;
  if (base::Status s = run("SELECT 1 FROM pragma_table_info('points') WHERE name = 'round'",
                           [&](sqlite3_stmt*) { rounds = true; });
      !s)
    return s.problem();
  // A condition to append straight after WHERE or WHERE NOT, hence the leading space. Without
  // rounds it is 1, so WHERE takes every row and WHERE NOT takes no row.
  const std::string design =
      rounds ? std::string(" point IN (SELECT point FROM points WHERE round = 0)") : " 1";
  // Each name brings its own comma, so the list can follow the three fixed columns even when it is
  // empty.
  std::string columns;
  for (const StoreParameter& parameter : report.parameters)
    columns += ", " + Quoted(parameter.name);
  std::vector<StorePoint> every;  // a fit's posterior also takes the later rounds' points
  // A literal 0 stands in for a missing round column. That keeps the parameters starting at column
  // 3 in both kinds of store and makes every point a design point.
  if (base::Status s = run("SELECT point, role, " + std::string(rounds ? "round" : "0") + columns +
                               " FROM points ORDER BY point",
                           [&](sqlite3_stmt* r) {
                             StorePoint point{sqlite3_column_int64(r, 0), Text(r, 1), {}};
                             for (std::size_t k = 0; k < report.parameters.size(); ++k)
                               point.values.push_back(Real(r, static_cast<int>(k) + 3).value_or(0));
                             // Copied here before the move below empties it.
                             if (sqlite3_column_int64(r, 2) == 0) report.points.push_back(point);
                             every.push_back(std::move(point));
                           });
      !s)
    return s.problem();
  // The comparison yields 1 or 0, so its sum counts the matches. A sum over no rows is NULL, which
  // coalesce turns into 0.
  if (base::Status s = run("SELECT count(*), coalesce(sum(ended = 'ended early'), 0) "
                           "FROM experiments WHERE" +
                               design,
                           [&](sqlite3_stmt* r) {
                             report.experiments = sqlite3_column_int64(r, 0);
                             report.endedEarly = sqlite3_column_int64(r, 1);
                           });
      !s)
    return s.problem();
  if (base::Status s = run("SELECT count(*), count(DISTINCT point) "
                           "FROM experiments WHERE NOT" +
                               design,
                           [&](sqlite3_stmt* r) {
                             report.fitExperiments = sqlite3_column_int64(r, 0);
                             report.fitPoints = sqlite3_column_int64(r, 1);
                           });
      !s)
    return s.problem();
  // Deliberately without the design condition: the time covers the fit's later rounds too.
  if (base::Status s = run("SELECT coalesce(sum(seconds), 0) FROM experiments",
                           [&](sqlite3_stmt* r) { report.seconds = sqlite3_column_double(r, 0); });
      !s)
    return s.problem();

  // One more than the ethnoses, for "none" at 0: two ethnoses give outcomes 0, 1 and 2.
  const std::size_t outcomes = report.ethnoses.size() + 1;
  report.pooled.assign(report.cities.size(), std::vector<std::int64_t>(outcomes, 0));
  if (base::Status s = run(
          "SELECT city, ethnos, count(*) FROM outcomes WHERE" + design + " GROUP BY city, ethnos",
          [&](sqlite3_stmt* r) {
            const auto city = sqlite3_column_int64(r, 0);
            const auto ethnos = sqlite3_column_int64(r, 1);
            // Guards the indexing below: rows whose city or ethnos has no place in the tables read
            // above are left out of the pooled counts. Grouping gives each cell at most one row,
            // so the count is assigned, not added.
            if (city >= 1 && static_cast<std::size_t>(city) <= report.cities.size() &&
                ethnos >= 0 && static_cast<std::size_t>(ethnos) < outcomes)
              report.pooled[static_cast<std::size_t>(city - 1)][static_cast<std::size_t>(ethnos)] =
                  sqlite3_column_int64(r, 2);
          });
      !s)
    return s.problem();
  // Only outcomes a city ever had: the others are zero at every point.
  std::set<std::pair<int, int>> seen;
  // Keys carry the 1-based city number, as the odds rows do, so index c becomes c + 1.
  for (std::size_t c = 0; c < report.pooled.size(); ++c)
    for (std::size_t e = 0; e < outcomes; ++e)
      if (report.pooled[c][e] > 0) seen.insert({static_cast<int>(c + 1), static_cast<int>(e)});
  if (base::Status s = run("SELECT point, city, ethnos, count, experiments, share, low, high "
                           "FROM odds WHERE" +
                               design + " ORDER BY point, city, ethnos",
                           [&](sqlite3_stmt* r) {
                             // An absent interval becomes 0 to 1, the widest a share can have.
                             StoreOdds row{sqlite3_column_int64(r, 0), sqlite3_column_int(r, 1),
                                           sqlite3_column_int(r, 2),   sqlite3_column_int64(r, 3),
                                           sqlite3_column_int64(r, 4), Real(r, 5).value_or(0),
                                           Real(r, 6).value_or(0),     Real(r, 7).value_or(1)};
                             if (seen.count({row.city, row.ethnos}) > 0) report.odds.push_back(row);
                           });
      !s)
    return s.problem();
  if (HasTable(raw, store, "sensitivity")) {
    // "index" is quoted because it is an SQL keyword. Missing bounds stay nullopt here instead of
    // becoming 0.
    if (base::Status s =
            run("SELECT output, parameter, \"index\", value, low, high FROM sensitivity",
                [&](sqlite3_stmt* r) {
                  report.sensitivity.push_back({Text(r, 0), Text(r, 1), Text(r, 2),
                                                Real(r, 3).value_or(0), Real(r, 4), Real(r, 5)});
                });
        !s)
      return s.problem();
  }
  if (HasTable(raw, store, "metrics")) {
    // The prefix "first_held:" is 11 characters, so the city number starts at the 12th:
    // "first_held:7" gives 7. GROUP BY puts NULL values together, so the experiments that never
    // saw the city held form one row with no year.
    if (base::Status s =
            run("SELECT CAST(substr(name, 12) AS INTEGER), value, count(*) FROM metrics "
                "WHERE name LIKE 'first_held:%' AND" +
                    design + " GROUP BY name, value",
                [&](sqlite3_stmt* r) {
                  report.firstHeld.push_back(
                      {sqlite3_column_int(r, 0), Real(r, 1), sqlite3_column_int64(r, 2)});
                });
        !s)
      return s.problem();
  }
  if (HasTable(raw, store, "runs")) {
    if (base::Status s = run("SELECT started, dorov, part, experiments, wall_seconds, cpu_seconds, "
                             "jobs, cores FROM runs ORDER BY started",
                             [&](sqlite3_stmt* r) {
                               StoreRun logged;
                               logged.started = Text(r, 0);
                               logged.version = Text(r, 1);
                               logged.part = Text(r, 2);
                               logged.experiments = sqlite3_column_int64(r, 3);
                               logged.wallSeconds = Real(r, 4).value_or(0);
                               logged.cpuSeconds = Real(r, 5).value_or(0);
                               logged.jobs = sqlite3_column_int64(r, 6);
                               logged.cores = sqlite3_column_int64(r, 7);
                               report.runs.push_back(std::move(logged));
                             });
        !s)
      return s.problem();
  }
  if (HasTable(raw, store, "fit_points") && HasTable(raw, store, "fit_parameters")) {
    std::int64_t fit = 0, round = 0;
    // Picks the highest fit number and that fit's highest round: with fits 1 and 2, and rounds 0
    // to 3 in fit 2, the result is fit 2, round 3. An empty table leaves both at 0.
    if (base::Status s = run("SELECT fit, max(round) FROM fit_points WHERE fit = "
                             "(SELECT max(fit) FROM fit_points) GROUP BY fit",
                             [&](sqlite3_stmt* r) {
                               fit = sqlite3_column_int64(r, 0);
                               round = sqlite3_column_int64(r, 1);
                             });
        !s)
      return s.problem();
    const std::string where =
        " WHERE fit = " + std::to_string(fit) + " AND round = " + std::to_string(round);
    // Points into `every`, which must not grow or move from here on.
    std::map<std::int64_t, const StorePoint*> points;
    for (const StorePoint& point : every) points[point.point] = &point;
    if (base::Status s =
            run("SELECT point, weight FROM fit_points" + where + " AND weight > 0",
                [&](sqlite3_stmt* r) {
                  const auto at = points.find(sqlite3_column_int64(r, 0));
                  if (at == points.end()) return;
                  // Each weighted point adds one entry per parameter, all with the point's weight:
                  // three parameters give three entries. Points not found in the points table add
                  // nothing.
                  for (std::size_t k = 0;
                       k < report.parameters.size() && k < at->second->values.size(); ++k)
                    report.posterior.push_back({report.parameters[k].name, at->second->values[k],
                                                sqlite3_column_double(r, 1)});
                });
        !s)
      return s.problem();
    if (base::Status s =
            run("SELECT parameter, mean, low, high FROM fit_parameters" + where,
                [&](sqlite3_stmt* r) {
                  report.fit.push_back({Text(r, 0), Real(r, 1).value_or(0), Real(r, 2).value_or(0),
                                        Real(r, 3).value_or(0)});
                });
        !s)
      return s.problem();
    // Takes the file name when there is one, otherwise the observations column.
    if (base::Status s = run("SELECT coalesce(file_name, observations) FROM fit_runs WHERE fit = " +
                                 std::to_string(fit),
                             [&](sqlite3_stmt* r) { report.fitObservations = Text(r, 0); });
        !s)
      return s.problem();
  }
  return report;
}

}  // namespace dorov
