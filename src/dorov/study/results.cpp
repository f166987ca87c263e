#include "dorov/study/results.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <string_view>

#include "base/cp866.h"
#include "base/files.h"
#include "dorov/model/scenario.h"
#include "dorov/study/journal.h"

namespace dorov {
namespace {

constexpr std::string_view LineEnd = "\r\n";

// The lines of a table one after another into the string given: false at the end.
using TableLines = std::function<bool(std::string&)>;
// Takes a city's name and its result line, which it may move from.
using TableCity = std::function<void(std::string& name, std::string& row)>;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\x1a';
}

}  // namespace

// A decimal number read as the table's format reads it: blanks skipped, the digits up to
// the next blank, and the rest of the line skipped.
std::optional<unsigned long> ParseCountLine(std::string_view line) {
  std::size_t begin = 0;
  while (begin < line.size() && IsBlank(line[begin])) ++begin;
  std::size_t end = begin;
  unsigned long value = 0;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') {
    if (value > 99'999'999) return std::nullopt;  // beyond MaxExperiments
    value = value * 10 + static_cast<unsigned long>(line[end] - '0');
    ++end;
  }
  if (end == begin) return std::nullopt;
  if (end < line.size() && !IsBlank(line[end])) return std::nullopt;  // "5x" is no number
  return value;
}

// Decimal, right-aligned with blanks in `width` characters; a longer number is whole.
void AppendNumber(std::string& out, unsigned long value, std::size_t width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), ' ');
  out += digits;
}

namespace {

std::string Shown(std::string_view cp866) {
  constexpr std::size_t Longest = 60;
  if (cp866.size() <= Longest) return "\"" + base::Cp866ToUtf8(cp866) + "\"";
  return "\"" + base::Cp866ToUtf8(cp866.substr(0, Longest)) + "...\" (" +
         std::to_string(cp866.size()) + " characters)";
}

// One field of a result line: the ethnos 0 to 10, right-aligned in 2 characters.
bool SoundField(char first, char second) {
  if (first == ' ') return second >= '0' && second <= '9';
  return first == '1' && second == '0';
}

// The ethnos a sound field names.
unsigned FieldValue(char first, char second) {
  return first == '1' ? 10u : static_cast<unsigned>(second - '0');
}

// The table text of `reading` with its header as a run writes it: the city count in 3
// characters only while the table holds its first experiment (`created`), in 2 once it has
// been rewritten.
std::string TableText(const TableReading& table, bool created) {
  std::string out;
  out.append(CitiesWord).append(LineEnd);
  AppendNumber(out, table.names.size(), created ? 3 : 2);
  out.append(LineEnd).append(ExperimentsWord).append(LineEnd);
  AppendNumber(out, table.experiments, 4);
  out.append(LineEnd);
  for (std::size_t c = 0; c < table.names.size(); ++c)
    out.append(table.names[c]).append(LineEnd).append(table.rows[c]).append(LineEnd);
  return out;
}

void AddColumn(TableReading& table, const std::vector<std::uint8_t>& column) {
  ++table.experiments;
  for (std::size_t c = 0; c < table.rows.size(); ++c) AppendNumber(table.rows[c], column.at(c), 2);
}

// A new table holding `columns`, as the first of them creates it and the others extend it.
std::string CreatedTable(const std::vector<std::string>& names,
                         const std::vector<std::vector<std::uint8_t>>& columns) {
  TableReading table;
  table.names = names;
  table.rows.resize(names.size());
  for (const std::vector<std::uint8_t>& column : columns) AddColumn(table, column);
  return TableText(table, columns.size() == 1);
}

base::Result<std::string> ExtendedTable(TableReading table,
                                        const std::vector<std::vector<std::uint8_t>>& columns) {
  if (table.verdict != TableVerdict::Fits) return base::Problem{table.problem};
  if (table.experiments > MaxExperiments - columns.size())
    return base::Problem{"line 4: the table is full at " + std::to_string(MaxExperiments) +
                         " experiments"};
  for (const std::vector<std::uint8_t>& column : columns) AddColumn(table, column);
  return TableText(table, false);
}

base::Problem ForeignTable(const std::string& name, const std::string& what) {
  return base::Problem{"results table " + name + " does not fit this scenario: " + what};
}

// The old table's contents and permissions, or nothing when there is no table yet.
struct OldTable {
  std::string text;
  mode_t mode = 0;
  std::optional<std::string> unusable;  // why it cannot be replaced though it is ours
};

base::Result<std::optional<OldTable>> ReadOldTable(const std::string& name) {
  base::RegularFile file = base::ReadRegularFile(name, MaxTableBytes);
  OldTable table;
  switch (file.state) {
    case base::FileState::Missing:
      return std::optional<OldTable>();
    case base::FileState::Read:
      break;
    case base::FileState::TooLong:
      table.unusable = file.problem.message;
      return std::optional<OldTable>(std::move(table));
    case base::FileState::Failed:
      return file.problem;
    case base::FileState::BadName:
    case base::FileState::NotRegular:
      return base::Problem{"results table " + name + ": " + file.problem.message};
  }
  table.text = std::move(file.bytes);
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return base::FileProblem("Open", name, errno);
  table.mode = info.st_mode & 07777;
  return std::optional<OldTable>(std::move(table));
}

// An advisory lock held from the reading of the old table to the renaming of the new one,
// so that programs adding to one table one after another all land. The lock file beside
// the table is removed by its holder; whoever then holds a lock on a removed file tries
// again on the new one.
class TableLock {
 public:
  explicit TableLock(std::string table) : table_(std::move(table)), path_(table_ + ".lock") {}
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  ~TableLock() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
  }

