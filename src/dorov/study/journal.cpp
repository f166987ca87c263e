// The journal's chunks written and read back.
#include "dorov/study/journal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace dorov {
namespace {

// Packs a journal's header and records into chunks that carry their own length and fingerprint,
// and reads such bytes back up to the first chunk that is not whole or makes no sense.
// JournalHeader and JournalRecordChunk build a body that Chunk wraps; ParseJournal undoes this
// with NextChunk, then ParseHeader once and ParseRecord for each later chunk. Records depend on
// their order: a manifest is stored as its difference from the previous one, so writer and reader
// must hold the same previous text, empty at the start and after a removal.
constexpr std::string_view Magic = "dorov results journal 1";
// A field per city, one character each: ethnoses are 0 to 10, and the journal keeps what
// the table would have been given up to 35.
constexpr std::string_view Fields = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// A chunk: decimal length, a blank, the body's fingerprint, a line end, the body, a line end.
std::string Chunk(std::string_view body) {
  // The length counts the body alone, not the line end after it: the body "abc" is headed by "3 "
  // and 16 hex digits.
  Fnv64 fnv;
  fnv.Add(body);
  std::string chunk = std::to_string(body.size()) + " " + fnv.Hex() + "\n";
  chunk.append(body).push_back('\n');
  return chunk;
}

// The body of the chunk at `at`, and `at` moved past it; nullopt when it is not whole.
std::optional<std::string_view> NextChunk(std::string_view bytes, std::size_t& at) {
  const std::size_t end = bytes.find('\n', at);
  // A head has at most 20 digits, a blank and 16 hex digits, 37 characters in all, so a line end
  // beyond 40 belongs to no head.
  if (end == std::string_view::npos || end - at > 40) return std::nullopt;
  const std::string_view head = bytes.substr(at, end - at);
  const std::size_t blank = head.find(' ');
  if (blank == std::string_view::npos || head.size() - blank - 1 != 16) return std::nullopt;
  std::uint64_t length = 0;
  const auto [stop, error] = std::from_chars(head.data(), head.data() + blank, length);
  if (error != std::errc() || stop != head.data() + blank) return std::nullopt;
  // The first test keeps the subtraction in the second from wrapping around. One byte must remain
  // for the closing line end: with 9 bytes after the head, a length of 8 passes and 9 does not.
  if (length > bytes.size() - end - 1 || bytes.size() - end - 1 - length < 1) return std::nullopt;
  const std::string_view body = bytes.substr(end + 1, length);
  if (bytes[end + 1 + length] != '\n') return std::nullopt;
  Fnv64 fnv;
  fnv.Add(body);
  if (fnv.Hex() != head.substr(blank + 1)) return std::nullopt;
  // Moved only after every check, past the head's line end, the body and its own line end; on
  // failure the caller's position stands.
  at = end + 2 + length;
  return body;
}

// The next line of `body` from `at`, without its line end; nullopt at the end.
std::optional<std::string_view> NextLine(std::string_view body, std::size_t& at) {
  if (at >= body.size()) return std::nullopt;
  const std::size_t end = std::min(body.find('\n', at), body.size());
  const std::string_view line = body.substr(at, end - at);
  // After a last line without a line end this is one more than the body's size, so callers must
  // compare before they cut from `at`.
  at = end + 1;
  return line;
}

// The whole text must be digits: a sign, a blank, trailing characters or a value beyond 64 bits
// gives nullopt.
std::optional<std::uint64_t> Number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || stop != text.data() + text.size() || text.empty())
    return std::nullopt;
  return value;
}

// "word rest" split at the first blank.
std::pair<std::string_view, std::string_view> Word(std::string_view line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return {line, {}};
  return {line.substr(0, blank), line.substr(blank + 1)};
}

