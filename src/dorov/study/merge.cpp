/*
 * Merges the result tables of a batch's shards, and keeps the manifest rules that say which shards
 * and runs belong together. OrderShards works on manifests alone and gives the order in which
 * shards tile the batch; MergeTables then takes sources already in that order and joins their
 * tables column-wise. Each table is read through a TableCursor, which carries position, file
 * identity and experiment count from the header to the last city. Output goes to a sink piece by
 * piece, so a problem found late leaves earlier pieces already handed over. Problems come back as
 * finished messages, except those of CheckContinuation, which the caller has to complete.
 */
#include "dorov/study/merge.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/files.h"
#include "base/result.h"
#include "dorov/model/scenario.h"
#include "dorov/study/results.h"

namespace dorov {
namespace {

// Put after each merged line except inside a results line, whose pieces come from several shards.
// TableCursor::Next drops CRs on reading, so lines are compared and measured without it.
constexpr std::string_view LineEnd = "\r\n";

// Both ends are inclusive. Callers holding an exclusive end such as `next` subtract 1 first.
std::string Range(std::uint64_t first, std::uint64_t last) {
  if (first == last) return "experiment " + std::to_string(first);
  return "experiments " + std::to_string(first) + " to " + std::to_string(last);
}

std::string Missing(std::uint64_t first, std::uint64_t last) {
  return Range(first, last) +
         (first == last ? " is missing: no shard holds it" : " are missing: no shard holds them");
}

// The last number is first + count - 1: first 5 and count 3 read "experiments 5 to 7".
std::string Held(const BatchManifest& manifest) {
  return Range(manifest.first, manifest.first + manifest.count - 1);
}

// An empty list becomes "none", so that a message about overrides still reads as a sentence when
// one side set nothing.
std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text.empty() ? "none" : text;
}

// Shared by the two places that notice a run at work: Next, when the file's identity changes
// between lines, and ReadHeader, when table and manifest disagree on the count.
constexpr const char* BeingWritten =
    "it changed while it was read, as a run is adding to it; merge it once that run has ended";

// One table being read a line at a time. The file is opened for each line and left at
// once, so that a merge of thousands of shards holds no more open files than one.
struct TableCursor {
  // Keeps a reference, not a copy: the MergeSource has to outlive the cursor.
  explicit TableCursor(const MergeSource& table) : source(table) {}

  const MergeSource& source;
  // Kept between calls because the file is not: each call of Next goes on from this offset in a
  // freshly opened file.
  std::uint64_t position = 0;
  unsigned long experiments = 0;
  std::string line;
  base::FileIdentity identity;  // of the version whose first line was read

