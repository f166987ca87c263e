// The journal reader on any bytes. What it reads must be what it would write: the header and
// the records it accepts, written again one after another, read back as the same.
#include <string>

#include "dorov/study/journal.h"
#include "fuzz.h"

// Compares parsed journals, not bytes: the input is never matched against the rewritten text,
// since the sound bytes may end before the input does.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorov;
  const std::string_view bytes = FuzzBytes(data, size);
  const std::optional<Journal> journal = ParseJournal(bytes);
  if (!journal) return 0;
  FUZZ_CHECK(journal->soundBytes <= bytes.size(), "the sound bytes lie inside the journal");
  std::string again = JournalHeader(journal->base);
  std::string previous;
  for (const JournalRecord& record : journal->records) {
    // A record without an experiment passes whatever its column holds.
    FUZZ_CHECK(!record.experiment || record.column.size() == journal->base.names.size(),
               "a column has a field per city");
    // The chunk is made against the manifest text left by the records before this one, so
    // `previous` moves on only afterwards.
    again += JournalRecordChunk(record, previous);
    // Any other operation leaves `previous` alone: after a Write of "A" and a record that does
    // neither, the next chunk is still given "A"; after a Remove it is given an empty text.
    if (record.manifest == ManifestOp::Write) previous = record.manifestText;
    if (record.manifest == ManifestOp::Remove) previous.clear();
  }
  const std::optional<Journal> reread = ParseJournal(again);
  // Has to come first: a failed check aborts, so the code below can dereference `reread` and index
  // both record lists with one `k`.
  FUZZ_CHECK(reread && reread->records.size() == journal->records.size() &&
                 reread->soundBytes == again.size(),
             "a journal written again reads back whole");
  FUZZ_CHECK(reread->base.tableExists == journal->base.tableExists &&
                 reread->base.tableFingerprint == journal->base.tableFingerprint &&
                 reread->base.experiments == journal->base.experiments &&
                 reread->base.names == journal->base.names,
             "the header reads back as it was");
  for (std::size_t k = 0; k < journal->records.size(); ++k) {
    const JournalRecord &first = journal->records[k], &second = reread->records[k];
    FUZZ_CHECK(first.experiment == second.experiment && first.column == second.column &&
                   first.manifest == second.manifest && first.manifestText == second.manifestText,
               "every record reads back as it was");
  }
  return 0;
}
