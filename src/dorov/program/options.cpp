/*
 * Turns the program's arguments into an Options value, or into a problem that carries the message
 * for the user. ParseCommandLine reads the arguments once, left to right: options with a value go
 * to ApplyValue, flags to ApplyFlag, and the rest is collected as names. Only after the whole line
 * is read do CheckCombinations and ApplyNames run, since options may stand in any order and the
 * meaning of a name depends on --merge, --summary and --atlas-from. The first problem ends the
 * parse and the half-filled Options is dropped. File names are judged by their text alone.
 */
#include "dorov/program/options.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace dorov {

// The problem converts to base::Status and to base::Result alike, so the checks below return this
// call directly. The message has no line break at its end, unlike the text of VersionText.
base::Problem WrongCommandLine(const std::string& what) {
  return base::Problem{"dorov: " + what +
                           "\nUsage: dorov [OPTIONS] [SCENARIO [RESULTS]]\n"
                           "Try 'dorov --help' for more information.",
                       base::CommandFailure};
}

namespace {

// Plain arithmetic on a to z keeps the result independent of the locale and leaves bytes outside
// ASCII as they are.
std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// The suffix of the last component of `name`, in small letters; empty when there is none.
std::string Suffix(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  // The directory is cut off before the dot is sought, so "maps.v2/euro" has no suffix rather than
  // "v2/euro".
  const std::string file = name.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t dot = file.rfind('.');
  // A leading dot marks a hidden file, not a suffix: ".gif" gives an empty result. So does "a.",
  // where nothing follows the dot.
  if (dot == std::string::npos || dot == 0) return {};
  std::string suffix = file.substr(dot + 1);
  for (char& c : suffix)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return suffix;
}

// Suffixes of the files the system reads or writes, and of other pictures and films: a name
// with one of them for a file of another kind is a slip. ".ter" is left out, since a table
// named after a scenario "a.ter.ter" is "a.out.ter".
constexpr std::string_view KnownSuffixes[] = {"bmp", "gif",  "png",  "jpg", "jpeg", "pcx",
                                              "tif", "tiff", "webp", "mp4", "webm", "avi",
                                              "fnt", "json", "csv",  "html"};

// A name for a file of `format` whose suffix names another format the system knows.
base::Status CheckSuffix(const std::string& name, std::string_view option,
                         std::string_view format) {
  // An empty `format` stands for a results table; it equals none of the known suffixes, so each of
  // them is refused there. A missing or unlisted suffix passes: for "gif" the names "run",
  // "run.xyz" and "run.GIF" go through, and "run.bmp" is refused.
  const std::string suffix = Suffix(name);
  for (const std::string_view other : KnownSuffixes)
    if (suffix == other && suffix != format)
      return WrongCommandLine(
          std::string(option) + " '" + name + "': the file is " +
          (format.empty() ? std::string("a results table") : "a " + UpperCase(format)) + ", not ." +
          suffix);
  return {};
}

}  // namespace

base::Result<std::uint64_t> ParseNumber(std::string_view option, std::string_view text,
                                        std::uint64_t low, std::uint64_t high) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars skips no blanks and knows no "0x" prefix, so " 7" fails at once and "0x10" stops at
  // the x. It reads digits up to the first other character and reports a number too large for 64
  // bits as an error.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // The empty test must come first, because front() of an empty view is undefined.
  const bool digitsOnly = !text.empty() && text.front() != '-' && text.front() != '+';
  // Each part catches another slip: `error` catches text without digits and overflow, `stop !=
  // end` catches a tail such as "12x", and the last two catch a number out of range. Both bounds
  // are allowed values.
  if (!digitsOnly || error != std::errc{} || stop != end || value < low || value > high) {
    return WrongCommandLine(std::string(option) + " needs a whole number from " +
                            std::to_string(low) + " to " + std::to_string(high) + ", found '" +
                            std::string(text) + "'");
  }
  return value;
}

