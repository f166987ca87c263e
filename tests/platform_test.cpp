/*
 * Checks key translation, picture placement, scripted keyboards, CP866 conversion, error
 * reporting, core counting and signal handling through the functions that offer them. Many of the
 * tests run a table of cases through one function and print the input beside a mismatch. The
 * scripted-keyboard tests drive one object step by step instead, because reads and YearShown calls
 * change what it delivers next. Two tests touch state of the whole process: the affinity test puts
 * back the processor mask it narrows, while the signal test leaves its handlers installed and the
 * flag set, so its opening check needs a process in which no interrupt was requested before.
 */
#include <gtest/gtest.h>
#include <iconv.h>
#include <sched.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "base/cp866.h"
#include "platform/console.h"
#include "platform/cores.h"
#include "platform/keyboard.h"
#include "platform/private/window_rules.h"
#include "platform/signals.h"

namespace {

using platform::ServiceKey;

// An ordinary key is one code long; the second slot is filled with 0 and is not counted in the
// length.
ServiceKey Char(int code) {
  return {1, {static_cast<std::uint8_t>(code), 0}};
}
// An extended key is two codes, the 0 first and the scan code after it. The script tests read them
// in the same order: pgdn arrives as 0, then 81.
ServiceKey Ext(int scan) {
  return {2, {0, static_cast<std::uint8_t>(scan)}};
}

TEST(KeyMap, SdlKeysBecomeKeyboardServiceCodes) {
  namespace k = platform::sdlkey;
  namespace m = platform::keymod;
  struct Case {
    int key, modifiers;
    ServiceKey expected;
  };
  // Shift and Caps Lock cancel each other, so 'q' with both stays lower case, and Ctrl turns 'c'
  // into 3, its place in the alphabet. Function keys run on from F1 at 59, which puts F5 at 59 + 4
  // = 63. A key without a code must come back equal to a default ServiceKey.
  const Case cases[] = {
      {k::Escape, 0, Char(27)},
      {k::Return, 0, Char(13)},
      {k::KeypadEnter, 0, Char(13)},
      {k::Space, m::Shift, Char(32)},
      {k::Backspace, 0, Char(8)},
      {k::Tab, 0, Char(9)},
      {'a', 0, Char('a')},
      {'a', m::Shift, Char('A')},
      {'z', m::CapsLock, Char('Z')},
      {'q', m::CapsLock | m::Shift, Char('q')},
      {'c', m::Ctrl, Char(3)},
      {'7', 0, Char('7')},
      {'1', m::Shift, Char('!')},
      {'/', m::Shift, Char('?')},
      {k::PageUp, 0, Ext(73)},
      {k::PageDown, 0, Ext(81)},
      {k::Up, 0, Ext(72)},
      {k::Left, 0, Ext(75)},
      {k::Right, 0, Ext(77)},
      {k::Down, 0, Ext(80)},
      {k::Home, 0, Ext(71)},
      {k::End, 0, Ext(79)},
      {k::Insert, 0, Ext(82)},
      {k::Delete, 0, Ext(83)},
      {k::F1, 0, Ext(59)},
      {platform::SdlScancodeKey(62), 0, Ext(63)},  // F5
      {k::F10, 0, Ext(68)},
      {platform::SdlScancodeKey(96), 0, Ext(72)},  // keypad 8 without Num Lock
      {platform::SdlScancodeKey(96), m::NumLock, Char('8')},
      {platform::SdlScancodeKey(91), 0, Ext(81)},  // keypad 3: PgDn
      {k::Keypad0, m::NumLock, Char('0')},
      {k::KeypadPeriod, 0, Ext(83)},
      {platform::SdlScancodeKey(93), 0, ServiceKey{}},   // keypad 5 without Num Lock
      {platform::SdlScancodeKey(225), 0, ServiceKey{}},  // left Shift on its own
      {platform::SdlScancodeKey(68), 0, ServiceKey{}},   // F11 has no code here
  };
  for (const Case& c : cases) {
    const ServiceKey got = platform::MapSdlKey(c.key, c.modifiers);
    // The int conversions make the codes print as numbers; a byte-sized value streamed as it is
    // would come out as a character.
    EXPECT_EQ(got, c.expected) << "key " << c.key << " modifiers " << c.modifiers << ": got "
                               << got.length << " codes " << int{got.codes[0]} << ","
                               << int{got.codes[1]};
  }
}

TEST(WindowLayout, PictureKeepsItsShapeAtWholeScales) {
  struct Case {
    int width, height;
    platform::PictureRect expected;
  };
  // From 640 x 480 up, the picture takes the largest whole multiple of that size that fits,
  // centred with halves rounded down: 1919 - 1280 = 639 leaves 319 on the left. One pixel short of
  // the double size, 1279 x 959 falls back to 640 x 480. Smaller windows shrink the picture at
  // 4:3, so 800 x 300 gives 400 x 300 with 200 on either side. An empty window still gets a 1 x 1
  // picture, not one of size zero.
  const Case cases[] = {
      {1280, 960, {0, 0, 1280, 960}},
      {640, 480, {0, 0, 640, 480}},
      {1600, 960, {160, 0, 1280, 960}},
      {1300, 1000, {10, 20, 1280, 960}},
      {1919, 1440, {319, 240, 1280, 960}},
      {1279, 959, {319, 239, 640, 480}},
      {320, 480, {0, 120, 320, 240}},
      {800, 300, {200, 0, 400, 300}},
      {0, 0, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    const platform::PictureRect got = platform::PlacePicture(c.width, c.height);
    EXPECT_EQ(got, c.expected) << c.width << " x " << c.height << " gave " << got.x << "," << got.y
                               << " " << got.width << " x " << got.height;
  }
}

// The count has to come from the caller, since a used-up script goes on returning Escape and gives
// no sign of its end. An extended key uses up two of the reads.
std::vector<int> ReadAll(platform::Keyboard& keyboard, int count) {
  std::vector<int> codes;
  for (int i = 0; i < count; ++i) codes.push_back(keyboard.ReadKey());
  return codes;
}

TEST(KeyScript, TokensBecomeKeyCodes) {
  // Commas, blanks, tabs and newlines all separate tokens, and several in a row yield nothing
  // extra. Names match in either case, but a single letter keeps its own, so "B" types 'B'. The
  // letter "я" is two bytes in this UTF-8 source yet one key, 0xEF in CP866.
  auto keys =
      platform::CreateScriptKeyboard(
          "a,B  enter\tesc\nspace,,pgup pgdn up down left right home end f1 f10 ESC 7 я ,", nullptr)
          .value();
  // Five plain keys, ten extended ones of two codes each and three more plain keys make 5 + 20 + 3
  // = 28 reads.
  const std::vector<int> expected = {'a', 'B', 13, 27, 32, 0, 73, 0, 81, 0, 72, 0,  80,  0,
                                     75,  0,   77, 0,  71, 0, 79, 0, 59, 0, 68, 27, '7', 0xEF};
  EXPECT_EQ(ReadAll(*keys, static_cast<int>(expected.size())), expected);
  // Used up without a keyboard behind it: Escape from now on, and it is always waiting.
  EXPECT_TRUE(keys->KeyWaiting());
  EXPECT_EQ(ReadAll(*keys, 3), (std::vector<int>{27, 27, 27}));
}

TEST(KeyScript, TellsWhetherItCanEverTypeACode) {
  struct Case {
    const char* script;
    std::uint8_t code;
    bool types;
  };
  // A code counts when some key of the script delivers it as either of its bytes, so pgdn types 81
  // and also the leading 0. A hold such as @500 does not hide the keys behind it.
  const Case cases[] = {
      {"enter", 13, true},          {"x @500 ENTER", 13, true},
      {"x y space esc", 13, false}, {"", 13, false},
      {"pgdn", 81, true},           {"pgdn", 0, true},
      {"up down left", 13, false},  {"a b", 'b', true},
      {"a,b", 'c', false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::ScriptTypes(c.script, c.code), c.types) << c.script << " / " << int{c.code};
  EXPECT_FALSE(platform::ScriptTypes("enter nonsense", 13));  // malformed: no keyboard types it
}

TEST(KeyScript, HoldsReleaseKeysOnceTheYearIsShown) {
  // A hold is met by its own year or a later one: year 2 leaves @3 closed and year 4 opens it. The
  // later @2 is then met already, because the highest year shown counts, so 'y' follows with no
  // further YearShown call.
  auto keys = platform::CreateScriptKeyboard("x @3 pgdn @2 y", nullptr).value();
  EXPECT_TRUE(keys->KeyWaiting());
  EXPECT_EQ(keys->ReadKey(), 'x');
  EXPECT_FALSE(keys->KeyWaiting());
  keys->YearShown(2);
  EXPECT_FALSE(keys->KeyWaiting());
  keys->YearShown(4);  // passing the year also releases
  ASSERT_TRUE(keys->KeyWaiting());
  EXPECT_EQ(keys->ReadKey(), 0);
  EXPECT_TRUE(keys->KeyWaiting());  // an extended key is never split
  EXPECT_EQ(keys->ReadKey(), 81);
  // An earlier year after a later one does not release the keys sooner.
  EXPECT_TRUE(keys->KeyWaiting());
  EXPECT_EQ(keys->ReadKey(), 'y');
}

TEST(KeyScript, ABlockingReadDoesNotWaitForAHold) {
  // Holds govern KeyWaiting only. No YearShown call comes in this test, so a ReadKey that
  // respected the hold would never return.
  auto keys = platform::CreateScriptKeyboard("@100 z", nullptr).value();
  EXPECT_FALSE(keys->KeyWaiting());
  EXPECT_EQ(keys->ReadKey(), 'z');
}

TEST(KeyScript, UsedUpScriptHandsOverToTheKeyboardBehindIt) {
  // The keyboard behind is itself a script, so what it delivers is known.
  auto keys = platform::CreateScriptKeyboard(
                  "a @5 b", platform::CreateScriptKeyboard("home @1 c", nullptr).value())
                  .value();
  EXPECT_EQ(keys->ReadKey(), 'a');
  // While 'b' is held the keyboard behind is heard, its extended key whole.
  ASSERT_TRUE(keys->KeyWaiting());
  // The outer script stands at @5, so this read passes to the inner one and gets the first half of
  // its "home".
  EXPECT_EQ(keys->ReadKey(), 0);
  EXPECT_EQ(keys->ReadKey(), 71);
  EXPECT_FALSE(keys->KeyWaiting());
  // Year 1 satisfies the inner @1 but not the outer @5, which is why 'c' comes before 'b'.
  keys->YearShown(1);  // reaches the keyboard behind too
  ASSERT_TRUE(keys->KeyWaiting());
  EXPECT_EQ(keys->ReadKey(), 'c');
  keys->YearShown(5);
  EXPECT_EQ(keys->ReadKey(), 'b');
  EXPECT_TRUE(keys->KeyWaiting());
  EXPECT_EQ(keys->ReadKey(), 27);  // the keyboard behind is used up as well
}

TEST(KeyScript, MalformedTokensAreNamed) {
  // The near misses matter here: "f11" is refused although "f10" is a name, "@-1" and "@5a" are
  // not plain numbers, and the last token is a single character that CP866 cannot express.
  for (const char* token : {"foo", "@x", "@-1", "@5a", "pgupp", "ab", "f11", "\xE2\x82\xAC"}) {
    const std::string script = std::string("a ") + token + " b";
    const auto keys = platform::CreateScriptKeyboard(script, nullptr);
    // A wrongly accepted token is recorded without leaving the loop, so the remaining tokens are
    // still tried, and problem() is read only when there is no keyboard.
    if (keys) {
      ADD_FAILURE() << "accepted " << token;
    } else {
      EXPECT_EQ(keys.problem().status, 2);
      EXPECT_NE(keys.problem().message.find(std::string("\"") + token + "\""), std::string::npos)
          << keys.problem().message;
    }
  }
}

// glibc's converter is an independent account of the code page.
TEST(Console, CodePage866MatchesTheSystemConverter) {
  iconv_t converter = iconv_open("UTF-8", "CP866");
  if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP866 converter";
  // The lower half needs no comparison, since bytes below 0x80 are ASCII in this round trip's
  // UTF-8 side too.
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    // iconv moves the pointers and lowers the counts it is given, so it gets copies of the array
    // addresses. What remains in outLeft tells the length: a two-byte character leaves 6 of 8, and
    // the string takes 8 - 6 = 2 bytes.
    char* inPointer = in;
    char* outPointer = out;
    std::size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft),
              static_cast<std::size_t>(-1));
    const std::string expected(out, sizeof out - outLeft);
    const std::string single(1, static_cast<char>(byte));
    EXPECT_EQ(base::Cp866ToUtf8(single), expected) << "byte " << byte;
    EXPECT_EQ(base::Utf8ToCp866(expected), single) << "byte " << byte;
  }
  iconv_close(converter);
}