  // Reads the next line into `line` (CRs dropped); `present` is false at the end of the
  // file. Lines of another version of the table would not fit together: a table replaced
  // meanwhile is refused.
  base::Status Next(bool& present) {
    bool changed = false;
    base::Result<std::optional<std::string>> read =
        base::ReadLineAt(source.table, position, MaxTableBytes, &identity, &changed);
    // Tested before the read's own problem, so that a replaced table is reported as such and not
    // by whatever error the replacement led to.
    if (changed) return base::Problem{"dorov: cannot merge " + source.table + ": " + BeingWritten};
    if (!read) return read.problem();
    present = read->has_value();
    // Cleared even at the end of the file, so that no text of the line before is left to be taken
    // for a new one.
    line.clear();
    if (present)
      for (const char c : **read)
        if (c != '\r') line += c;
    return {};
  }
};

base::Problem Refusal(std::string message) {
  return base::Problem{std::move(message)};
}

// For a table that breaks its own layout. A table that is sound but belongs to another scenario is
// reported through Refusal directly.
base::Problem Damaged(const MergeSource& source, const std::string& why) {
  return Refusal("dorov: cannot merge " + source.table + ": the table is damaged (" + why + ")");
}

// Reads one line that must be there.
base::Status ReadLine(TableCursor& cursor, const std::string& what) {
  // The end of the file is not a problem to Next, but it is one here: `what` names the line that
  // was due.
  bool present = false;
  if (base::Status read = cursor.Next(present); !read) return read;
  if (!present) return Damaged(cursor.source, "it ends before " + what);
  return {};
}

// Lines 1 to 4: the header words and counts; the city count must be `cities` when given.
base::Status ReadHeader(TableCursor& cursor, std::optional<unsigned long>& cities,
                        const std::string& firstTable) {
  if (base::Status status = ReadLine(cursor, "line 1"); !status) return status;
  if (cursor.line != CitiesWord)
    return Refusal("dorov: cannot merge " + cursor.source.table +
                   ": it is no results table (line 1 is not \"городов\")");
  if (base::Status status = ReadLine(cursor, "line 2"); !status) return status;
  const std::optional<unsigned long> count = ParseCountLine(cursor.line);
  if (!count) return Damaged(cursor.source, "line 2 holds no city count");
  // The first table read finds `cities` empty and sets it; each later one has to agree with it.
  // `firstTable` serves the message alone.
  if (cities && *cities != *count)
    return Refusal("dorov: cannot merge " + cursor.source.table + ": another scenario than " +
                   firstTable + " (" + std::to_string(*count) + " cities, not " +
                   std::to_string(*cities) + ")");
  cities = count;
  if (base::Status status = ReadLine(cursor, "line 3"); !status) return status;
  if (cursor.line != ExperimentsWord)
    return Damaged(cursor.source, "line 3 is not \"экспериментов\"");
  if (base::Status status = ReadLine(cursor, "line 4"); !status) return status;
  const std::optional<unsigned long> experiments = ParseCountLine(cursor.line);
  if (!experiments) return Damaged(cursor.source, "line 4 holds no number of experiments");
  if (cursor.source.experiments && *cursor.source.experiments != *experiments) {
    // A run adding to the table moves the table first and its manifest after it.
    if (TableBeingWritten(cursor.source.table))
      return Refusal("dorov: cannot merge " + cursor.source.table + ": " + BeingWritten);
    return Refusal("dorov: cannot merge " + cursor.source.table + ": the table holds " +
                   std::to_string(*experiments) + " experiments, its manifest says " +
                   std::to_string(*cursor.source.experiments));
  }
  cursor.experiments = *experiments;
  return {};
}

// A result field: the number of an ethnos (0 to 10) right-aligned in 2 characters.
bool IsResultField(std::string_view field) {
  // 10 is the one value that fills both characters. Smaller ones need the leading space: " 7"
  // passes, "07" and "7 " do not.
  if (field == "10") return true;
  return field.size() == 2 && field[0] == ' ' && field[1] >= '0' && field[1] <= '9';
}

// Checks one city's results line against the header's count before it is passed on, since a line
// too short or too long would shift the columns of all shards after it.
base::Status CheckResults(const TableCursor& cursor, unsigned long city) {
  const std::string& fields = cursor.line;
  const std::string where = "city " + std::to_string(city);
  // Two characters per experiment: 3 experiments need exactly 6. This also makes the length even,
  // so each substr below yields a full field.
  if (fields.size() != 2 * static_cast<std::size_t>(cursor.experiments))
    return Damaged(cursor.source, where + " has " + std::to_string(fields.size()) +
                                      " characters of results, not " +
                                      std::to_string(2 * cursor.experiments));
  // k is a character offset, so the experiment within this table is k / 2 + 1: offset 4 is
  // experiment 3.
  for (std::size_t k = 0; k < fields.size(); k += 2) {
    if (!IsResultField(std::string_view(fields).substr(k, 2)))
      return Damaged(cursor.source, where + ", experiment " + std::to_string(k / 2 + 1) +
                                        " reads '" + fields.substr(k, 2) + "'");
  }
  return {};
}

}  // namespace