namespace {

// Stores the number in `target` when it is one in [low, high].
template <typename Number>
base::Status ParseInto(Number& target, std::string_view option, std::string_view text,
                       std::uint64_t low, std::uint64_t high) {
  // A failed parse returns before `target` is written, so a plain field keeps its default. An
  // optional emplaced by the caller is already engaged by then, which does no harm as
  // ParseCommandLine gives up the whole Options.
  const base::Result<std::uint64_t> value = ParseNumber(option, text, low, high);
  if (!value) return value.problem();
  // The cast loses nothing as long as `high` fits Number, which is the caller's duty: the largest
  // bound used for an int field is 3,600,000. Check this when a range is widened.
  target = static_cast<Number>(*value);
  return {};
}

// The system keeps file names of at most 41 characters; cutting a longer one would open
// another file, so it is refused instead. The directory part of a path is not limited.
base::Status CheckFileName(const std::string& name, std::string_view role) {
  const std::size_t slash = name.rfind('/');
  // For "maps/euro.ter" this is 13 - 4 - 1 = 8. A last component of 41 passes and one of 42 is
  // refused.
  const std::size_t length = slash == std::string::npos ? name.size() : name.size() - slash - 1;
  if (length > MaxFileNameLength) {
    return WrongCommandLine(std::string(role) + " name '" + name +
                            "' is too long: a file name has at most " +
                            std::to_string(MaxFileNameLength) + " characters");
  }
  // An empty name has length 0 and so passes the limit above. It comes from an empty argument,
  // which ParseCommandLine counts as a name.
  if (name.empty()) return WrongCommandLine(std::string(role) + " name is empty");
  return {};
}

// This list and the branches of ApplyValue must stay in step. An option named only here would be
// accepted and then ignored, while one named only in ApplyValue would go to ApplyFlag and be
// refused as unknown.
bool TakesValue(std::string_view option) {
  return option == "--experiments" || option == "--seed" || option == "--first" ||
         option == "--keys" || option == "--jobs" || option == "--export" ||
         option == "--export-format" || option == "--snapshot" || option == "--delay" ||
         option == "--scale" || option == "--set" || option == "--merge" || option == "--format" ||
         option == "--atlas" || option == "--atlas-from" || option == "--movie";
}

// A flag is only ever switched on, so giving it twice changes nothing. Whether it fits the other
// options is left to CheckCombinations, since those may still follow.
base::Status ApplyFlag(Options& options, std::string_view option) {
  if (option == "--headless") {
    options.headless = true;
  } else if (option == "--check") {
    options.check = true;
  } else if (option == "--summary") {
    options.summary = true;
  } else if (option == "--append") {
    options.append = true;
  } else if (option == "--by-set") {
    options.bySet = true;
  } else if (option == "-h" || option == "--help") {
    options.help = true;
  } else if (option == "--version") {
    options.version = true;
  } else {
    return WrongCommandLine("unknown option '" + std::string(option) + "'");
  }
  return {};
}

// When an option is repeated the last value wins, except for --set and --atlas-from, which add to
// their lists. The values that must not be empty are tested here, because "--export=" arrives as
// an empty string and would otherwise count as given.
base::Status ApplyValue(Options& options, std::string_view option, const std::string& value) {
  if (option == "--experiments") {
    // With this and --first both capped at 65535, the sum in ParseCommandLine cannot overflow an
    // int. There --first 65000 with 536 experiments ends exactly at 65535 and is accepted; 537
    // would be refused.
    return ParseInto(options.experiments.emplace(), option, value, 1, 65535);
  } else if (option == "--seed") {
    // The whole 64-bit range is open, and 0 is a seed like any other: the optional, not the value,
    // tells whether a seed was given.
    return ParseInto(options.seed.emplace(), option, value, 0, UINT64_MAX);
  } else if (option == "--first") {
    if (base::Status parsed = ParseInto(options.first, option, value, 1, 65535); !parsed)
      return parsed;
    // `first` is 1 by default, so its value alone could not tell "--first 1" from no --first at
    // all. It is set only after the number proved good.
    options.firstGiven = true;
  } else if (option == "--keys") {
    options.keys = value;
  } else if (option == "--jobs") {
    // 0 is a real choice here, the same as leaving the option out.
    return ParseInto(options.jobs, option, value, 0, 1024);
  } else if (option == "--export") {
    if (value.empty()) return WrongCommandLine("--export needs a directory");
    options.exportDir = value;
  } else if (option == "--export-format") {
    if (value == "csv")
      options.exportFormat = ExportFormat::Csv;
    else if (value == "npy")
      options.exportFormat = ExportFormat::Npy;
    else
      return WrongCommandLine("--export-format takes csv or npy, found '" + value + "'");
  } else if (option == "--snapshot") {
    if (value.empty()) return WrongCommandLine("--snapshot needs a file name pattern");
    options.snapshotPattern = value;
  } else if (option == "--delay") {
    // The upper bound is one hour in milliseconds.
    return ParseInto(options.delayMs, option, value, 0, 3'600'000);
  } else if (option == "--scale") {
    return ParseInto(options.scale, option, value, 1, 16);
  } else if (option == "--set") {
    base::Result<ScenarioOverride> override = ParseOverride(value);
    // Only the message is kept and wrapped again, so that a bad override ends with the same status
    // and pointer to the help as other command line slips.
    if (!override) return WrongCommandLine(override.problem().message);
    // Overrides are kept in the order given, and a name set twice is stored twice.
    options.overrides.push_back(std::move(override).value());
  } else if (option == "--merge") {
    if (value.empty()) return WrongCommandLine("--merge needs the name of the merged table");
    options.mergeOutput = value;
  } else if (option == "--format") {
    if (value == "text")
      options.format = ReportFormat::Text;
    else if (value == "csv")
      options.format = ReportFormat::Csv;
    else if (value == "json")
      options.format = ReportFormat::Json;
    else
      return WrongCommandLine("--format takes text, csv or json, found '" + value + "'");
  } else if (option == "--atlas") {
    if (value.empty()) return WrongCommandLine("--atlas needs a directory");
    options.atlasDir = value;
  } else if (option == "--atlas-from") {
    if (value.empty())
      return WrongCommandLine("--atlas-from needs an export directory or counts file");
    options.atlasFrom.push_back(value);
  } else if (option == "--movie") {
    if (value.empty()) return WrongCommandLine("--movie needs a file name");
    options.moviePath = value;
  }
  return {};
}

// Options that only mean something together with another one.
base::Status CheckCombinations(const Options& options, bool formatGiven, bool exportFormatGiven) {
  // `format` is Text by default, so "--format text" leaves no trace in Options; the separate flag
  // lets it be refused without --summary as well.
  if (formatGiven && !options.summary)
    return WrongCommandLine("--format is an option of --summary");
  // A merge refuses --export-format even when --export is there, and even when the format named is
  // the default csv.
  if (exportFormatGiven && (!options.exportDir || options.mergeOutput))
    return WrongCommandLine(
        "--export-format is an option of a batch's --export (a merge keeps the shards' format)");
  if (options.moviePath)
    if (base::Status checked = CheckSuffix(*options.moviePath, "--movie", "gif"); !checked)
      return checked;
  if (options.snapshotPattern)
    if (base::Status checked = CheckSuffix(*options.snapshotPattern, "--snapshot", "bmp"); !checked)
      return checked;
  if (options.bySet && !options.summary)
    return WrongCommandLine("--by-set is an option of --summary");
  // The reverse is allowed: --atlas without --atlas-from draws the maps from the batch's own
  // experiments.
  if (!options.atlasFrom.empty() && !options.atlasDir)
    return WrongCommandLine("--atlas-from needs --atlas DIR, where the maps are written");
  return {};
}

base::Status ApplyNames(Options& options, const std::vector<std::string>& names) {
  // Without names the defaults of Options stand, euro.ter and euro.out.
  if (!names.empty()) {
    // A run takes a scenario and a table; only --summary takes more tables.
    const std::size_t allowed = !options.atlasFrom.empty() ? 1 : 2;
    // Being longer than `allowed`, the list has an element at that index, and it is the first
    // surplus one: for "a.ter b.out c.out" it is c.out, and with --atlas-from it is already b.out.
    if (!options.summary && names.size() > allowed)
      return WrongCommandLine("surplus argument '" + names[allowed] + "': " +
                              (allowed == 1 ? "--atlas-from takes the SCENARIO alone"
                                            : "a run takes SCENARIO and RESULTS only"));
    options.ScenarioName = names[0];
    if (base::Status checked = CheckFileName(options.ScenarioName, "scenario"); !checked)
      return checked;
    // The derived name needs no length check: small letters and the change of ".ter" to ".out"
    // keep the length, so it is as long as the scenario name just checked.
    options.ResultsName = names.size() == 1 ? ResultsNameFor(names[0]) : names[1];
    if (names.size() > 1) {
      if (base::Status checked = CheckFileName(options.ResultsName, "results"); !checked)
        return checked;
      // The empty format means a results table, so "euro.csv" is refused here while "euro.out" and
      // "a.out.ter" pass.
      if (base::Status checked = CheckSuffix(options.ResultsName, "RESULTS", ""); !checked)
        return checked;
    }
  }
  if (!options.summary) return {};
  // With "a.ter x.out y.out" the tables are x.out and y.out. With one name or none the range is
  // empty, which also keeps begin() + 1 from passing the end of an empty list.
  options.tables.assign(names.size() > 1 ? names.begin() + 1 : names.end(), names.end());
  for (const std::string& table : options.tables) {
    if (base::Status checked = CheckFileName(table, "results"); !checked) return checked;
  }
  // This keeps `tables` from being empty in a summary: "--summary a.ter" reads a.out, and
  // --summary alone reads euro.out.
  if (options.tables.empty()) options.tables.push_back(options.ResultsName);
  return {};
}

}  // namespace