TEST(Console, RussianTextsRoundTrip) {
  struct Case {
    std::string utf8, cp866;
  };
  // Lower-case letters lie in two separate runs of CP866, with "п" at 0xAF and "р" at 0xE0, and
  // the second text crosses that gap. "Ё", "ё" and "№" sit apart from the alphabet at 0xF0, 0xF1
  // and 0xFC.
  const Case cases[] = {
      {"Русский", "\x90\xE3\xE1\xE1\xAA\xA8\xA9"},
      {"Эксперимент № 12", "\x9D\xAA\xE1\xAF\xA5\xE0\xA8\xAC\xA5\xAD\xE2 \xFC 12"},
      {"Ёлка, ёж; English", "\xF0\xAB\xAA\xA0, \xF1\xA6; English"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::Utf8ToCp866(c.utf8), c.cp866) << c.utf8;
    EXPECT_EQ(base::Cp866ToUtf8(c.cp866), c.utf8);
  }
  EXPECT_EQ(base::Utf8ToCp866("5 \xE2\x82\xAC"), "5 ?");  // the euro sign has no code
  // Ill-formed UTF-8 gives no result at all, unlike a proper character without a code, which
  // becomes '?'. The cases are an overlong form, a surrogate, a sequence cut short, a byte UTF-8
  // never uses, a value beyond U+10FFFF and a lone continuation byte.
  for (const char* invalid :
       {"\xC0\xAF", "\xED\xA0\x80", "ab\xE2\x82", "\xFF", "\xF4\x90\x80\x80", "\x80"}) {
    EXPECT_EQ(base::Utf8ToCp866(invalid), std::nullopt) << invalid;
  }
}