base::Result<unsigned long> TableExperiments(const std::string& table) {
  // With no expected count and `cities` empty, ReadHeader checks the four header lines for form
  // alone and compares them with no manifest or other table.
  const MergeSource source{table, std::nullopt};
  TableCursor cursor(source);
  std::optional<unsigned long> cities;
  if (base::Status header = ReadHeader(cursor, cities, table); !header) return header.problem();
  return cursor.experiments;
}

std::string Fingerprint(std::string_view bytes) {
  // The same start value as Fnv64 in journal.h. The order, xor and then multiply, is what makes it
  // FNV-1a; swapping the steps would change every fingerprint and make existing manifests
  // disagree.
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const char c : bytes) {
    // Through unsigned char, as code page 866 letters lie above 127: a signed char would be
    // sign-extended and flip the upper bits of the hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ull;
  }
  // 16 digits and the terminating zero; the padding in the format keeps the length fixed for small
  // hashes too.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string CitiesFingerprint(const Scenario& scenario) {
  std::string list;
  for (const City& city : scenario.Cities) {
    list += city.Name;
    // The separators keep neighbouring values apart: without the space, column 1 row 23 and column
    // 12 row 3 would both read "123". Changing this layout changes the fingerprint of every
    // scenario.
    list += '\n' + std::to_string(city.Column) + ' ' + std::to_string(city.Row) + '\n';
  }
  return Fingerprint(list);
}

std::optional<std::string> BatchDifference(const BatchManifest& manifest,
                                           const BatchManifest& other) {
  // Compared before the inputs, so that when both differ the more specific reason is given. The
  // scenario's file name is not compared; it appears in the message below only.
  if (manifest.cities != other.cities || manifest.citiesHash != other.citiesHash)
    return "another scenario (its city list differs)";
  if (manifest.inputsHash != other.inputsHash)
    return "another scenario (" + other.scenario + " with other contents or pictures, not " +
           manifest.scenario + ")";
  if (manifest.seed != other.seed)
    return "another seed (" + std::to_string(other.seed) + ", not " +
           std::to_string(manifest.seed) + ")";
  if (manifest.overrides != other.overrides)
    return "other scenario values set on the command line (" + Joined(other.overrides) + ", not " +
           Joined(manifest.overrides) + ")";
  if (manifest.version != other.version)
    return "another dorov version (" + other.version + ", not " + manifest.version + ")";
  return std::nullopt;
}

base::Status CheckContinuation(const std::string& table, std::uint64_t tableExperiments,
                               const BatchManifest& existing, const BatchManifest* run) {
  // The manifest has to describe the table as it is now before anything can be said about
  // continuing it.
  if (tableExperiments != existing.count)
    return Refusal(table + ".json says " + std::to_string(existing.count) + " experiments, " +
                   table + " holds " + std::to_string(tableExperiments));
  const std::string start =
      table + " holds " + Held(existing) + " of seed " + std::to_string(existing.seed) + ", and ";
  if (!run) return Refusal(start + "this run is not seeded");
  if (auto difference = BatchDifference(existing, *run))
    return Refusal(start + "this run is of " + *difference);
  // The run has to start right after the last experiment held: a table with first 1 and count 4
  // takes a run that begins at 5. A gap or a repeat could not be expressed by first and count.
  if (run->first != existing.first + existing.count)
    return Refusal(start + "this run begins at experiment " + std::to_string(run->first) +
                   ", which does not continue them");
  return {};
}