std::string ResultsNameFor(const std::string& scenarioArgument) {
  const std::size_t slash = scenarioArgument.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::string directory = scenarioArgument.substr(0, start);
  std::string file = scenarioArgument.substr(start);
  // The letters are made small before the search, so that "Euro.TER" is found too and gives
  // "euro.out". The directory is already split off and keeps its capitals: "Maps/Euro.ter" becomes
  // "Maps/euro.out".
  for (char& c : file) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::size_t ter = file.find(".ter");
  // Only the first match is replaced, so "a.ter.ter" becomes "a.out.ter". A name without ".ter" is
  // returned with nothing changed but its capitals.
  if (ter != std::string::npos) file.replace(ter, 4, ".out");
  return directory + file;
}

base::Result<Options> ParseCommandLine(const std::vector<std::string>& arguments) {
  Options options;
  std::vector<std::string> names;
  bool optionsEnded = false;
  // These record that an option appeared, for the two whose default value looks the same as an
  // explicit choice.
  bool formatGiven = false, exportFormatGiven = false;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    // A lone "-" and an empty argument are shorter than two characters and so count as names, as
    // does everything after "--".
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      names.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    // The split is at the first equals sign, so "--set=NAME=5" gives the option "--set" and the
    // value "NAME=5". Without one, substr takes the whole argument.
    const std::size_t equals = argument.find('=');
    const std::string option = argument.substr(0, equals);
    if (!TakesValue(option)) {
      if (equals != std::string::npos)
        return WrongCommandLine("option '" + option + "' takes no value");
      // --help and --version do not end the loop, so a mistake elsewhere on the line is still
      // reported as a problem.
      if (base::Status applied = ApplyFlag(options, option); !applied) return applied.problem();
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (index + 1 < arguments.size()) {
      // The next argument is taken as it stands, even with a dash in front: in "--seed --check"
      // the value is "--check", which ParseNumber then refuses. Moving `index` on keeps the value
      // from being read again as a name or option.
      value = arguments[++index];
    } else {
      return WrongCommandLine("option '" + option + "' needs a value");
    }
    formatGiven = formatGiven || option == "--format";
    exportFormatGiven = exportFormatGiven || option == "--export-format";
    if (base::Status applied = ApplyValue(options, option, value); !applied)
      return applied.problem();
  }
  // This must follow the loop: in "--format csv --summary" the format comes before the option it
  // depends on.
  if (base::Status combined = CheckCombinations(options, formatGiven, exportFormatGiven); !combined)
    return combined.problem();
  // A merge has to return before ApplyNames, which would take the first table for a scenario and,
  // without --summary, refuse a third name.
  if (options.mergeOutput) {
    // Every name is a table to merge; there is no scenario to run.
    if (names.empty()) return WrongCommandLine("--merge OUT needs at least one table to merge");
    // The order given is kept, since by the help text it decides how tables without manifests are
    // joined.
    options.mergeInputs = names;
    return options;
  }
  // Experiment numbers are 16-bit: a batch that ran past 65535 would number (and seed) its
  // later experiments from 0 again.
  if (options.experiments && options.first + *options.experiments - 1 > 65535)
    return WrongCommandLine("--first " + std::to_string(options.first) + " --experiments " +
                            std::to_string(*options.experiments) +
                            " goes beyond experiment 65535, the last one there is");
  if (base::Status named = ApplyNames(options, names); !named) return named.problem();
  return options;
}

