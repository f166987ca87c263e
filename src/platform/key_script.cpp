// The key script: keys typed from a text instead of the keyboard, for batch runs and tests.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <limits>
#include <vector>

#include "base/cp866.h"
#include "base/result.h"
#include "platform/keyboard.h"

namespace platform {
namespace {

// One byte as ReadKey hands it out; an extended key takes two entries with the same release year.
struct ScriptCode {
  std::uint8_t code;
  long releaseYear;  // the code is not waiting before the run loop has shown this year
};

// One of scan and character is nonzero in each table row, and ParseScript tells the two kinds
// apart by scan.
struct NamedKey {
  std::string_view name;
  std::uint8_t scan;  // extended keys: 0 and then this scan code
  std::uint8_t character;
};

constexpr NamedKey kNamedKeys[] = {
    {"esc", 0, 27}, {"enter", 0, 13}, {"space", 0, 32}, {"pgup", 73, 0},  {"pgdn", 81, 0},
    {"up", 72, 0},  {"down", 80, 0},  {"left", 75, 0},  {"right", 77, 0}, {"home", 71, 0},
    {"end", 79, 0}, {"f1", 59, 0},    {"f2", 60, 0},    {"f3", 61, 0},    {"f4", 62, 0},
    {"f5", 63, 0},  {"f6", 64, 0},    {"f7", 65, 0},    {"f8", 66, 0},    {"f9", 67, 0},
    {"f10", 68, 0},
};

base::Problem Malformed(std::string_view token, std::string_view reason) {
  return base::Problem{"--keys: \"" + std::string(token) + "\" " + std::string(reason),
                       base::CommandFailure};
}

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 127 may be as plain char.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Splits at commas and white space and stops at the first bad token. holdYear applies to the keys
// after it: "a @1950 pgup" gives 97 with no hold, then 0 and 73, both held until 1950.
base::Result<std::vector<ScriptCode>> ParseScript(std::string_view script) {
  std::vector<ScriptCode> codes;
  long holdYear = std::numeric_limits<long>::min();
  std::size_t at = 0;
  const auto separator = [](char c) {
    return c == ',' || std::isspace(static_cast<unsigned char>(c)) != 0;
  };
  while (at < script.size()) {
    if (separator(script[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < script.size() && !separator(script[end])) ++end;
    const std::string_view token = script.substr(at, end - at);
    at = end;

    // A lone @ isn't a hold; it falls through and is typed as a character.
    if (token[0] == '@' && token.size() > 1) {
      long year = 0;
      const char* first = token.data() + 1;
      const char* last = token.data() + token.size();
      const auto [stop, error] = std::from_chars(first, last, year);
      // from_chars accepts a minus sign, so the digit test is what refuses "@-5"; stop short of
      // last refuses "@19x", and a year too large for long sets error.
      if (error != std::errc() || stop != last || !std::isdigit(static_cast<unsigned char>(*first)))
        return Malformed(token, "is not @ followed by a year");
      // Release years never decrease along the queue, so testing its front is enough: in "@1990 a
      // @1980 b" the b also waits for 1990.
      holdYear = std::max(holdYear, year);
      continue;
    }
    // A single character, in UTF-8, stands for its code page 866 code.
    const std::optional<std::string> single = base::Utf8ToCp866(token);
    // A '?' made from a longer token may stand for a character without a code, so it counts as a
    // key just when the token itself is one byte.
    if (single && single->size() == 1 && (token.size() == 1 || (*single)[0] != '?')) {
      codes.push_back({static_cast<std::uint8_t>((*single)[0]), holdYear});
      continue;
    }
    const std::string name = Lower(token);
    const auto named = std::find_if(std::begin(kNamedKeys), std::end(kNamedKeys),
                                    [&](const NamedKey& key) { return key.name == name; });
    if (named == std::end(kNamedKeys)) return Malformed(token, "is not a key");
    if (named->scan != 0) {
      codes.push_back({0, holdYear});
      codes.push_back({named->scan, holdYear});
    } else {
      codes.push_back({named->character, holdYear});
    }
  }
  return codes;
}

// Serves scripted codes first and the fallback once they run out, except that a held script lets
// waiting fallback keys pass. A two-byte key from the fallback is finished before any scripted
// code follows.
class ScriptKeyboard final : public Keyboard {
 public:
  ScriptKeyboard(std::vector<ScriptCode> codes, std::unique_ptr<Keyboard> fallback)
      : codes_(codes.begin(), codes.end()), fallback_(std::move(fallback)) {}

  bool KeyWaiting() override {
    if (fallbackScanPending_) return true;
    if (!codes_.empty()) {
      if (Released()) return true;
      // Held back: the real keyboard is still heard, so a window stays alive and a key
      // typed by hand gets through.
      return fallback_ != nullptr && fallback_->KeyWaiting();
    }
    // With no fallback a key is reported waiting, because ReadKey then returns Escape at once.
    return fallback_ == nullptr || fallback_->KeyWaiting();
  }

  std::uint8_t ReadKey() override {
    // Comes before the script: a scripted code returned here would be taken for the scan code of
    // the 0 already given.
    if (fallbackScanPending_) return ReadFallback();
    if (!codes_.empty()) {
      if (!Released() && fallback_ != nullptr && fallback_->KeyWaiting()) return ReadFallback();
      // A read that waits takes the next scripted key at once, held or not.
      const std::uint8_t code = codes_.front().code;
      codes_.pop_front();
      return code;
    }
    return fallback_ != nullptr ? ReadFallback() : 27;
  }

  void YearShown(long year) override {
    // The maximum keeps released keys released if a smaller year is reported later.
    shownYear_ = std::max(shownYear_, year);
    if (fallback_ != nullptr) fallback_->YearShown(year);
  }

 private:
  // Needs a non-empty queue. Keys before any @ carry the smallest long, which equals the initial
  // shownYear_, so they are released from the start.
  bool Released() const { return codes_.front().releaseYear <= shownYear_; }

  std::uint8_t ReadFallback() {
    const std::uint8_t code = fallback_->ReadKey();
    // A 0 opens a pair unless it is itself the second byte: 0 sets the flag, and the 73 after it
    // clears it.
    fallbackScanPending_ = !fallbackScanPending_ && code == 0;
    return code;
  }

  std::deque<ScriptCode> codes_;
  std::unique_ptr<Keyboard> fallback_;
  long shownYear_ = std::numeric_limits<long>::min();
  bool fallbackScanPending_ = false;  // the fallback gave 0; its scan code comes next
};

}  // namespace

base::Result<std::unique_ptr<Keyboard>> CreateScriptKeyboard(std::string_view script,
                                                             std::unique_ptr<Keyboard> fallback) {
  base::Result<std::vector<ScriptCode>> codes = ParseScript(script);
  if (!codes) return codes.problem();
  return std::unique_ptr<Keyboard>(
      std::make_unique<ScriptKeyboard>(std::move(codes).value(), std::move(fallback)));
}

// Parses the script afresh and ignores release years. Character and scan code aren't told apart:
// 72 matches both "H" and "up".
bool ScriptTypes(std::string_view script, std::uint8_t code) {
  const base::Result<std::vector<ScriptCode>> codes = ParseScript(script);
  return codes && std::any_of(codes->begin(), codes->end(),
                              [code](const ScriptCode& scripted) { return scripted.code == code; });
}

}  // namespace platform