base::Result<std::vector<std::size_t>> OrderShards(const std::vector<ShardInput>& shards,
                                                   const BatchBounds& bounds) {
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < shards.size(); ++k) order.push_back(k);
  if (shards.empty()) return order;
  const auto withManifest = static_cast<std::size_t>(std::count_if(
      shards.begin(), shards.end(), [](const ShardInput& shard) { return shard.manifest; }));
  if (withManifest == 0) {
    // Bounds can be checked against manifests only, so asking for any of them without manifests is
    // refused rather than ignored.
    if (bounds.seed || bounds.first || bounds.count) {
      return Refusal("dorov: cannot check the batch: " + shards[0].table + " has no manifest (" +
                     shards[0].table + ".json)");
    }
    return order;
  }
  for (const ShardInput& shard : shards) {
    if (!shard.manifest) {
      return Refusal("dorov: cannot merge " + shard.table + ": it has no manifest (" + shard.table +
                     ".json) while other shards have one");
    }
  }
  // From here on each shard has a manifest, so the dereferences below hold. Belonging to the same
  // batch is judged against the first shard given, whatever experiments it holds.
  const BatchManifest& reference = *shards[0].manifest;
  for (const ShardInput& shard : shards) {
    if (auto difference = BatchDifference(reference, *shard.manifest)) {
      return Refusal("dorov: cannot merge " + shard.table + ": it is of " + *difference + " than " +
                     shards[0].table);
    }
  }
  if (bounds.seed && *bounds.seed != reference.seed) {
    return Refusal("dorov: cannot merge " + shards[0].table + ": it is of seed " +
                   std::to_string(reference.seed) + ", not " + std::to_string(*bounds.seed));
  }
  // Sorted by first experiment, after the batch checks, so an empty shard still has to be of the
  // same batch before it is dropped.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return shards[a].manifest->first < shards[b].manifest->first;
  });
  // An empty shard tiles nothing; it is left out.
  std::erase_if(order, [&](std::size_t k) { return shards[k].manifest->count == 0; });
  if (order.empty()) {
    return Refusal("dorov: cannot merge: the shards hold no experiments");
  }
  const BatchManifest& lowest = *shards[order.front()].manifest;
  const std::uint64_t begin = bounds.first.value_or(lowest.first);
  // `next` is the first experiment not yet covered. Each shard has to begin exactly there: lower
  // is an overlap, higher a gap.
  std::uint64_t next = begin;
  std::string previous;
  for (const std::size_t k : order) {
    const BatchManifest& manifest = *shards[k].manifest;
    // `previous` is empty for the first shard, which can begin too low only against bounds.first.
    // Otherwise two shards overlap: after 1 to 5 `next` is 6, and a shard of 4 to 8 shares min(6,
    // 9) - 1 = 5, hence "experiments 4 to 5".
    if (manifest.first < next) {
      return Refusal(
          previous.empty()
              ? "dorov: cannot merge " + shards[k].table + ": it holds " + Held(manifest) +
                    ", the batch begins at experiment " + std::to_string(begin)
              : "dorov: cannot merge: " + previous + " and " + shards[k].table +
                    " overlap: both hold " +
                    Range(manifest.first, std::min(next, manifest.first + manifest.count) - 1));
    }
    if (manifest.first > next) {
      return Refusal("dorov: cannot merge: " + Missing(next, manifest.first - 1) + " (" +
                     (previous.empty() ? "before " + shards[k].table
                                       : "between " + previous + " and " + shards[k].table) +
                     ")");
    }
    next = manifest.first + manifest.count;
    previous = shards[k].table;
  }
  if (bounds.count) {
    // One past the batch's last experiment: begin 1 and count 10 give 11. If the shards reach
    // `next` 13, 11 to 12 are too many; if they stop at 9, 9 to 10 are missing.
    const std::uint64_t end = begin + *bounds.count;
    if (next > end) {
      return Refusal("dorov: cannot merge " + previous + ": it holds " + Range(end, next - 1) +
                     ", beyond the batch's last experiment " + std::to_string(end - 1));
    }
    if (next < end) {
      return Refusal("dorov: cannot merge: " + Missing(next, end - 1) + " (after " + previous +
                     ")");
    }
  }
  return order;
}