std::optional<JournalBase> ParseHeader(std::string_view body) {
  JournalBase base;
  std::size_t at = 0;
  if (NextLine(body, at) != Magic) return std::nullopt;
  const std::optional<std::string_view> table = NextLine(body, at);
  if (!table) return std::nullopt;
  const auto [word, rest] = Word(*table);
  if (word != "table") return std::nullopt;
  if (rest != "none") {
    const auto [fingerprint, count] = Word(rest);
    const std::optional<std::uint64_t> experiments = Number(count);
    if (fingerprint.size() != 16 || !experiments) return std::nullopt;
    base.tableExists = true;
    base.tableFingerprint = fingerprint;
    base.experiments = static_cast<unsigned long>(*experiments);
  }
  const std::optional<std::string_view> cities = NextLine(body, at);
  if (!cities || Word(*cities).first != "cities") return std::nullopt;
  const std::optional<std::uint64_t> count = Number(Word(*cities).second);
  // Each city takes at least one byte of the body, so a larger count is refused before the loop.
  if (!count || *count > body.size()) return std::nullopt;
  for (std::uint64_t c = 0; c < *count; ++c) {
    const std::optional<std::string_view> line = NextLine(body, at);
    if (!line) return std::nullopt;
    const auto [length, name] = Word(*line);
    // An unreadable length is an empty optional, which differs from any size and so is refused
    // too.
    if (Number(length) != name.size()) return std::nullopt;
    base.names.emplace_back(name);
  }
  if (at < body.size()) return std::nullopt;
  return base;
}

std::optional<JournalRecord> ParseRecord(std::string_view body, std::size_t cities,
                                         std::string_view previousText) {
  JournalRecord record;
  std::size_t at = 0;
  const std::optional<std::string_view> column = NextLine(body, at);
  if (!column) return std::nullopt;
  const auto [kind, fields] = Word(*column);
  // Word gives the same empty rest for "column" and "column ". The line's full length tells them
  // apart: "column " is 7 characters, and a journal of no cities still needs the blank.
  if (kind == "nocolumn" && fields.empty())
    record.experiment = false;
  else if (kind != "column" || fields.size() != cities || column->size() != 7 + cities)
    return std::nullopt;
  for (const char field : fields) {
    const std::size_t value = Fields.find(field);
    if (value == std::string_view::npos) return std::nullopt;
    record.column.push_back(static_cast<std::uint8_t>(value));
  }
  const std::optional<std::string_view> manifest = NextLine(body, at);
  if (!manifest) return std::nullopt;
  const auto [word, rest] = Word(*manifest);
  if (word != "manifest") return std::nullopt;
  const auto [op, delta] = Word(rest);
  if (op == "keep" || op == "remove") {
    // Keep and remove carry no text, so the body must end with this line.
    if (!delta.empty() || at < body.size()) return std::nullopt;
    record.manifest = op == "keep" ? ManifestOp::Keep : ManifestOp::Remove;
    return record;
  }
  if (op != "write") return std::nullopt;
  const auto [prefixText, suffixText] = Word(delta);
  const std::optional<std::uint64_t> prefix = Number(prefixText);
  const std::optional<std::uint64_t> suffix = Number(suffixText);
  // Tested after the prefix so that the subtraction cannot wrap; together the two tests keep
  // prefix and suffix from overlapping in the previous text.
  if (!prefix || !suffix || *prefix > previousText.size() ||
      *suffix > previousText.size() - *prefix)
    return std::nullopt;
  // The rest is taken raw, not by lines, because the manifest's changed part may hold line ends.
  // `at` can lie past the end here, where substr would throw.
  const std::string_view middle = at <= body.size() ? body.substr(at) : std::string_view();
  record.manifest = ManifestOp::Write;
  record.manifestText.assign(previousText.substr(0, *prefix));
  record.manifestText.append(middle);
  record.manifestText.append(previousText.substr(previousText.size() - *suffix));
  return record;
}

}  // namespace