  // Failures name the table, whose directory is where a file could not be made. Without
  // `wait`, a lock another holds is a problem at once (`busy` says so).
  base::Status Take(bool wait = true, bool* busy = nullptr) {
    for (;;) {
      fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd_ < 0) return base::FileProblem("Create", table_, errno);
      while (::flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        if (busy != nullptr) *busy = error == EWOULDBLOCK;
        ::close(fd_);
        fd_ = -1;
        return base::FileProblem("Lock", path_, error);
      }
      struct stat held {
      }, named{};
      if (::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        return {};
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  std::string table_, path_;
  int fd_ = -1;
};

}  // namespace

bool TableBeingWritten(const std::string& name) {
  const std::string lock = name + ".lock";
  const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // a lock taken here goes with the descriptor
  return held;
}

namespace {

// The temporaries beside the table that replacements of it or of its manifest make.
std::vector<std::filesystem::path> TemporariesOf(const std::string& table) {
  namespace fs = std::filesystem;
  const fs::path path(table);
  const fs::path directory = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if ((base::IsTemporaryOf(table, name) || base::IsTemporaryOf(TableManifestName(table), name)) &&
        entry->is_regular_file(error))
      found.push_back(entry->path());
  }
  return found;
}

bool HasStaleTemporaries(const std::string& table) {
  return !TemporariesOf(table).empty();
}

// Temporaries of the table and its manifest whose writers died: under the lock nobody else
// is writing one.
void RemoveStaleTemporaries(const std::string& table) {
  for (const std::filesystem::path& temporary : TemporariesOf(table)) ::unlink(temporary.c_str());
}

bool ReadOnly(const std::string& name, mode_t mode) {
  return (mode & 0222) == 0 || ::access(name.c_str(), W_OK) != 0;
}

// The results that could not be added to `name`, in a new table of their own beside it.
// Under the lock no other writer of this table picks a name beside it.
base::Result<std::string> RescueTable(const std::string& name,
                                      const std::vector<std::string>& names,
                                      const std::vector<std::vector<std::uint8_t>>& columns) {
  static constexpr char Letters[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::random_device entropy;
  std::string rescue;
  struct stat info {};
  do {
    rescue = name + ".new-";
    for (int k = 0; k < 6; ++k) rescue += Letters[entropy() % (sizeof Letters - 1)];
  } while (::lstat(rescue.c_str(), &info) == 0);
  if (base::Status written = base::ReplaceFileAtomically(rescue, CreatedTable(names, columns));
      !written)
    return written.problem();
  return rescue;
}

}  // namespace

namespace {

// Lines 1 to 4 and the cities of a table, checked against `cities` as ReadTableText
// says, taken from `next` one after another (false at the end; CRs dropped). Each city's
// name and result line go to `city` once they are checked, so that no more than one line
// is held here; the reading's names and rows stay empty.
TableReading CheckTable(const TableLines& next, std::size_t cityCount, const TableCity& city) {
  TableReading table;
  int number = 0;  // of the line read last
  std::string line;
  // The next line, or false at the end of the table.
  const auto read = [&] {
    if (!next(line)) return false;
    ++number;
    std::erase(line, '\r');
    return true;
  };
  // A header line missing at the end reads as empty.
  const auto header = [&]() -> const std::string& {
    if (!read()) line.clear();
    return line;
  };
  const auto foreign = [&](const std::string& what) {
    table.verdict = TableVerdict::Foreign;
    table.problem = what;
    return table;
  };
  const auto damaged = [&](int at, const std::string& what) {
    table.verdict = TableVerdict::Damaged;
    table.problem = "line " + std::to_string(at) + ": " + what;
    return table;
  };
  if (header() != CitiesWord) return foreign("line 1 is not \"городов\"");
  const std::optional<unsigned long> cities = ParseCountLine(header());
  if (!cities) return foreign("line 2 holds no city count");
  if (*cities != cityCount)
    return foreign("line 2 gives " + std::to_string(*cities) + " cities, the scenario has " +
                   std::to_string(cityCount));
  if (header() != ExperimentsWord) return foreign("line 3 is not \"экспериментов\"");
  // A count that is no number would be rewritten as garbage: refuse the table instead.
  const std::optional<unsigned long> experiments = ParseCountLine(header());
  if (!experiments) return foreign("line 4 holds no number of experiments");
  table.experiments = *experiments;

  // Every result line holds one field per experiment that line 4 counts: a table whose
  // lines disagree with its count would be extended into one that says what it does not hold.
  const std::size_t fields = static_cast<std::size_t>(*experiments);
  const std::string counted = "line 4 says " + std::to_string(fields) + " experiments";
  std::string name;
  for (std::size_t c = 0; c < cityCount; ++c) {
    // The lines of the last cities may be missing at the end of a table of no experiments,
    // where they read as empty. Otherwise a table that ends early, after a city's name or
    // inside its results, was cut.
    if (table.missingCities > 0 || !read()) {
      if (fields > 0)
        return damaged(number + 1, "city " + std::to_string(c + 1) +
                                       " is missing: the table ends early, and " + counted);
      ++table.missingCities;
      name.clear();
      line.clear();
      city(name, line);
      continue;
    }
    name.assign(line);  // a copy, so that `line` keeps the room a result line takes
    if (name.size() > MaxCityNameLength)
      return damaged(number, "a city name has at most 41 characters, found " +
                                 std::to_string(name.size()) + " in " + Shown(name));
    if (!read())
      return damaged(number + 1, "the results of city " + std::to_string(c + 1) + " " +
                                     Shown(name) + " are missing: the table ends early");
    const std::string& row = line;
    if (row.size() % 2 != 0)
      return damaged(number, "a result line holds fields of 2 characters, found " +
                                 std::to_string(row.size()) + " characters");
    for (std::size_t k = 0; k < row.size(); k += 2) {
      if (!SoundField(row[k], row[k + 1]))
        return damaged(number, "field " + std::to_string(k / 2 + 1) +
                                   ": expected an ethnos from 0 to 10, found " +
                                   Shown(row.substr(k, 2)));
    }
    if (row.size() / 2 != fields)
      return damaged(number, std::to_string(row.size() / 2) + " results, " + counted);
    city(name, line);
  }
  return table;
}

}  // namespace

namespace {

TableReading ReadTableFor(std::string_view text, std::size_t cities) {
  std::size_t position = 0;
  const auto next = [&](std::string& line) {
    if (position >= text.size()) return false;
    const std::size_t end = std::min(text.find('\n', position), text.size());
    line.assign(text.substr(position, end - position));
    position = end + 1;
    return true;
  };
  std::vector<std::string> names, rows;
  TableReading table = CheckTable(next, cities, [&](std::string& name, std::string& row) {
    names.push_back(std::move(name));
    rows.push_back(std::move(row));
  });
  table.names = std::move(names);
  table.rows = std::move(rows);
  return table;
}

}  // namespace

TableReading ReadTableText(std::string_view text, const Scenario& scenario) {
  return ReadTableFor(text, scenario.Cities.size());
}

base::Result<std::string> ExtendTableText(std::string_view old, const Scenario& scenario,
                                          const std::vector<std::vector<std::uint8_t>>& columns) {
  return ExtendedTable(ReadTableText(old, scenario), columns);
}

std::string TableManifestName(const std::string& table) {
  return table + ".json";
}

std::string TableJournalName(const std::string& table) {
  return table + ".journal";
}

namespace {

// The journal is folded once its records take four times the table's bytes: each fold writes the
// table once, and the folds come at sizes that grow geometrically, so that the bytes written
// over a whole batch stay a small multiple of the final table's.
constexpr std::uint64_t FoldRatio = 4;
// A journal is folded before its records pass the largest table, so that every journal this
// program writes can be read back.
constexpr std::uint64_t MaxJournalBytes = 2 * MaxTableBytes;

std::string FingerprintOf(std::string_view bytes) {
  Fnv64 fnv;
  fnv.Add(bytes);
  return fnv.Hex();
}

// Enough of a file's status to tell whether anyone changed it since.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0;  // ns
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityFrom(const struct stat& info) {
  return {true, info.st_dev, info.st_ino, info.st_size,
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

FileIdentity IdentityOf(const std::string& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return {};
  return IdentityFrom(info);
}

void SyncDirectoryOf(const std::string& name) {
  const std::filesystem::path parent = std::filesystem::path(name).parent_path();
  const std::string directory = parent.empty() ? std::string(".") : parent.string();
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Removes `name`; one that is not there is no failure.
base::Status RemoveFile(const std::string& name) {
  if (::unlink(name.c_str()) != 0 && errno != ENOENT)
    return base::FileProblem("Delete", name, errno);
  return {};
}

// Whether the table `table` already holds the journal's `columns` after `before` experiments:
// a fold that renamed the table in and died before the journal went.
bool HoldsColumns(const OldTable& table, std::size_t cities, unsigned long before,
                  const std::vector<std::vector<std::uint8_t>>& columns) {
  if (columns.empty()) return false;
  const TableReading reading = ReadTableFor(table.text, cities);
  if (reading.verdict != TableVerdict::Fits || reading.missingCities > 0 ||
      reading.experiments != before + columns.size())
    return false;
  for (std::size_t c = 0; c < cities; ++c) {
    const std::string& row = reading.rows[c];
    if (row.size() < 2 * columns.size()) return false;
    std::string tail;
    for (const std::vector<std::uint8_t>& column : columns) AppendNumber(tail, column.at(c), 2);
    if (row.compare(row.size() - tail.size(), tail.size(), tail) != 0) return false;
  }
  return true;
}

std::string ResultsWords(std::size_t columns) {
  return columns == 1 ? "the results of this experiment"
                      : "the results of these " + std::to_string(columns) + " experiments";
}

// The problem of results that could not be added to `name` because `unusable`, kept in a
// new table beside it when that can be written.
base::Problem Rescued(const std::string& name, const std::vector<std::string>& names,
                      const std::vector<std::vector<std::uint8_t>>& columns,
                      const std::string& refused) {
  const base::Result<std::string> rescue = RescueTable(name, names, columns);
  const std::string results = ResultsWords(columns.size());
  if (!rescue)
    return base::Problem{refused + "\n" + results + " are lost: " + rescue.problem().message};
  return base::Problem{refused + "\n" + results + " are in the new table " + *rescue};
}

// The last steps of a record, once the table is in place: the manifest staged in
// `manifestFile` takes its place (or the manifest goes), then the journal goes.
base::Status EndRecord(const std::string& name, ManifestOp op,
                       base::FileReplacement& manifestFile) {
  if (op == ManifestOp::Write)
    if (base::Status committed = manifestFile.Commit(); !committed) return committed;
  if (op == ManifestOp::Remove)
    if (base::Status removed = RemoveFile(TableManifestName(name)); !removed) return removed;
  if (base::Status removed = RemoveFile(TableJournalName(name)); !removed) return removed;
  SyncDirectoryOf(name);
  return {};
}

// Brings the table `name` and its manifest to the state `journal` names and removes the
// journal; holding the lock. Done again after a kill at any point, it reaches the same state.
base::Status FoldJournal(const std::string& name, const Journal& journal) {
  std::vector<std::vector<std::uint8_t>> columns;
  for (const JournalRecord& record : journal.records)
    if (record.experiment) columns.push_back(record.column);
  const JournalBase& base = journal.base;
  const std::size_t cities = base.names.size();
  const base::Result<std::optional<OldTable>> read = ReadOldTable(name);
  if (!read) return read.problem();
  const OldTable* old = read->has_value() ? &**read : nullptr;
  const bool readable = old != nullptr && !old->unusable;

  bool applies = false;
  std::optional<std::string> text;  // the new table, when one is to be written
  std::string unusable = "it changed while they waited in " + TableJournalName(name);
  if (!base.tableExists && old == nullptr) {
    applies = true;
    if (!columns.empty()) text = CreatedTable(base.names, columns);
  } else if (base.tableExists && readable && FingerprintOf(old->text) == base.tableFingerprint &&
             columns.empty()) {
    applies = true;  // a replacement whose table took its place: the manifest follows
  } else if (base.tableExists && readable && FingerprintOf(old->text) == base.tableFingerprint) {
    const base::Result<std::string> extended =
        ExtendedTable(ReadTableFor(old->text, cities), columns);
    if (!extended)
      unusable = extended.problem().message;
    else if (!columns.empty() && ReadOnly(name, old->mode))
      unusable = "it is read-only, so it is not replaced";
    else
      applies = true;
    if (applies && !columns.empty()) text = *extended;
  } else if (readable && HoldsColumns(*old, cities, base.experiments, columns)) {
    applies = true;
  }
  const std::string journalName = TableJournalName(name);
  if (!applies) {
    // A replacement that never took place leaves nothing to keep.
    if (columns.empty()) return RemoveFile(journalName);
    const base::Problem problem = Rescued(
        name, base.names, columns, "results table " + name + " cannot be extended: " + unusable);
    if (base::Status removed = RemoveFile(journalName); !removed) return removed;
    return problem;
  }
  // The manifest is written whole before the table changes, so that a full disk stops the
  // fold while the old table and manifest still agree.
  const ManifestOutcome manifest = FinalManifest(journal);
  const std::string manifestName = TableManifestName(name);
  base::FileReplacement manifestFile(manifestName);
  if (manifest.op == ManifestOp::Write) {
    if (base::Status begun = manifestFile.Begin(); !begun) return begun;
    if (base::Status written = manifestFile.Write(manifest.text); !written) return written;
    if (base::Status synced = manifestFile.Sync(); !synced) return synced;
  }
  if (text)
    if (base::Status replaced = base::ReplaceFileAtomically(name, *text); !replaced)
      return replaced;
  return EndRecord(name, manifest.op, manifestFile);
}

// Folds the journal beside `name` when there is one; holding the lock.
base::Status FoldLeftJournal(const std::string& name) {
  const std::string journalName = TableJournalName(name);
  const base::RegularFile file = base::ReadRegularFile(journalName, MaxJournalBytes);
  if (file.state == base::FileState::Missing) return {};
  if (file.state != base::FileState::Read) return file.problem;
  const std::optional<Journal> journal = ParseJournal(file.bytes);
  // A journal whose first chunk was cut short holds no record.
  if (!journal) return RemoveFile(journalName);
  return FoldJournal(name, *journal);
}

}  // namespace

struct ResultsWriter::State {
  std::string name, journalName;
  std::vector<std::string> names;
  bool known = false;  // the files are as this writer last left them
  bool swept = false;  // temporaries of dead writers removed
  FileIdentity table, journal;
  int journalFd = -1;
  JournalBase base;
  unsigned long pending = 0;  // experiments appended since the table was read
  std::uint64_t tableBytes = 0, recordBytes = 0;
  std::string manifestText;  // as the journal's records leave it
  bool unsynced = false, directoryUnsynced = false;
  bool appended = false;  // a record went to a journal not folded since

  ~State() { CloseJournal(); }
  void CloseJournal() {
    if (journalFd >= 0) ::close(journalFd);
    journalFd = -1;
  }

  // Reads the table again (after folding a journal someone else left) and checks that
  // `column` can go onto it; holding the lock.
  base::Status Refresh(const std::vector<std::uint8_t>& column) {
    CloseJournal();
    known = false;
    if (!swept) {
      RemoveStaleTemporaries(name);
      swept = true;
    }
    if (base::Status folded = FoldLeftJournal(name); !folded) return folded;
    const base::Result<std::optional<OldTable>> old = ReadOldTable(name);
    if (!old) return old.problem();
    base = JournalBase{};
    base.names = names;
    tableBytes = 0;
    if (old->has_value()) {
      const OldTable& table = **old;
      std::optional<std::string> unusable = table.unusable;
      if (!unusable) {
        const TableReading reading = ReadTableFor(table.text, names.size());
        if (reading.verdict == TableVerdict::Foreign) return ForeignTable(name, reading.problem);
        const base::Result<std::string> extended = ExtendedTable(reading, {column});
        if (!extended)
          unusable = extended.problem().message;
        else if (ReadOnly(name, table.mode))
          unusable = "it is read-only, so it is not replaced";
        base.experiments = reading.experiments;
      }
      if (unusable)
        return Rescued(name, names, {column},
                       "results table " + name + " cannot be extended: " + *unusable);
      base.tableExists = true;
      base.tableFingerprint = FingerprintOf(table.text);
      tableBytes = table.text.size();
    }
    this->table = IdentityOf(name);
    journal = IdentityOf(journalName);
    pending = 0;
    recordBytes = 0;
    manifestText.clear();
    known = true;
    return {};
  }

  bool Unchanged() const {
    return known && IdentityOf(name) == table && IdentityOf(journalName) == journal;
  }

  base::Status Write(const std::string& bytes) {
    if (journalFd < 0) {
      journalFd = ::open(journalName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (journalFd < 0) return base::FileProblem("Create", journalName, errno);
      directoryUnsynced = true;
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t wrote = ::write(journalFd, rest.data(), rest.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        const int error = wrote < 0 ? errno : ENOSPC;
        // A record cut short is no record; the next reader reads up to the last whole one.
        known = false;
        CloseJournal();
        return base::FileProblem("Write", journalName, error);
      }
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    struct stat info {};
    if (::fstat(journalFd, &info) != 0) return base::FileProblem("Write", journalName, errno);
    journal = IdentityFrom(info);
    unsynced = true;
    appended = true;
    return {};
  }

  base::Status Fold() {
    CloseJournal();
    known = false;
    appended = false;
    unsynced = directoryUnsynced = false;
    return FoldLeftJournal(name);
  }
};

ResultsWriter::ResultsWriter(std::string name, const Scenario& scenario)
    : state_(std::make_unique<State>()) {
  state_->name = std::move(name);
  state_->journalName = TableJournalName(state_->name);
  for (const City& city : scenario.Cities) state_->names.push_back(city.Name);
}

ResultsWriter::~ResultsWriter() = default;

base::Status ResultsWriter::Append(const std::vector<std::uint8_t>& column,
                                   const TableWritten& written) {
  State& s = *state_;
  TableLock lock(s.name);
  if (base::Status taken = lock.Take(); !taken) return taken;
  if (!s.Unchanged())
    if (base::Status refreshed = s.Refresh(column); !refreshed) return refreshed;
  const unsigned long experiments = s.base.experiments + s.pending + 1;
  if (experiments > MaxExperiments)
    return Rescued(s.name, s.names, {column},
                   "results table " + s.name +
                       " cannot be extended: line 4: the table is full at " +
                       std::to_string(MaxExperiments) + " experiments");
  for (const std::uint8_t value : column)
    if (value > MaxJournalField)
      return base::Problem{"results table " + s.name + ": " + std::to_string(value) +
                           " names no ethnos"};
  JournalRecord record;
  record.column = column;
  if (written) {
    ManifestChange change = written(experiments);
    record.manifest = change.op;
    record.manifestText = std::move(change.text);
  }
  const std::string chunk = JournalRecordChunk(record, s.manifestText);
  const std::string bytes = s.journalFd < 0 ? JournalHeader(s.base) + chunk : chunk;
  if (base::Status appended = s.Write(bytes); !appended) return appended;
  ++s.pending;
  s.recordBytes += chunk.size();
  if (record.manifest == ManifestOp::Write) s.manifestText = std::move(record.manifestText);
  if (record.manifest == ManifestOp::Remove) s.manifestText.clear();
  if (s.recordBytes >= std::min(FoldRatio * s.tableBytes, MaxTableBytes)) return s.Fold();
  return {};
}

base::Status ResultsWriter::Sync() {
  State& s = *state_;
  if (s.journalFd >= 0 && s.unsynced) {
    int synced = ::fsync(s.journalFd);
    while (synced != 0 && errno == EINTR) synced = ::fsync(s.journalFd);
    if (synced != 0) return base::FileProblem("Write", s.journalName, errno);
  }
  if (s.directoryUnsynced) SyncDirectoryOf(s.journalName);
  s.unsynced = s.directoryUnsynced = false;
  return {};
}

base::Status ResultsWriter::Finish() {
  State& s = *state_;
  // Records stay to fold after a failed append too, whose journal is closed.
  if (!s.appended) return {};
  TableLock lock(s.name);
  if (base::Status taken = lock.Take(); !taken) return taken;
  return s.Fold();
}

base::Status WriteResultsColumn(const std::string& name, const Scenario& scenario,
                                const std::vector<std::uint8_t>& column) {
  return WriteResultsColumns(name, scenario, {column});
}

base::Status WriteResultsColumns(const std::string& name, const Scenario& scenario,
                                 const std::vector<std::vector<std::uint8_t>>& columns,
                                 const TableWritten& written) {
  ResultsWriter writer(name, scenario);
  for (const std::vector<std::uint8_t>& column : columns)
    if (base::Status appended = writer.Append(column, written); !appended) return appended;
  return writer.Finish();
}

base::Status SettleTable(const std::string& name) {
  // A lock file or temporaries left by a writer that died go too, once the lock is ours.
  const bool journal = IdentityOf(TableJournalName(name)).exists;
  if (!journal && !IdentityOf(name + ".lock").exists && !HasStaleTemporaries(name)) return {};
  // A writer holding the lock is alive and folds its journal itself; a reader does not wait.
  TableLock lock(name);
  bool busy = false;
  if (base::Status taken = lock.Take(false, &busy); !taken)
    return busy || !journal ? base::Status() : taken;
  RemoveStaleTemporaries(name);
  return FoldLeftJournal(name);
}

struct TableHold::State {
  std::string name;
  TableLock lock;
  explicit State(const std::string& table) : name(table), lock(table) {}
};

TableHold::TableHold(std::unique_ptr<State> state) : state_(std::move(state)) {}
TableHold::~TableHold() = default;

base::Result<std::unique_ptr<TableHold>> HoldTable(const std::string& name) {
  auto state = std::make_unique<TableHold::State>(name);
  if (base::Status taken = state->lock.Take(); !taken) return taken.problem();
  RemoveStaleTemporaries(name);
  if (base::Status folded = FoldLeftJournal(name); !folded) return folded.problem();
  return std::unique_ptr<TableHold>(new TableHold(std::move(state)));
}

base::Status TableHold::Replace(base::FileReplacement& table, const std::string& fingerprint,
                                const ManifestChange& manifest) {
  const std::string& name = state_->name;
  const std::string journalName = TableJournalName(name);
  JournalBase base;
  base.tableExists = true;
  base.tableFingerprint = fingerprint;
  JournalRecord record;
  record.experiment = false;
  record.manifest = manifest.op;
  record.manifestText = manifest.text;
  // The journal first: once it is on the disk, the new table and manifest are what a reader
  // finds as soon as the table has taken its place.
  {
    const int fd = ::open(journalName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return base::FileProblem("Create", journalName, errno);
    const std::string bytes = JournalHeader(base) + JournalRecordChunk(record, "");
    std::string_view rest = bytes;
    int error = 0;
    while (!rest.empty() && error == 0) {
      const ssize_t wrote = ::write(fd, rest.data(), rest.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0)
        error = wrote < 0 ? errno : ENOSPC;
      else
        rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    ::close(fd);
    if (error != 0) {
      ::unlink(journalName.c_str());
      return base::FileProblem("Write", journalName, error);
    }
    SyncDirectoryOf(name);
  }
  const ManifestOutcome outcome{manifest.op, manifest.text};
  const std::string manifestName = TableManifestName(name);
  base::FileReplacement manifestFile(manifestName);
  const auto abandon = [&](const base::Status& status) {
    ::unlink(journalName.c_str());
    return status;
  };
  if (outcome.op == ManifestOp::Write) {
    if (base::Status begun = manifestFile.Begin(); !begun) return abandon(begun);
    if (base::Status written = manifestFile.Write(outcome.text); !written) return abandon(written);
    if (base::Status synced = manifestFile.Sync(); !synced) return abandon(synced);
  }
  if (base::Status committed = table.Commit(); !committed) return abandon(committed);
  return EndRecord(name, outcome.op, manifestFile);
}
namespace {

// Why a table read as `reading` is refused, naming the file `name`; nullopt when it fits.
std::optional<base::Problem> Refused(const TableReading& reading, const std::string& name) {
  if (reading.verdict == TableVerdict::Foreign) return ForeignTable(name, reading.problem);
  if (reading.verdict == TableVerdict::Damaged)
    return base::Problem{"results table " + name + " is damaged: " + reading.problem};
  return std::nullopt;
}

// Why the table file `name` could not be read, as `file` found it.
base::Problem Unread(const std::string& name, const base::RegularFile& file) {
  switch (file.state) {
    case base::FileState::Missing:
      return base::Problem{"results table " + name + " does not exist"};
    case base::FileState::Failed:
      return file.problem;
    default:
      return base::Problem{"results table " + name + ": " + file.problem.message};
  }
}

}  // namespace

base::Result<ResultsTable> ParseResultsTable(std::string_view text, const std::string& name,
                                             const Scenario& scenario) {
  const TableReading reading = ReadTableText(text, scenario);
  if (std::optional<base::Problem> refused = Refused(reading, name)) return *refused;
  ResultsTable table;
  table.experiments = reading.experiments;
  table.names = reading.names;
  for (const std::string& fields : reading.rows) {
    std::vector<std::optional<unsigned>>& row = table.results.emplace_back();
    for (std::size_t k = 0; k < fields.size(); k += 2)
      row.push_back(FieldValue(fields[k], fields[k + 1]));
  }
  return table;
}

base::Result<ResultsTable> ReadResultsTable(const std::string& name, const Scenario& scenario) {
  const base::RegularFile file = base::ReadRegularFile(name, MaxTableBytes);
  if (file.state != base::FileState::Read) return Unread(name, file);
  return ParseResultsTable(file.bytes, name, scenario);
}

base::Result<TableCounts> CountResultsTable(const std::string& name, const Scenario& scenario) {
  base::Result<SplitCounts> counted = CountResultsTableApart(name, scenario, {});
  if (!counted) return counted.problem();
  return std::move(counted->kept);
}

base::Result<SplitCounts> CountResultsTableApart(const std::string& name, const Scenario& scenario,
                                                 const std::vector<std::uint64_t>& apart) {
  base::LineFile file;
  if (file.Open(name, MaxTableBytes) != base::FileState::Read) return Unread(name, file.Outcome());
  SplitCounts counts;
  const TableReading reading = CheckTable(
      [&](std::string& line) { return file.Next(line); }, scenario.Cities.size(),
      [&](std::string& city, std::string& row) {
        counts.apart.names.push_back(city);
        counts.kept.names.push_back(std::move(city));
        std::array<unsigned long, FieldValues>& held = counts.kept.counts.emplace_back();
        std::array<unsigned long, FieldValues>& aside = counts.apart.counts.emplace_back();
        held.fill(0);
        aside.fill(0);
        auto next = apart.begin();
        for (std::size_t k = 0; k < row.size(); k += 2) {
          const bool set = next != apart.end() && *next == k / 2;
          if (set) ++next;
          ++(set ? aside : held)[FieldValue(row[k], row[k + 1])];
        }
      });
  // A failure to read the rest of the file comes first, as it does for a whole read.
  if (file.Outcome().state != base::FileState::Read) return Unread(name, file.Outcome());
  if (std::optional<base::Problem> refused = Refused(reading, name)) return *refused;
  const auto below = static_cast<unsigned long>(std::count_if(
      apart.begin(), apart.end(), [&](std::uint64_t k) { return k < reading.experiments; }));
  counts.apart.experiments = below;
  counts.kept.experiments = reading.experiments - below;
  return counts;
}

}  // namespace dorov