// The text holds "%d" and "%%" as the user should read them, so print it as it is and never as a
// printf format. The defaults it names (--first 1, --scale 2, euro.ter) are repeated from Options
// and must be changed together with them. ParseCommandLine has no case for the study and report
// forms; to it those words are plain names.
std::string UsageText() {
  return "Usage: dorov [OPTIONS] [SCENARIO [RESULTS]]\n"
         "       dorov --summary [--format text|csv|json] SCENARIO [RESULTS...]\n"
         "       dorov --atlas DIR --atlas-from INPUT [--atlas-from INPUT...] SCENARIO\n"
         "       dorov study plan STUDY.toml\n"
         "       dorov study run STUDY.toml DIR [--jobs J] [--part I/N]\n"
         "       dorov study gather DIR PARTS...\n"
         "       dorov study analyse DIR [--format text|csv|json] [--jobs J] [--resamples R]\n"
         "       dorov study fit DIR OBSERVED.csv [--refine K] [--format text|csv|json]\n"
         "                 [--points N] [--jobs J] [--se-bound B] [--round-points M]\n"
         "       dorov report INPUT... [--city NAME] [--ethnos NAME] -o REPORT.html\n"
         "Simulates how ethnoses arise and spread over the map of SCENARIO (default euro.ter)\n"
         "and adds each finished experiment to RESULTS (default: SCENARIO with .out).\n"
         "A SCENARIO named without a directory is looked for in the current directory,\n"
         "then among the installed scenarios (share/dorov: euro.ter, euro-ru.ter,\n"
         "steppe.ter); its RESULTS are then written in the current directory.\n"
         "\n"
         "Options:\n"
         "  --headless          draw into memory only, no window\n"
         "  --experiments N     end as Escape would after N finished experiments;\n"
         "                      the prompts are answered by the program\n"
         "  --seed N            seed experiment k from N and k instead of the clock; a run\n"
         "                      creating RESULTS keeps RESULTS.json beside it, the batch's\n"
         "                      manifest (which experiments of which seed, scenario and\n"
         "                      --set values it holds); the same command again runs only\n"
         "                      the experiments RESULTS lacks, or nothing when it has them\n"
         "                      all; RESULTS holding other experiments is refused\n"
         "  --append            with --seed: add to RESULTS whatever it holds (its manifest\n"
         "                      then goes), as a run without --seed always does\n"
         "  --first K           number the first experiment K (default 1)\n"
         "  --keys SCRIPT       type keys from SCRIPT (a character, esc, enter, space, pgup,\n"
         "                      pgdn, up, down, left, right, home, end, f1..f10, @YEAR)\n"
         "  --jobs J            run up to J experiments at once (threads); 0 or left out:\n"
         "                      every core the process may use without a window, 1 in\n"
         "                      a window, where more than 1 is refused, as it is with\n"
         "                      --keys; every file is the same whatever J is\n"
         "  --export DIR        write DIR/experiment-KKKK/ after each finished experiment\n"
         "  --export-format F   with --export: csv (default: field-EE.csv of each ethnos)\n"
         "                      or npy (all fields in one fields.npy for NumPy)\n"
         "  --snapshot PATTERN  save the screen as BMP after each experiment (%d: number,\n"
         "                      %% a percent sign)\n"
         "  --delay MS          wait MS milliseconds after each simulated year\n"
         "  --scale K           window size as a multiple of 640 x 480 (default 2)\n"
         "  --set NAME=VALUE    use VALUE for one value of the scenario instead of the\n"
         "                      file's (repeatable); checked as the file's own value is,\n"
         "                      shown by --check and written to run.json by --export\n"
         "  --check             read and check the scenario, its pictures and the font\n"
         "  --atlas DIR         write maps of where each ethnos held the cells at the end of\n"
         "                      the batch's experiments: DIR/ethnos-EE.png, most-likely.png,\n"
         "                      atlas.csv (column,row,ethnos,share) and atlas-counts.txt\n"
         "                      (counts that add up across shards); replaced, not extended.\n"
         "                      With the scenario's NAME.geo.json beside it also\n"
         "                      atlas.geojson and most-likely-cells.png for GIS tools\n"
         "  --atlas-from INPUT  with --atlas: run no experiment, draw the maps from INPUT, an\n"
         "                      --export directory or an atlas-counts.txt; repeatable, summed\n"
         "  --movie FILE.gif    an animated GIF of the whole screen through the run's first\n"
         "                      experiment, one frame per field map redraw\n"
         "  --summary           print, per city, how often each ethnos dominated in the\n"
         "                      RESULTS tables (one or more of SCENARIO, counted together):\n"
         "                      counts, then shares with 95 % Wilson score intervals\n"
         "  --format F          with --summary: text (default), csv or json, one row per city\n"
         "                      and ethnos: city,ethnos,count,experiments,share,low,high\n"
         "  --by-set            with --summary: tables of other --set values side by side,\n"
         "                      one column (csv, json: a first field \"set\") per set of values\n"
         "  --merge OUT TABLE...\n"
         "                      merge the tables of shards of one seeded batch into OUT,\n"
         "                      the table one run of the whole batch writes; the manifests\n"
         "                      beside them (TABLE.json) order them and must tile the\n"
         "                      batch; with --seed, --first, --experiments: the batch they\n"
         "                      must make; with --export DIR: the shards' export trees\n"
         "                      gathered into DIR; with --atlas DIR: their atlas counts\n"
         "                      added up into DIR/atlas-counts.txt; tables without\n"
         "                      manifests are merged in the order given\n"
         "  -h, --help          show this help\n"
         "  --version           show the version\n"
         "\n"
         "Names for --set (L, E, C: a landscape's, ethnos's or city's number or name):\n" +
         OverrideNamesHelp();
}

std::string VersionText() {
#ifdef DOROV_VERSION
  // The macro must expand to a string, such as a quoted literal, for this sum to compile. Without
  // it the name is printed alone.
  return std::string("dorov ") + DOROV_VERSION + "\n";
#else
  return "dorov\n";
#endif
}

}  // namespace dorov
