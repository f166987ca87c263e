// results: the results table, a text file with one column per recorded experiment holding,
// for every city, the ethnos that dominated its cell when the run ended. The table is never
// changed in place: each new version replaces the old one only once it is complete.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/result.h"
#include "dorov/model/quantities.h"
#include "dorov/model/world.h"
#include "dorov/study/journal.h"

namespace dorov {

// The dominant ethnos (0 for none) of every city's cell, city 1 first.
inline std::vector<std::uint8_t> ResultsColumn(const World& world) {
  std::vector<std::uint8_t> column;
  for (const City& city : world.scenario.Cities) {
    const std::size_t cell =
        static_cast<std::size_t>(city.Row) * world.scenario.GridWidth + city.Column;
    column.push_back(static_cast<std::uint8_t>(DominantEthnos(world, cell)));
  }
  return column;
}

// A table holds at most this many experiments: its count is read with at most 9 digits.
inline constexpr unsigned long MaxExperiments = 999'999'999;
// The longest city name a table holds, as the scenario reader allows it.
inline constexpr std::size_t MaxCityNameLength = 41;
// A table of 150 cities reaches this size only after some 850,000 experiments.
inline constexpr std::uint64_t MaxTableBytes = 256u << 20;

enum class TableVerdict {
  Fits,     // the table can be read and extended
  Foreign,  // lines 1 to 4 say it is no table of this scenario
  Damaged,  // a table of this scenario whose cities cannot be read as written
};

// The lines of an old table: header and cities checked against the scenario (city names
// of at most 41 characters, result lines of 2-character fields holding 0 to 10, as many
// fields in every line as line 4 counts experiments). In a table of no experiments the
// cities whose lines are missing at the end read as empty.
struct TableReading {
  TableVerdict verdict = TableVerdict::Fits;
  std::string problem;  // UTF-8, naming the line, when the verdict is not Fits
  unsigned long experiments = 0;
  std::vector<std::string> names, rows;  // code page 866, one per city
  std::size_t missingCities = 0;         // of the last cities, whose lines the table lacks
};
TableReading ReadTableText(std::string_view text, const Scenario& scenario);

// The old table `old` with `columns` added one after another; or why that cannot be done
// (the reason alone, naming the line).
base::Result<std::string> ExtendTableText(std::string_view old, const Scenario& scenario,
                                          const std::vector<std::vector<std::uint8_t>>& columns);

// The files beside a table: its manifest, and the journal of results not yet folded in.
std::string TableManifestName(const std::string& table);
std::string TableJournalName(const std::string& table);

// What becomes of the manifest beside the table with a record.
struct ManifestChange {
  ManifestOp op = ManifestOp::Keep;
  std::string text;  // Write: the whole manifest
};
// Called while the table is locked, once it holds `experiments` experiments with the record
// being made, for the manifest that goes with that state.
using TableWritten = std::function<ManifestChange(unsigned long experiments)>;

// Adds columns to the table `name` in linear time. Each column is appended to the journal
// beside the table as one record with what becomes of the manifest, and the journal is
// folded into the table (and the manifest) whenever it has grown to four times the table, at
// Finish, and by whoever next reads the table; so the table and its manifest are always
// whole and always agree, and the journal is what names the state they reach next. Every
// call holds the advisory lock `name`.lock, so that concurrent writers each land every
// experiment once; a writer that finds the files changed by another reads them again.
// A table that does not belong to the scenario (header words, city count) is a problem
// naming the file and the line, and so is a file failure. A table of the scenario that
// cannot be extended (damaged, full, too long, read-only) is left as it is: the results go
// to a new table `name`.new-XXXXXX and the problem names both.
class ResultsWriter {
 public:
  ResultsWriter(std::string name, const Scenario& scenario);
  ResultsWriter(const ResultsWriter&) = delete;
  ResultsWriter& operator=(const ResultsWriter&) = delete;
  ~ResultsWriter();