// Needs a non-empty `order` and a manifest on each shard in it. OrderShards also returns orders
// for shards without manifests; those must not be passed here.
BatchManifest MergedManifest(const std::vector<ShardInput>& shards,
                             const std::vector<std::size_t>& order) {
  // The front shard has the lowest first experiment, which becomes that of the whole. The fields
  // compared by BatchDifference agree across the shards, so any of them could supply those.
  BatchManifest merged = *shards[order.front()].manifest;
  merged.count = 0;
  merged.endedEarly.clear();
  for (const std::size_t k : order) {
    merged.count += shards[k].manifest->count;
    const std::vector<std::uint64_t>& early = shards[k].manifest->endedEarly;
    merged.endedEarly.insert(merged.endedEarly.end(), early.begin(), early.end());
  }
  merged.exportDirectory.reset();
  merged.atlasDirectory.reset();
  return merged;
}

// `sources` have to come in the order their experiments are to stand in. All headers are read
// before anything is written, because the merged header needs the total number of experiments.
base::Status MergeTables(const std::vector<MergeSource>& sources, const MergeSink& write) {
  std::vector<TableCursor> cursors;
  cursors.reserve(sources.size());
  std::optional<unsigned long> cities;
  unsigned long experiments = 0;
  for (const MergeSource& source : sources) {
    TableCursor& cursor = cursors.emplace_back(source);
    if (base::Status status = ReadHeader(cursor, cities, sources.front().table); !status)
      return status;
    experiments += cursor.experiments;
    // The next run reads a count of at most 9 digits: a larger one would end the table.
    if (experiments > MaxExperiments)
      return Refusal("dorov: cannot merge " + source.table + ": the merged table would hold " +
                     std::to_string(experiments) + " experiments, more than a table holds (" +
                     std::to_string(MaxExperiments) + ")");
  }
  // Still empty only when there were no sources, as ReadHeader sets it on success.
  if (!cities) return Refusal("dorov: nothing to merge");

  // The header as one run writes it: the city count in 3 characters only while the table
  // holds its first experiment, in 2 once the table has been rewritten.
  std::string text;
  text.append(CitiesWord).append(LineEnd);
  AppendNumber(text, *cities, experiments == 1 ? 3 : 2);
  text.append(LineEnd).append(ExperimentsWord).append(LineEnd);
  AppendNumber(text, experiments, 4);
  text.append(LineEnd);
  if (base::Status status = write(text); !status) return status;

  // All cursors move in step, two lines per city: name, then results. Shards of 3 and 2
  // experiments give 6 and 4 characters, written one after the other as a line of 10.
  for (unsigned long city = 1; city <= *cities; ++city) {
    std::string name;
    for (TableCursor& cursor : cursors) {
      if (base::Status status = ReadLine(cursor, "city " + std::to_string(city)); !status)
        return status;
      // The first table supplies the name, which is written once. Its length is checked here
      // alone, since the other tables must have the identical name.
      if (&cursor == &cursors.front()) {
        name = cursor.line;
        if (name.size() > MaxCityNameLength)
          return Damaged(cursor.source, "the name of city " + std::to_string(city) + " has " +
                                            std::to_string(name.size()) + " characters, at most " +
                                            std::to_string(MaxCityNameLength) + " are allowed");
        if (base::Status status = write(name + std::string(LineEnd)); !status) return status;
      } else if (cursor.line != name) {
        return Refusal("dorov: cannot merge " + cursor.source.table + ": another scenario than " +
                       sources.front().table + " (city " + std::to_string(city) +
                       " has another name)");
      }
      if (base::Status status = ReadLine(cursor, "the results of city " + std::to_string(city));
          !status)
        return status;
      if (base::Status status = CheckResults(cursor, city); !status) return status;
      if (base::Status status = write(cursor.line); !status) return status;
    }
    // Ends the results line only after the last shard, as the pieces written above carry no line
    // end.
    if (base::Status status = write(LineEnd); !status) return status;
  }
  // One read more than the cities need: a table with lines left over does not match its own city
  // count.
  for (TableCursor& cursor : cursors) {
    bool present = false;
    if (base::Status read = cursor.Next(present); !read) return read;
    if (present) return Damaged(cursor.source, "text follows the last city's results");
  }
  return {};
}

}  // namespace dorov