void Fnv64::Add(std::string_view bytes) {
  for (const char c : bytes) {
    // Without the cast a byte above 127 could be sign-extended and change the upper bits of the
    // hash. The state runs on between calls, so adding a text in pieces gives the same hash as
    // adding it whole.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ull;
  }
}

std::string Fnv64::Hex() const {
  // 16 digits, padded with zeros, and the terminator; NextChunk counts on exactly 16.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The body ends without a line end, as in "table none", "cities 1", "4 Omsk" on the lines after
// the magic. Lengths are in bytes.
std::string JournalHeader(const JournalBase& base) {
  std::string body(Magic);
  body += "\ntable ";
  body += base.tableExists ? base.tableFingerprint + " " + std::to_string(base.experiments)
                           : std::string("none");
  body += "\ncities " + std::to_string(base.names.size());
  for (const std::string& name : base.names) {
    body += '\n';
    body += std::to_string(name.size());
    body += ' ';
    body += name;
  }
  return Chunk(body);
}

std::string JournalRecordChunk(const JournalRecord& record, std::string_view previousText) {
  std::string body = record.experiment ? "column " : "nocolumn";
  // A value above 35 is written as the last character, "Z", and reads back as 35.
  if (record.experiment)
    for (const std::uint8_t value : record.column)
      body += Fields[std::min<std::size_t>(value, Fields.size() - 1)];
  body += "\nmanifest ";
  if (record.manifest != ManifestOp::Write)
    return Chunk(body + (record.manifest == ManifestOp::Keep ? "keep" : "remove"));
  const std::string_view text = record.manifestText;
  std::size_t prefix = 0;
  while (prefix < text.size() && prefix < previousText.size() &&
         text[prefix] == previousText[prefix])
    ++prefix;
  std::size_t suffix = 0;
  // The suffix may not reach into the prefix in either text: from "aa" to "aaa" the prefix is 2,
  // the suffix 0 and the middle "a". From "seed=1;end" to "seed=12;end" the line is "write 6 4"
  // and the middle "2".
  while (suffix < text.size() - prefix && suffix < previousText.size() - prefix &&
         text[text.size() - 1 - suffix] == previousText[previousText.size() - 1 - suffix])
    ++suffix;
  body += "write " + std::to_string(prefix) + " " + std::to_string(suffix) + "\n";
  body.append(text.substr(prefix, text.size() - prefix - suffix));
  return Chunk(body);
}

// Only a bad header gives nullopt. A bad record ends the reading, and those before it are kept.
std::optional<Journal> ParseJournal(std::string_view bytes) {
  std::size_t at = 0;
  const std::optional<std::string_view> header = NextChunk(bytes, at);
  if (!header) return std::nullopt;
  std::optional<JournalBase> base = ParseHeader(*header);
  if (!base) return std::nullopt;
  Journal journal;
  journal.base = std::move(*base);
  journal.soundBytes = at;
  std::string previous;
  while (const std::optional<std::string_view> body = NextChunk(bytes, at)) {
    std::optional<JournalRecord> record = ParseRecord(*body, journal.base.names.size(), previous);
    // `at` is already past this chunk, but `soundBytes` still marks the end of the last record
    // accepted.
    if (!record) break;
    // Follows the manifest as the writer saw it; Keep leaves it alone, so the next difference
    // still refers to the last text written.
    if (record->manifest == ManifestOp::Write) previous = record->manifestText;
    if (record->manifest == ManifestOp::Remove) previous.clear();
    journal.records.push_back(std::move(*record));
    journal.soundBytes = at;
  }
  return journal;
}

// The last record that is not Keep decides: Write, Keep, Remove ends in Remove with an empty text.
ManifestOutcome FinalManifest(const Journal& journal) {
  ManifestOutcome outcome;
  for (const JournalRecord& record : journal.records) {
    if (record.manifest == ManifestOp::Keep) continue;
    outcome.op = record.manifest;
    outcome.text = record.manifest == ManifestOp::Write ? record.manifestText : std::string();
  }
  return outcome;
}

}  // namespace dorov
