// store: the study store on SQLite: schema, groups of experiments, resume queries, gather.
#include "dorov/study/store.h"

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/utc.h"

namespace dorov {
namespace {

// The odds of each ethnos at each city of each point, with the Wilson score interval at
// 95 % (z = 1.959963984540054); every ethnos has its row, a count of 0 included.
constexpr const char* OddsView = R"(
CREATE VIEW odds AS
SELECT point, city, ethnos, count, experiments, share,
  CASE WHEN count = 0 THEN 0.0
       ELSE max(0.0, (share + 1.920729410347062 / experiments) / (1 + 3.841458820694124 / experiments)
            - 1.959963984540054 * sqrt(share * (1 - share) / experiments
                + 0.960364705173531 / (experiments * experiments))
              / (1 + 3.841458820694124 / experiments)) END AS low,
  CASE WHEN count = experiments THEN 1.0
       ELSE min(1.0, (share + 1.920729410347062 / experiments) / (1 + 3.841458820694124 / experiments)
            + 1.959963984540054 * sqrt(share * (1 - share) / experiments
                + 0.960364705173531 / (experiments * experiments))
              / (1 + 3.841458820694124 / experiments)) END AS high
FROM (
  SELECT n.point AS point, c.city AS city, e.ethnos AS ethnos,
         coalesce(k.count, 0) AS count, n.experiments AS experiments,
         CAST(coalesce(k.count, 0) AS REAL) / n.experiments AS share
  FROM (SELECT point, count(*) AS experiments FROM experiments GROUP BY point) AS n
  CROSS JOIN cities AS c
  CROSS JOIN (SELECT 0 AS ethnos UNION ALL SELECT ethnos FROM ethnoses) AS e
  LEFT JOIN (SELECT point, city, ethnos, count(*) AS count FROM outcomes
             GROUP BY point, city, ethnos) AS k
    ON k.point = n.point AND k.city = c.city AND k.ethnos = e.ethnos
);
)";

// Every insert below except those into study, parameters, runs and fit_runs is positional, and a
// gather copies with SELECT *, so a column's place here is part of the contract. WITHOUT ROWID
// keeps rows sorted by their primary key, which starts with the point, so reading one point is a
// scan of one range. The points table is missing because its columns depend on the parameters;
// Create builds it.
constexpr const char* Schema = R"(
CREATE TABLE study(key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE parameters(parameter INTEGER PRIMARY KEY, name TEXT UNIQUE, kind TEXT,
  low REAL, high REAL, scale TEXT, levels TEXT, integer INTEGER);
CREATE TABLE experiments(point INTEGER, replication INTEGER, ended TEXT, final_year INTEGER,
  seconds REAL, PRIMARY KEY(point, replication)) WITHOUT ROWID;
CREATE TABLE outcomes(point INTEGER, replication INTEGER, city INTEGER, ethnos INTEGER,
  PRIMARY KEY(point, replication, city)) WITHOUT ROWID;
CREATE TABLE holders_at(point INTEGER, replication INTEGER, year INTEGER, city INTEGER,
  ethnos INTEGER, PRIMARY KEY(point, replication, year, city)) WITHOUT ROWID;
CREATE TABLE cities(city INTEGER PRIMARY KEY, name TEXT, column INTEGER, row INTEGER);
CREATE TABLE ethnoses(ethnos INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE metrics(point INTEGER, replication INTEGER, name TEXT, value REAL,
  PRIMARY KEY(point, replication, name)) WITHOUT ROWID;
CREATE TABLE point_status(point INTEGER PRIMARY KEY, replications INTEGER, reason TEXT);
)";

// The runs that added experiments; a store made before it was kept has none.
constexpr const char* RunsTable =
    "CREATE TABLE IF NOT EXISTS main.runs(started TEXT, dorov TEXT, part TEXT, experiments "
    "INTEGER, wall_seconds REAL, cpu_seconds REAL, jobs INTEGER, cores INTEGER)";

// The tables a gather copies, in the order of their columns.
constexpr const char* RowTables[] = {"experiments", "outcomes", "holders_at", "metrics",
                                     "point_status"};

// Makes a name usable as an SQL identifier, as parameter names become column names and those
// cannot be bound. An inner double quote is doubled: a"b becomes "a""b".
std::string Quoted(const std::string& identifier) {
  std::string quoted = "\"";
  for (const char c : identifier) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Makes a text literal for SQL that goes through Execute, which has no bindings. An inner
// apostrophe is doubled: it's becomes 'it''s'.
std::string TextLiteral(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// What the operating system said of the last failed file operation, when it did.
std::string SystemReason(sqlite3* db) {
  // Gives an empty string when there is no connection or no system error, so callers can append
  // the result to any message.
  const int error = db != nullptr ? sqlite3_system_errno(db) : 0;
  return error != 0 ? " (" + std::string(std::strerror(error)) + ")" : std::string();
}

// Reads the connection's latest message, so it has to be called straight after the call that
// failed and before the connection is closed. A null db is what SQLite leaves when it could not
// even allocate the connection, hence the fixed text.
base::Problem StoreProblem(sqlite3* db, const std::string& path, const std::string& doing) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
  return base::Problem{"dorov: " + path + ": " + doing + ": " + message + SystemReason(db)};
}

// Owns one prepared statement. The order of use is ok(), Bind, Step, then Reset before the next
// row. It has to be destroyed before its connection closes, because sqlite3_close refuses while a
// statement is still there.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    // Compiles only the first statement of sql, so scripts of several go through Execute. On
    // failure the reason stays in the connection, where StoreProblem finds it.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
      statement_ = nullptr;
  }
  // Finalizing null does nothing, so a statement that failed to prepare needs no special case.
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return statement_ != nullptr; }
  // Parameter indexes start at 1. A plain int argument would be ambiguous between this overload
  // and the double one, which is why callers cast to std::int64_t.
  void Bind(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  // SQLite stores a NaN as NULL, which Real then reads back as 0.0; only Null can tell the two
  // apart.
  void Bind(int index, double value) { sqlite3_bind_double(statement_, index, value); }
  void Bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary string may be gone by the
    // time Step runs.
    sqlite3_bind_text(statement_, index, text.c_str(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
  // An empty optional is stored as NULL, not as 0, so that FitPoints can read it back as empty.
  void Bind(int index, std::optional<double> value) {
    if (value)
      Bind(index, *value);
    else
      sqlite3_bind_null(statement_, index);
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return sqlite3_step(statement_); }
  // Ready for the next row of bindings.
  void Reset() {
    // sqlite3_reset keeps the old bindings, so they are cleared as well. Create relies on this: a
    // parameter of levels binds no low or high, and would otherwise inherit those of the range
    // before it.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  // Columns count from 0, unlike bindings. A NULL reads as 0 here and as 0.0 in Real.
  std::int64_t Integer(int column) { return sqlite3_column_int64(statement_, column); }
  double Real(int column) { return sqlite3_column_double(statement_, column); }
  bool Null(int column) { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  // A NULL reads as an empty string. SQLite's pointer is good only until the next step, reset or
  // finalize, so the text is copied out.
  std::string Text(int column) {
    const unsigned char* text = sqlite3_column_text(statement_, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Runs one or several statements separated by semicolons and stops at the first that fails; rows
// they return are dropped. Outside a transaction, the statements before the failing one keep their
// effect.
base::Status Execute(sqlite3* db, const std::string& path, const std::string& sql,
                     const std::string& doing) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // SQLite allocates the message and leaves it to the caller to free, so it is copied first. It
    // may be null, and freeing null does nothing.
    std::string message = error != nullptr ? error : "failed";
    sqlite3_free(error);
    return base::Problem{"dorov: " + path + ": " + doing + ": " + message + SystemReason(db)};
  }
  return {};
}

// A transaction that rolls back unless committed.
class Transaction {
 public:
  Transaction(sqlite3* db, const std::string& path) : db_(db), path_(path) {}
  base::Status Begin() {
    // IMMEDIATE takes the write lock now instead of at the first insert. Waiting for another
    // writer therefore happens here, and what is read inside the transaction, such as the highest
    // point number in AddPoints, cannot be changed by another connection before the commit.
    const base::Status begun = Execute(db_, path_, "BEGIN IMMEDIATE", "starting a write");
    open_ = begun.ok();
    return begun;
  }
  base::Status Commit() {
    const base::Status committed = Execute(db_, path_, "COMMIT", "committing a write");
    // After a failed commit open_ stays true, so the destructor still rolls back.
    if (committed) open_ = false;
    return committed;
  }
  // Callers declare the transaction before their statements, so on an early return the statements
  // are finalized first and the rollback follows. The result is ignored because the caller is
  // already returning the first problem.
  ~Transaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_;
  std::string path_;
  bool open_ = false;
};

// Opens a connection and gives it the settings each store needs. The caller owns the returned
// pointer and has to close it; Create and Open hand it to a Store at once.
base::Result<sqlite3*> OpenDatabase(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // SQLite usually gives a handle even when opening fails, and the reason is kept in it. So the
    // problem is built first, and the handle is closed after.
    base::Problem problem = StoreProblem(db, path, "opening the study store");
    sqlite3_close(db);
    return problem;
  }
  // Waits up to 10000 ms, ten seconds, for another connection's lock before giving up as busy.
  sqlite3_busy_timeout(db, 10000);
  // Extended codes make errors more specific. SQLITE_OK, SQLITE_ROW and SQLITE_DONE keep their
  // values, so the comparisons in this code still hold.
  sqlite3_extended_result_codes(db, 1);
  // A store is a file from anywhere: its schema may not reach functions with side effects,
  // nor writes that could damage the database file itself.
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // WAL with NORMAL: a commit survives the process being killed at any moment.
  if (base::Status mode = Execute(db, path,
                                  "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                                  "PRAGMA foreign_keys=OFF",
                                  "opening the study store");
      !mode) {
    // Execute has already copied the message, so closing loses nothing. A file that is no database
    // tends to fail here and not in sqlite3_open_v2, because SQLite reads the file only when first
    // asked for something in it.
    sqlite3_close(db);
    return mode.problem();
  }
  return db;
}

}  // namespace

// These names are stored in point_status and matched as text by PointStatus. Changing one here
// alone makes that reason read back as PerPoint.
const char* StopReasonName(StopReason reason) {
  switch (reason) {
    case StopReason::PerPoint:
      return "per_point";
    case StopReason::HalfWidth:
      return "half_width";
    case StopReason::AtMost:
      return "at_most";
  }
  // Reached only by a value outside the enum. It gives the same reason that PointStatus falls back
  // to for a text it does not know.
  return "per_point";
}

// The connection changes owner. The source is left with null, which its destructor can close
// without effect.
Store::Store(Store&& other) noexcept : db_(other.db_), path_(std::move(other.path_)) {
  other.db_ = nullptr;
}

Store& Store::operator=(Store&& other) noexcept {
  // Without this check a self-assignment would close the connection and then keep the closed
  // pointer.
  if (this != &other) {
    sqlite3_close(db_);
    db_ = other.db_;
    path_ = std::move(other.path_);
    other.db_ = nullptr;
  }
  return *this;
}

Store::~Store() {
  sqlite3_close(db_);
}

// Fills a new database in one transaction, renames it into place and opens it again under its
// final name. Parameters, points, cities and ethnoses are numbered from 1 in the order given, and
// the other methods count on that numbering. contents.study has to hold the key file_sha256, as
// the closing Open refuses a store without it.
base::Result<Store> Store::Create(const std::string& path, const StoreContents& contents) {
  std::error_code error;
  if (std::filesystem::exists(path, error))
    return base::Problem{"dorov: " + path + " is there already"};
  // Made under a temporary name and renamed when complete, so that a store that exists
  // always has its study, its points and its schema.
  const std::string building = path + ".new";
  // A Create that was cut short can leave these behind. A stale -wal file matters most, since
  // SQLite could take it for the log of the new database.
  std::filesystem::remove(building, error);
  std::filesystem::remove(building + "-wal", error);
  std::filesystem::remove(building + "-shm", error);
  {
    base::Result<sqlite3*> opened =
        OpenDatabase(building, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!opened) return opened.problem();
    // From here the Store owns the connection, so every early return closes it. The transaction is
    // declared after it and so is rolled back before the close.
    Store store(*opened, building);
    sqlite3* db = store.db_;
    Transaction transaction(db, building);
    if (base::Status begun = transaction.Begin(); !begun) return begun.problem();
    // Each parameter gets a REAL column after the four fixed ones: with parameters x and y the
    // table is point, round, role, base, "x", "y". A parameter named like a fixed column, in any
    // letter case, makes the CREATE TABLE fail as a duplicate.
    std::string points =
        "CREATE TABLE points(point INTEGER PRIMARY KEY, round INTEGER NOT NULL "
        "DEFAULT 0, role TEXT, base INTEGER";
    for (const StoredParameter& p : contents.parameters) points += ", " + Quoted(p.name) + " REAL";
    points += ");";
    if (base::Status made =
            Execute(db, path, std::string(Schema) + points + OddsView, "making the study store");
        !made)
      return made.problem();
    // Reads the connection's message when called, so it belongs directly after the failing step.
    // The returned problem is built before the destructors run their ROLLBACK, which would replace
    // that message.
    const auto failed = [&] { return StoreProblem(db, path, "making the study store"); };
    Statement key(db, "INSERT INTO study(key, value) VALUES(?, ?)");
    if (!key.ok()) return failed();
    for (const auto& [name, value] : contents.study) {
      key.Bind(1, name);
      key.Bind(2, value);
      if (key.Step() != SQLITE_DONE) return failed();
      key.Reset();
    }
    Statement parameter(db,
                        "INSERT INTO parameters(parameter, name, kind, low, high, scale, levels, "
                        "integer) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    if (!parameter.ok()) return failed();
    for (std::size_t k = 0; k < contents.parameters.size(); ++k) {
      const StoredParameter& p = contents.parameters[k];
      // The number keeps the order of the parameters, which Parameters restores by sorting on it.
      parameter.Bind(1, static_cast<std::int64_t>(k + 1));
      parameter.Bind(2, p.name);
      parameter.Bind(3, std::string(p.isRange ? "range" : "levels"));
      // A range fills low, high and scale; levels fill only levels. What is not bound is stored as
      // NULL.
      if (p.isRange) {
        parameter.Bind(4, p.low);
        parameter.Bind(5, p.high);
        parameter.Bind(6, std::string(p.logScale ? "log" : "linear"));
      } else {
        parameter.Bind(7, p.levels);
      }
      parameter.Bind(8, static_cast<std::int64_t>(p.integer ? 1 : 0));
      if (parameter.Step() != SQLITE_DONE) return failed();
      parameter.Reset();
    }
    // The literal 0 is the round of the points a store is made with. It takes no placeholder, so
    // the values start at binding 4: two parameters give VALUES(?, 0, ?, ?, ?, ?), with the values
    // at 4 and 5.
    std::string insertPoint = "INSERT INTO points VALUES(?, 0, ?, ?";
    for (std::size_t k = 0; k < contents.parameters.size(); ++k) insertPoint += ", ?";
    Statement point(db, insertPoint + ")");
    if (!point.ok()) return failed();
    for (std::size_t n = 0; n < contents.points.size(); ++n) {
      const StoredPoint& p = contents.points[n];
      point.Bind(1, static_cast<std::int64_t>(n + 1));
      point.Bind(2, p.role);
      point.Bind(3, p.base);
      // Values have to be in the order of the parameters, one for each. A point with fewer leaves
      // the remaining columns NULL, and Points would read those as 0.
      for (std::size_t k = 0; k < p.values.size(); ++k)
        point.Bind(static_cast<int>(k + 4), p.values[k]);
      if (point.Step() != SQLITE_DONE) return failed();
      point.Reset();
    }
    Statement city(db, "INSERT INTO cities VALUES(?, ?, ?, ?)");
    if (!city.ok()) return failed();
    // City c + 1 is the c-th name here. Write numbers its outcomes and holders the same way, so
    // their vectors have to follow this order.
    for (std::size_t c = 0; c < contents.cities.size(); ++c) {
      city.Bind(1, static_cast<std::int64_t>(c + 1));
      city.Bind(2, contents.cities[c].name);
      city.Bind(3, static_cast<std::int64_t>(contents.cities[c].column));
      city.Bind(4, static_cast<std::int64_t>(contents.cities[c].row));
      if (city.Step() != SQLITE_DONE) return failed();
      city.Reset();
    }
    Statement ethnos(db, "INSERT INTO ethnoses VALUES(?, ?)");
    if (!ethnos.ok()) return failed();
    // Numbers start at 1 because outcomes also use ethnos 0, which has no row here; the odds view
    // adds it by itself.
    for (std::size_t e = 0; e < contents.ethnoses.size(); ++e) {
      ethnos.Bind(1, static_cast<std::int64_t>(e + 1));
      ethnos.Bind(2, contents.ethnoses[e]);
      if (ethnos.Step() != SQLITE_DONE) return failed();
      ethnos.Reset();
    }
    // The checkpoint below cannot run inside a transaction, so the commit comes first.
    if (base::Status committed = transaction.Commit(); !committed) return committed.problem();
    // Back to one file before the rename: the write-ahead log belongs to its old name.
    if (base::Status folded =
            Execute(db, path, "PRAGMA wal_checkpoint(TRUNCATE)", "making the study store");
        !folded)
      return folded.problem();
  }
  // The block above has ended, so the connection is closed and no log is in use under the old
  // name. Until this line succeeds nothing exists at path, and a failed Create leaves only the
  // .new file.
  std::filesystem::rename(building, path, error);
  if (error) return base::FileProblem("Rename", path, error.value());
  // Usually SQLite has removed these on closing; a missing file is no error, so the results are
  // not looked at.
  std::filesystem::remove(building + "-wal", error);
  std::filesystem::remove(building + "-shm", error);
  return Open(path);
}

base::Result<Store> Store::Open(const std::string& path) {
  std::error_code error;
  // Checked before SQLite is asked, so a missing file or a directory gets a plain message.
  if (!std::filesystem::is_regular_file(path, error))
    return base::Problem{"dorov: " + path + ": no study store is there"};
  // Without SQLITE_OPEN_CREATE a wrong path fails instead of leaving an empty database behind.
  // Write access is needed even for reading, as OpenDatabase sets the journal mode.
  base::Result<sqlite3*> opened = OpenDatabase(path, SQLITE_OPEN_READWRITE);
  if (!opened) return opened.problem();
  Store store(*opened, path);
  // Create has stored this key in each store it returned, so its presence tells a study store from
  // any other database. Without a study table the statement does not prepare, and ok() stops the
  // check before Step.
  Statement check(store.db_, "SELECT value FROM study WHERE key = 'file_sha256'");
  if (!check.ok() || check.Step() != SQLITE_ROW)
    return base::Problem{"dorov: " + path + ": not a study store"};
  return store;
}

base::Result<std::map<std::string, std::string>> Store::StudyKeys() {
  Statement select(db_, "SELECT key, value FROM study");
  if (!select.ok()) return StoreProblem(db_, path_, "reading the study");
  std::map<std::string, std::string> keys;
  int step = 0;
  while ((step = select.Step()) == SQLITE_ROW) keys[select.Text(0)] = select.Text(1);
  // The loop ends at the last row and at an error alike. Only SQLITE_DONE means that all was read;
  // otherwise the partial result is dropped. The other reading loops follow the same pattern.
  if (step != SQLITE_DONE) return StoreProblem(db_, path_, "reading the study");
  return keys;
}

// Returns the parameters in their stored order, which is also the order of StoredPoint::values;
// Points and AddPoints build their column lists on it.
base::Result<std::vector<StoredParameter>> Store::Parameters() {
  Statement select(db_,
                   "SELECT name, kind, low, high, scale, levels, integer FROM parameters "
                   "ORDER BY parameter");
  if (!select.ok()) return StoreProblem(db_, path_, "reading the parameters");
  std::vector<StoredParameter> parameters;
  int step = 0;
  while ((step = select.Step()) == SQLITE_ROW) {
    StoredParameter p;
    p.name = select.Text(0);
    p.isRange = select.Text(1) == "range";
    // For a parameter of levels low, high and scale are NULL and come back as 0, 0 and not
    // logarithmic; for a range the levels come back empty. Look at isRange before using any of
    // them.
    p.low = select.Real(2);
    p.high = select.Real(3);
    p.logScale = select.Text(4) == "log";
    p.levels = select.Text(5);
    p.integer = select.Integer(6) != 0;
    parameters.push_back(std::move(p));
  }
  if (step != SQLITE_DONE) return StoreProblem(db_, path_, "reading the parameters");
  return parameters;
}

// Point numbers are not returned, only their order. Create numbers from 1 and AddPoints goes on
// from the highest, so element n is point n + 1.
base::Result<std::vector<StoredPoint>> Store::Points() {
  const base::Result<std::vector<StoredParameter>> parameters = Parameters();
  if (!parameters) return parameters.problem();
  std::string sql = "SELECT role, base";
  for (const StoredParameter& p : *parameters) sql += ", " + Quoted(p.name);
  Statement select(db_, sql + " FROM points ORDER BY point");
  if (!select.ok()) return StoreProblem(db_, path_, "reading the points");
  std::vector<StoredPoint> points;
  int step = 0;
  while ((step = select.Step()) == SQLITE_ROW) {
    StoredPoint point;
    point.role = select.Text(0);
    point.base = select.Integer(1);
    // Columns 0 and 1 are role and base, so parameter k is column k + 2.
    for (std::size_t k = 0; k < parameters->size(); ++k)
      point.values.push_back(select.Real(static_cast<int>(k + 2)));
    points.push_back(std::move(point));
  }
  if (step != SQLITE_DONE) return StoreProblem(db_, path_, "reading the points");
  return points;
}

// count(*) gives one row even for an empty table, so anything but a row is an error and never
// means zero cities.
base::Result<std::int64_t> Store::CityCount() {
  Statement select(db_, "SELECT count(*) FROM cities");
  if (!select.ok() || select.Step() != SQLITE_ROW)
    return StoreProblem(db_, path_, "reading the cities");
  return select.Integer(0);
}

// Lists the replications that are stored, in ascending order, so a gap in the numbers shows as a
// gap in the list. A point without experiments gives an empty list, not a problem.
base::Result<std::vector<std::int64_t>> Store::Replications(std::int64_t point) {
  Statement select(db_, "SELECT replication FROM experiments WHERE point = ? ORDER BY replication");
  if (!select.ok()) return StoreProblem(db_, path_, "reading the experiments");
  select.Bind(1, point);
  std::vector<std::int64_t> replications;
  int step = 0;
  while ((step = select.Step()) == SQLITE_ROW) replications.push_back(select.Integer(0));
  if (step != SQLITE_DONE) return StoreProblem(db_, path_, "reading the experiments");
  return replications;
}

// Counts, for each city, how many replications numbered up to upTo ended with each ethnos. The
// result is indexed [city - 1][ethnos]. With ethnoses = 3 each city has four counts, 0 to 3; if
// city 1 ended with ethnos 2 in one replication and 0 in another, its row is 1, 0, 1, 0.
base::Result<std::vector<std::vector<std::int64_t>>> Store::HolderCounts(std::int64_t point,
                                                                         std::int64_t upTo,
                                                                         int ethnoses) {
  const base::Result<std::int64_t> cities = CityCount();
  if (!cities) return cities.problem();
  // Starts at zero because the grouped query returns no row for a pair that never occurred.
  std::vector<std::vector<std::int64_t>> counts(
      static_cast<std::size_t>(*cities),
      std::vector<std::int64_t>(static_cast<std::size_t>(ethnoses + 1), 0));
  Statement select(db_,
                   "SELECT city, ethnos, count(*) FROM outcomes WHERE point = ? AND "
                   "replication <= ? GROUP BY city, ethnos");
  if (!select.ok()) return StoreProblem(db_, path_, "reading the outcomes");
  select.Bind(1, point);
  select.Bind(2, upTo);
  int step = 0;
  while ((step = select.Step()) == SQLITE_ROW) {
    const std::int64_t city = select.Integer(0);
    const std::int64_t ethnos = select.Integer(1);
    // Numbers from the file are checked before they become indexes, and rows that do not fit are
    // left out of the counts.
    if (city >= 1 && city <= *cities && ethnos >= 0 && ethnos <= ethnoses)
      counts[static_cast<std::size_t>(city - 1)][static_cast<std::size_t>(ethnos)] =
          select.Integer(2);
  }
  if (step != SQLITE_DONE) return StoreProblem(db_, path_, "reading the outcomes");
  return counts;
}

base::Result<std::optional<PointStatusRow>> Store::PointStatus(std::int64_t point) {
  Statement select(db_, "SELECT replications, reason FROM point_status WHERE point = ?");
  if (!select.ok()) return StoreProblem(db_, path_, "reading the point status");
  select.Bind(1, point);
  const int step = select.Step();
  // No row means that the point has not been declared finished. That is a normal answer, given as
  // an empty optional inside a successful result.
  if (step == SQLITE_DONE) return std::optional<PointStatusRow>();
  if (step != SQLITE_ROW) return StoreProblem(db_, path_, "reading the point status");
  PointStatusRow row;
  row.point = point;
  row.replications = select.Integer(0);
  const std::string reason = select.Text(1);
  // A text that is neither of the two, NULL included, counts as PerPoint.
  row.reason = reason == "half_width" ? StopReason::HalfWidth
               : reason == "at_most"  ? StopReason::AtMost
                                      : StopReason::PerPoint;
  return std::optional<PointStatusRow>(row);
}

// Stores experiments and statuses in one transaction, so a point is not marked finished without
// the experiments handed over with it. An experiment that is already stored violates the primary
// key, and then nothing of the call is kept.
base::Status Store::Write(const std::vector<ExperimentRow>& experiments,
                          const std::vector<PointStatusRow>& statuses) {
  // Nothing to store, so the write lock is not taken.
  if (experiments.empty() && statuses.empty()) return {};
  Transaction transaction(db_, path_);
  if (base::Status begun = transaction.Begin(); !begun) return begun;
  const auto failed = [&] { return StoreProblem(db_, path_, "storing experiments"); };
  // These inserts name no columns: the binding numbers are the column positions in Schema.
  Statement experiment(db_, "INSERT INTO experiments VALUES(?, ?, ?, ?, ?)");
  Statement outcome(db_, "INSERT INTO outcomes VALUES(?, ?, ?, ?)");
  Statement metric(db_, "INSERT INTO metrics VALUES(?, ?, ?, ?)");
  Statement holder(db_, "INSERT INTO holders_at VALUES(?, ?, ?, ?, ?)");
  Statement status(db_, "INSERT OR REPLACE INTO point_status VALUES(?, ?, ?)");
  if (!experiment.ok() || !outcome.ok() || !metric.ok() || !holder.ok() || !status.ok())
    return failed();
  for (const ExperimentRow& row : experiments) {
    experiment.Bind(1, row.point);
    experiment.Bind(2, row.replication);
    experiment.Bind(3, std::string(row.endedEarly ? "ended early" : "finished"));
    experiment.Bind(4, row.finalYear);
    experiment.Bind(5, row.seconds);
    if (experiment.Step() != SQLITE_DONE) return failed();
    experiment.Reset();
    // One row for each city, numbered from 1 in the order the cities were given to Create.
    for (std::size_t c = 0; c < row.outcomes.size(); ++c) {
      outcome.Bind(1, row.point);
      outcome.Bind(2, row.replication);
      outcome.Bind(3, static_cast<std::int64_t>(c + 1));
      outcome.Bind(4, static_cast<std::int64_t>(row.outcomes[c]));
      if (outcome.Step() != SQLITE_DONE) return failed();
      outcome.Reset();
    }
    // A metric's name may occur once per experiment; a second one breaks the primary key and with
    // it the whole call.
    for (const Metric& m : row.metrics) {
      metric.Bind(1, row.point);
      metric.Bind(2, row.replication);
      metric.Bind(3, m.name);
      metric.Bind(4, m.value);
      if (metric.Step() != SQLITE_DONE) return failed();
      metric.Reset();
    }
    // One row per stored year and city, so 3 years of 50 cities add 150 rows for each experiment.
    for (const HoldersAt& at : row.holdersAt) {
      for (std::size_t c = 0; c < at.holders.size(); ++c) {
        holder.Bind(1, row.point);
        holder.Bind(2, row.replication);
        holder.Bind(3, at.year);
        holder.Bind(4, static_cast<std::int64_t>(c + 1));
        holder.Bind(5, static_cast<std::int64_t>(at.holders[c]));
        if (holder.Step() != SQLITE_DONE) return failed();
        holder.Reset();
      }
    }
  }
  // Unlike experiments, a status may be written again: the new row replaces the point's old one.
  for (const PointStatusRow& row : statuses) {
    status.Bind(1, row.point);
    status.Bind(2, row.replications);
    status.Bind(3, std::string(StopReasonName(row.reason)));
    if (status.Step() != SQLITE_DONE) return failed();
    status.Reset();
  }
  return transaction.Commit();
}

// Adds the results of another store to this one, all of them or none. Points, parameters and
// cities are not copied, so the numbers in the rows have to mean the same in both stores, and the
// tables have to have the same column order.
base::Status Store::CopyRowsFrom(const std::string& path) {
  if (base::Status attached = Execute(
          db_, path_, "ATTACH DATABASE " + TextLiteral(path) + " AS part", "reading " + path);
      !attached)
    return attached;
  // The lambda bounds the life of the transaction: on every return it has been committed or rolled
  // back before the DETACH below, which SQLite refuses for a database that is still in use.
  base::Status copied = [&]() -> base::Status {
    Transaction transaction(db_, path_);
    if (base::Status begun = transaction.Begin(); !begun) return begun;
    for (const char* table : RowTables) {
      const std::string name(table);
      // INSERT without OR: a row already here fails the primary key, and the whole copy.
      if (base::Status copy =
              Execute(db_, path_, "INSERT INTO main." + name + " SELECT * FROM part." + name,
                      "copying " + name + " from " + path);
          !copy)
        return copy;
    }
    // The parts' runs too, so that the gathered study says how long all of it took.
    bool runs = false;
    {
      // The inner block finalizes this query before the copying goes on. A part without the table
      // is not a problem; it has no runs to add.
      Statement logged(db_,
                       "SELECT 1 FROM part.sqlite_master WHERE type = 'table' AND name = 'runs'");
      runs = logged.ok() && logged.Step() == SQLITE_ROW;
    }
    // Creates the table here if this store has none yet, then appends. The columns are named, so
    // this copy does not depend on their order in the part.
    if (runs)
      if (base::Status copy = Execute(db_, path_,
                                      std::string(RunsTable) +
                                          "; INSERT INTO main.runs SELECT started, dorov, part, "
                                          "experiments, wall_seconds, cpu_seconds, jobs, cores "
                                          "FROM part.runs",
                                      "copying the runs from " + path);
          !copy)
        return copy;
    return transaction.Commit();
  }();
  // Runs after success and failure alike. Were the name part still attached, the next call on this
  // store could not attach its own file. The result is ignored so that the outcome of the copy is
  // what the caller sees.
  sqlite3_exec(db_, "DETACH DATABASE part", nullptr, nullptr, nullptr);
  return copied;
}

// Creates the table at the first logged run, then adds one row. No transaction is needed for that
// single insert, which SQLite commits by itself.
base::Status Store::LogRun(const StoreRun& run) {
  if (base::Status made = Execute(db_, path_, RunsTable, "logging the run"); !made) return made;
  Statement insert(db_, "INSERT INTO runs VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
  if (!insert.ok()) return StoreProblem(db_, path_, "logging the run");
  insert.Bind(1, run.started);
  insert.Bind(2, run.version);
  // Left unbound, the column is NULL, so a run without a part differs from one with a name.
  if (!run.part.empty()) insert.Bind(3, run.part);
  insert.Bind(4, run.experiments);
  insert.Bind(5, run.wallSeconds);
  insert.Bind(6, run.cpuSeconds);
  insert.Bind(7, run.jobs);
  insert.Bind(8, run.cores);
  if (insert.Step() != SQLITE_DONE) return StoreProblem(db_, path_, "logging the run");
  return {};
}

// Writes a compacted copy of the committed content, including what is still in the write-ahead
// log, which copying the main file alone would miss. SQLite refuses a target that exists and is
// not empty.
base::Status Store::CopyTo(const std::string& path) {
  return Execute(db_, path_, "VACUUM INTO " + TextLiteral(path), "copying the store to " + path);
}

// A value inserts or replaces the key, and an empty optional deletes it; deleting an absent key
// succeeds. The key is the first binding in both statements. Without file_sha256 the store could
// no longer be opened.
base::Status Store::SetStudyKey(const std::string& key, const std::optional<std::string>& value) {
  Statement statement(
      db_, value ? "INSERT OR REPLACE INTO study VALUES(?, ?)" : "DELETE FROM study WHERE key = ?");
  if (!statement.ok()) return StoreProblem(db_, path_, "writing the study");
  statement.Bind(1, key);
  if (value) statement.Bind(2, *value);
  if (statement.Step() != SQLITE_DONE) return StoreProblem(db_, path_, "writing the study");
  return {};
}

base::Result<std::int64_t> Store::ExperimentCount() {
  Statement select(db_, "SELECT count(*) FROM experiments");
  if (!select.ok() || select.Step() != SQLITE_ROW)
    return StoreProblem(db_, path_, "reading the experiments");
  return select.Integer(0);
}

// Looks at the experiments alone, so a point is listed as soon as one replication is stored,
// finished or not.
base::Result<std::vector<std::int64_t>> Store::PointsWithExperiments() {
  return PointList("SELECT DISTINCT point FROM experiments ORDER BY point");
}

// A point is unfinished as long as it has no row in point_status, however many experiments it has;
// points of all rounds are included. NOT IN would return nothing if the inner list held a NULL,
// but point is that table's integer primary key and cannot be NULL.
base::Result<std::vector<std::int64_t>> Store::UnfinishedPoints() {
  return PointList(
      "SELECT point FROM points WHERE point NOT IN (SELECT point FROM point_status) ORDER BY "
      "point");
}

// Runs a fixed query that takes no bindings and returns the point number as its first column.
base::Result<std::vector<std::int64_t>> Store::PointList(const char* sql) {
  Statement select(db_, sql);
  if (!select.ok()) return StoreProblem(db_, path_, "reading the experiments");
  std::vector<std::int64_t> points;
  int step = 0;
  while ((step = select.Step()) == SQLITE_ROW) points.push_back(select.Integer(0));
  if (step != SQLITE_DONE) return StoreProblem(db_, path_, "reading the experiments");
  return points;
}

namespace {

// Tables of fits, made by the first fit of a store.
constexpr const char* FitSchema = R"(
CREATE TABLE IF NOT EXISTS fit_runs(fit INTEGER PRIMARY KEY, observations TEXT UNIQUE,
  file_name TEXT, created TEXT, rounds INTEGER, stopped TEXT);
CREATE TABLE IF NOT EXISTS fit_points(fit INTEGER, round INTEGER, point INTEGER,
  log_prior REAL, log_likelihood REAL, smoothed_log_likelihood REAL, standard_error REAL,
  replications INTEGER, weight REAL,
  PRIMARY KEY(fit, round, point)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS fit_parameters(fit INTEGER, round INTEGER, parameter TEXT,
  mean REAL, low REAL, high REAL, prior_low REAL, prior_high REAL, effective_points REAL,
  PRIMARY KEY(fit, round, parameter)) WITHOUT ROWID;
)";

// Returns the first column of the query in the order of its rows; the callers sort by number so
// that a position stands for a number.
base::Result<std::vector<std::string>> NamesOf(sqlite3* db, const std::string& path,
                                               const std::string& sql) {
  Statement select(db, sql);
  if (!select.ok()) return StoreProblem(db, path, "reading the names");
  std::vector<std::string> names;
  int step = 0;
  while ((step = select.Step()) == SQLITE_ROW) names.push_back(select.Text(0));
  if (step != SQLITE_DONE) return StoreProblem(db, path, "reading the names");
  return names;
}

}  // namespace

base::Result<std::vector<std::string>> Store::CityNames() {
  return NamesOf(db_, path_, "SELECT name FROM cities ORDER BY city");
}

// Leaves out ethnos 0, so the name of ethnos e is at index e - 1.
base::Result<std::vector<std::string>> Store::EthnosNames() {
  return NamesOf(db_, path_, "SELECT name FROM ethnoses WHERE ethnos >= 1 ORDER BY ethnos");
}

// Appends points to an existing store under new numbers and returns these in the order of the
// input. Either all points are added or none. New points have no status, so UnfinishedPoints lists
// them.
base::Result<std::vector<std::int64_t>> Store::AddPoints(const std::vector<StoredPoint>& points,
                                                         int round) {
  const base::Result<std::vector<StoredParameter>> parameters = Parameters();
  if (!parameters) return parameters.problem();
  Transaction transaction(db_, path_);
  if (base::Status begun = transaction.Begin(); !begun) return begun.problem();
  // max over an empty table is NULL, which coalesce turns into 0, so numbering starts at 1; with
  // 120 points the next is 121. Reading it inside the transaction keeps another writer from taking
  // the same number.
  Statement last(db_, "SELECT coalesce(max(point), 0) FROM points");
  if (!last.ok() || last.Step() != SQLITE_ROW) return StoreProblem(db_, path_, "adding points");
  std::int64_t next = last.Integer(0) + 1;
  // Here the round is bound too, so the values begin at binding 5, one later than in Create.
  std::string sql = "INSERT INTO points VALUES(?, ?, ?, ?";
  for (std::size_t k = 0; k < parameters->size(); ++k) sql += ", ?";
  Statement insert(db_, sql + ")");
  if (!insert.ok()) return StoreProblem(db_, path_, "adding points");
  std::vector<std::int64_t> numbers;
  for (const StoredPoint& point : points) {
    insert.Bind(1, next);
    insert.Bind(2, static_cast<std::int64_t>(round));
    insert.Bind(3, point.role);
    insert.Bind(4, point.base);
    // Values beyond the number of parameters are ignored, and missing ones stay NULL.
    for (std::size_t k = 0; k < point.values.size() && k < parameters->size(); ++k)
      insert.Bind(static_cast<int>(k + 5), point.values[k]);
    if (insert.Step() != SQLITE_DONE) return StoreProblem(db_, path_, "adding points");
    insert.Reset();
    numbers.push_back(next++);
  }
  if (base::Status committed = transaction.Commit(); !committed) return committed.problem();
  return numbers;
}

// Round 0 holds the points the store was made with; later rounds are those given to AddPoints. A
// round without points gives an empty list.
base::Result<std::vector<std::int64_t>> Store::PointsOfRound(int round) {
  Statement select(db_, "SELECT point FROM points WHERE round = ? ORDER BY point");
  if (!select.ok()) return StoreProblem(db_, path_, "reading the points");
  select.Bind(1, static_cast<std::int64_t>(round));
  std::vector<std::int64_t> points;
  int step = 0;
  while ((step = select.Step()) == SQLITE_ROW) points.push_back(select.Integer(0));
  if (step != SQLITE_DONE) return StoreProblem(db_, path_, "reading the points");
  return points;
}

// Returns [r][city - 1], with r the position of the replication in the ascending list of
// Replications and not its number. With a year the holders come from holders_at, without one from
// the final outcomes.
base::Result<std::vector<std::vector<int>>> Store::Holders(std::int64_t point,
                                                           std::optional<int> year) {
  const base::Result<std::int64_t> cities = CityCount();
  if (!cities) return cities.problem();
  const base::Result<std::vector<std::int64_t>> replications = Replications(point);
  if (!replications) return replications.problem();
  // Maps a replication's number to its row: replications 1, 2 and 5 get rows 0, 1 and 2.
  std::map<std::int64_t, std::size_t> place;
  for (std::size_t r = 0; r < replications->size(); ++r) place[(*replications)[r]] = r;
  // A city without a stored row keeps 0, which looks the same as ethnos 0. So a year that was not
  // stored gives rows of zeros and not a problem.
  std::vector<std::vector<int>> holders(replications->size(),
                                        std::vector<int>(static_cast<std::size_t>(*cities), 0));
  Statement select(db_, year ? "SELECT replication, city, ethnos FROM holders_at WHERE point = ? "
                               "AND year = ?"
                             : "SELECT replication, city, ethnos FROM outcomes WHERE point = ?");
  if (!select.ok()) return StoreProblem(db_, path_, "reading the holders");
  select.Bind(1, point);
  // Only the query on holders_at has this second placeholder.
  if (year) select.Bind(2, static_cast<std::int64_t>(*year));
  int step = 0;
  while ((step = select.Step()) == SQLITE_ROW) {
    const auto found = place.find(select.Integer(0));
    const std::int64_t city = select.Integer(1);
    // Leaves out rows whose replication has no experiment or whose city is out of range, so the
    // indexes below stay inside the table.
    if (found != place.end() && city >= 1 && city <= *cities)
      holders[found->second][static_cast<std::size_t>(city - 1)] =
          static_cast<int>(select.Integer(2));
  }
  if (step != SQLITE_DONE) return StoreProblem(db_, path_, "reading the holders");
  return holders;
}

// Puts the point back among those of UnfinishedPoints; its experiments stay. A point without a
// status is left as it is, without a problem.
base::Status Store::ClearPointStatus(std::int64_t point) {
  Statement remove(db_, "DELETE FROM point_status WHERE point = ?");
  if (!remove.ok()) return StoreProblem(db_, path_, "clearing a point's status");
  remove.Bind(1, point);
  if (remove.Step() != SQLITE_DONE) return StoreProblem(db_, path_, "clearing a point's status");
  return {};
}

// Finds the fit recorded for these observations or starts a new one, and returns its number. It
// also creates the fit tables, so on a store that has had no fit it has to run before the other
// fit methods, whose statements would not prepare. fileName is used only for a new fit; a known
// one keeps its first name.
base::Result<std::int64_t> Store::FitOf(const std::string& observations,
                                        const std::string& fileName) {
  if (base::Status made = Execute(db_, path_, FitSchema, "making the fit tables"); !made)
    return made.problem();
  Statement select(db_, "SELECT fit FROM fit_runs WHERE observations = ?");
  if (!select.ok()) return StoreProblem(db_, path_, "reading the fits");
  select.Bind(1, observations);
  const int step = select.Step();
  if (step == SQLITE_ROW) return select.Integer(0);
  if (step != SQLITE_DONE) return StoreProblem(db_, path_, "reading the fits");
  // A new fit starts with 0 rounds, and stopped is NULL until SetFitStop fills it in.
  Statement insert(
      db_, "INSERT INTO fit_runs(observations, file_name, created, rounds) VALUES(?, ?, ?, 0)");
  if (!insert.ok()) return StoreProblem(db_, path_, "recording the fit");
  insert.Bind(1, observations);
  insert.Bind(2, fileName);
  insert.Bind(3, base::UtcNow());
  if (insert.Step() != SQLITE_DONE) return StoreProblem(db_, path_, "recording the fit");
  // fit is an integer primary key and so the same as the row's rowid, which makes the last rowid
  // the number of the new fit.
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
}

// Returns one round of a fit, ordered by point. A round that was not written gives an empty list.
base::Result<std::vector<FitPointRow>> Store::FitPoints(std::int64_t fit, int round) {
  Statement select(db_,
                   "SELECT point, log_prior, log_likelihood, smoothed_log_likelihood, "
                   "standard_error, replications, weight "
                   "FROM fit_points WHERE fit = ? AND round = ? ORDER BY point");
  if (!select.ok()) return StoreProblem(db_, path_, "reading the fit");
  select.Bind(1, fit);
  select.Bind(2, static_cast<std::int64_t>(round));
  std::vector<FitPointRow> rows;
  int step = 0;
  // Keeps NULL apart from 0.0, since 0 is a possible value of a log likelihood. A standard error
  // that was infinite when written comes back empty.
  const auto optional = [&](int column) {
    return select.Null(column) ? std::optional<double>()
                               : std::optional<double>(select.Real(column));
  };
  while ((step = select.Step()) == SQLITE_ROW) {
    FitPointRow row;
    row.fit = fit;
    row.round = round;
    row.point = select.Integer(0);
    row.logPrior = select.Real(1);
    row.logLikelihood = optional(2);
    row.smoothedLogLikelihood = optional(3);
    row.standardError = optional(4);
    row.replications = select.Integer(5);
    row.weight = optional(6);
    rows.push_back(row);
  }
  if (step != SQLITE_DONE) return StoreProblem(db_, path_, "reading the fit");
  return rows;
}

// Writes all rows or none. A row with the same fit, round and point is replaced, so a round can be
// written again; points stored earlier that are missing from rows stay.
base::Status Store::WriteFitPoints(const std::vector<FitPointRow>& rows) {
  Transaction transaction(db_, path_);
  if (base::Status begun = transaction.Begin(); !begun) return begun;
  Statement insert(db_, "INSERT OR REPLACE INTO fit_points VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!insert.ok()) return StoreProblem(db_, path_, "recording the fit");
  for (const FitPointRow& row : rows) {
    insert.Bind(1, row.fit);
    insert.Bind(2, static_cast<std::int64_t>(row.round));
    insert.Bind(3, row.point);
    insert.Bind(4, row.logPrior);
    insert.Bind(5, row.logLikelihood);
    insert.Bind(6, row.smoothedLogLikelihood);
    // An error that cannot be estimated (one replication) is infinite; SQLite keeps NULL.
    insert.Bind(7, row.standardError && std::isfinite(*row.standardError) ? row.standardError
                                                                          : std::nullopt);
    insert.Bind(8, row.replications);
    insert.Bind(9, row.weight);
    if (insert.Step() != SQLITE_DONE) return StoreProblem(db_, path_, "recording the fit");
    insert.Reset();
  }
  return transaction.Commit();
}

// Works like WriteFitPoints, with one row per fit, round and parameter name.
base::Status Store::WriteFitParameters(const std::vector<FitParameterRow>& rows) {
  Transaction transaction(db_, path_);
  if (base::Status begun = transaction.Begin(); !begun) return begun;
  Statement insert(db_, "INSERT OR REPLACE INTO fit_parameters VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!insert.ok()) return StoreProblem(db_, path_, "recording the fit");
  for (const FitParameterRow& row : rows) {
    insert.Bind(1, row.fit);
    insert.Bind(2, static_cast<std::int64_t>(row.round));
    insert.Bind(3, row.parameter);
    insert.Bind(4, row.mean);
    insert.Bind(5, row.low);
    insert.Bind(6, row.high);
    insert.Bind(7, row.priorLow);
    insert.Bind(8, row.priorHigh);
    insert.Bind(9, row.effectivePoints);
    if (insert.Step() != SQLITE_DONE) return StoreProblem(db_, path_, "recording the fit");
    insert.Reset();
  }
  return transaction.Commit();
}

// Sets the number of rounds and the reason for stopping on the row FitOf made. An unknown fit
// matches no row, and the update then succeeds without changing anything.
base::Status Store::SetFitStop(std::int64_t fit, int rounds, const std::string& stopped) {
  Statement update(db_, "UPDATE fit_runs SET rounds = ?, stopped = ? WHERE fit = ?");
  if (!update.ok()) return StoreProblem(db_, path_, "recording the fit");
  update.Bind(1, static_cast<std::int64_t>(rounds));
  update.Bind(2, stopped);
  update.Bind(3, fit);
  if (update.Step() != SQLITE_DONE) return StoreProblem(db_, path_, "recording the fit");
  return {};
}

}  // namespace dorov