  // Appends one experiment's column; on the disk once Sync returns.
  base::Status Append(const std::vector<std::uint8_t>& column, const TableWritten& written = {});
  // Flushes the journal to the disk: the records appended so far outlive a crash.
  base::Status Sync();
  // Folds every record appended into the table and its manifest.
  base::Status Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether a run holds the lock of the table `name` now, as it does while it adds to it.
bool TableBeingWritten(const std::string& name);

// Creates the table `name` or adds `column` to it, through a ResultsWriter finished at once.
base::Status WriteResultsColumn(const std::string& name, const Scenario& scenario,
                                const std::vector<std::uint8_t>& column);
// The same for several columns: the bytes of as many WriteResultsColumn calls.
base::Status WriteResultsColumns(const std::string& name, const Scenario& scenario,
                                 const std::vector<std::vector<std::uint8_t>>& columns,
                                 const TableWritten& written = {});

// Folds the journal a writer left beside the table `name` (one killed, or one still running)
// into the table and its manifest, and removes the lock file and temporaries of writers that
// died; nothing when there is none of these, or when a live writer holds the lock (it folds
// its journal itself). A reader calls it first.
base::Status SettleTable(const std::string& name);

// The table `name` locked and settled, for a whole new table to take its place.
class TableHold {
 public:
  TableHold(const TableHold&) = delete;
  TableHold& operator=(const TableHold&) = delete;
  ~TableHold();
  // Makes `table` (written whole, not committed; `fingerprint` an Fnv64 of its bytes) the
  // table `name` and `manifest` what becomes of its manifest, as one record: after a kill at
  // any point the next reader finds the old table with its old manifest or both new ones.
  base::Status Replace(base::FileReplacement& table, const std::string& fingerprint,
                       const ManifestChange& manifest);

 private:
  friend base::Result<std::unique_ptr<TableHold>> HoldTable(const std::string& name);
  struct State;
  explicit TableHold(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};
base::Result<std::unique_ptr<TableHold>> HoldTable(const std::string& name);

// A table read back: the city names it holds and, per city, the ethnos of every
// experiment, oldest first (0 for none). A field that holds no number reads as nullopt.
struct ResultsTable {
  unsigned long experiments = 0;
  std::vector<std::string> names;  // code page 866
  std::vector<std::vector<std::optional<unsigned>>> results;
};

// The table `text` of the file `name` made for `scenario`; the checks of ReadTableText,
// its problems naming the file.
base::Result<ResultsTable> ParseResultsTable(std::string_view text, const std::string& name,
                                             const Scenario& scenario);
// ParseResultsTable on the file `name`.
base::Result<ResultsTable> ReadResultsTable(const std::string& name, const Scenario& scenario);

// A table counted instead of held: per city, how many of its results name each ethnos.
// A field of a table names ethnos 0 (none) to 10.
inline constexpr std::size_t FieldValues = 11;
struct TableCounts {
  unsigned long experiments = 0;                               // as line 4 says
  std::vector<std::string> names;                              // code page 866
  std::vector<std::array<unsigned long, FieldValues>> counts;  // per city, of each ethnos
};

// ReadResultsTable's reading, checks and problems, but the file is read a line at a time
// and counted as it goes: memory holds one line, however many experiments the table has.
base::Result<TableCounts> CountResultsTable(const std::string& name, const Scenario& scenario);
// The same, with the experiments in the columns `apart` (0 for the table's first, in
// ascending order, each below the table's count) counted in `apart` instead.
struct SplitCounts {
  TableCounts kept, apart;
};
base::Result<SplitCounts> CountResultsTableApart(const std::string& name, const Scenario& scenario,
                                                 const std::vector<std::uint64_t>& apart);

// The number a count line of a table holds: blanks skipped, digits up to the next blank
// (at most MaxExperiments), the rest of the line skipped.
std::optional<unsigned long> ParseCountLine(std::string_view line);

// Decimal, right-aligned with blanks in `width` characters; a longer number is whole.
void AppendNumber(std::string& out, unsigned long value, std::size_t width);

inline base::Status WriteResults(const World& world, const std::string& name) {
  return WriteResultsColumn(name, world.scenario, ResultsColumn(world));
}

}  // namespace dorov
