// journal: the append-only record of results beside a table (TABLE.journal): the table state
// it starts from, then one chunk per experiment with its column and what becomes of the
// manifest, each chunk framed by its length and checksum so that a cut-off tail is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorov {

// 64-bit FNV-1a, added to piece by piece: a fingerprint of bytes, not a secret.
struct Fnv64 {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  void Add(std::string_view bytes);
  std::string Hex() const;  // 16 lower-case hex digits
};

// What a record does to the manifest beside the table.
enum class ManifestOp { Keep, Write, Remove };

// The table the journal's columns go onto.
struct JournalBase {
  bool tableExists = false;        // false: the first fold creates the table
  std::string tableFingerprint;    // Fnv64 of the table's bytes, when it exists
  unsigned long experiments = 0;   // line 4 of that table
  std::vector<std::string> names;  // the cities, code page 866, city 1 first
};

struct JournalRecord {
  bool experiment = true;            // false: a record of the manifest alone
  std::vector<std::uint8_t> column;  // the experiment's: per city the ethnos 0 to 10
  ManifestOp manifest = ManifestOp::Keep;
  std::string manifestText;  // Write: the whole manifest
};

struct Journal {
  JournalBase base;
  std::vector<JournalRecord> records;
  std::uint64_t soundBytes = 0;  // up to the end of the last whole chunk
};

// The first chunk of a journal.
std::string JournalHeader(const JournalBase& base);
// The largest field value a record holds.
inline constexpr std::uint8_t MaxJournalField = 35;
// A record's chunk (its fields at most MaxJournalField). A manifest text is kept as the change from
// `previousText`, the text the record before left (empty at the start of a journal and after a
// removal), so that a manifest whose count alone changed costs a few bytes.
std::string JournalRecordChunk(const JournalRecord& record, std::string_view previousText);
// The journal in `bytes`: nullopt when its header is not whole (its creation was cut short);
// records stop at the first chunk that is not whole or not sound, the rest is ignored.
std::optional<Journal> ParseJournal(std::string_view bytes);

// What the records leave of the manifest: Keep when none touched it.
struct ManifestOutcome {
  ManifestOp op = ManifestOp::Keep;
  std::string text;
};
ManifestOutcome FinalManifest(const Journal& journal);

}  // namespace dorov