TEST(Console, LinesGoToStandardErrorInUtf8) {
  testing::internal::CaptureStderr();
  platform::WriteConsoleLine("\x8D\xA5\xE2 \xE4\xA0\xA9\xAB\xA0 euro.ter");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Нет файла euro.ter\n");
}

TEST(FileProblem, ReportsOperationNameAndErrorCode) {
  // The number in the message is the errno value itself, and the words in brackets are taken from
  // strerror so that the test follows the C library's own wording.
  const base::Problem problem = base::FileProblem("Open", "euro.ter", ENOENT);
  EXPECT_EQ(problem.status, 1);
  EXPECT_EQ(problem.message,
            std::string("Open : euro.ter. Dos Error Code 2 (") + std::strerror(ENOENT) + ")");
  EXPECT_EQ(problem.fileError, ENOENT);
}

// A batch that uses "all cores" must not run more threads than the process may use.
TEST(UsableCores, CountsTheProcessorsTheProcessMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(platform::UsableCores(), CPU_COUNT(&all));
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor only";
  cpu_set_t one;
  CPU_ZERO(&one);
  // The one processor is picked from the present mask, because processor 0 may be among those the
  // process is not allowed to use.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // The count is taken under the narrowed mask but compared only after the full mask is back, so
  // the restriction does not reach later tests.
  const int usable = platform::UsableCores();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(usable, 1);
}

TEST(Interrupts, SignalsSetTheFlagInsteadOfEndingTheProcess) {
  EXPECT_FALSE(platform::InterruptRequested());
  // The handlers must be in place before the first raise, since both signals end a process by
  // default. raise returns only after the handler has run, so the flag can be read on the next
  // line.
  platform::InstallInterruptHandlers();
  std::raise(SIGTERM);
  EXPECT_TRUE(platform::InterruptRequested());
  std::raise(SIGINT);  // still alive
  EXPECT_TRUE(platform::InterruptRequested());
}

}  // namespace
