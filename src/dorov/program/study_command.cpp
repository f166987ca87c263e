// study_command: the study subcommands: plan, run and gather, and the dispatch.
#include "dorov/program/study_command.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/cp866.h"
#include "base/files.h"
#include "base/utc.h"
#include "dorov/program/options.h"
#include "dorov/program/startup.h"
#include "dorov/program/study_analyse_command.h"
#include "dorov/program/study_fit_command.h"
#include "dorov/program/study_run.h"
#include "platform/clock.h"
#include "platform/cores.h"
#include "platform/signals.h"

namespace dorov {
namespace {

// Both lines already begin in a way WithProgramName leaves alone, so the name is not put in front
// again. The status marks a wrong command line, apart from a run that failed.
base::Problem WrongCommand(const std::string& what) {
  return base::Problem{"dorov: " + what + "\nTry 'dorov --help' for more information.",
                       base::CommandFailure};
}

// A SHA-256 digest has 32 bytes, so the result has 64 lower-case hex digits. If the library
// reports a failure the result is empty.
std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    return {};
  std::string hex;
  for (unsigned int k = 0; k < length; ++k) {
    // Two digits and the terminating zero that snprintf writes.
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[k]);
    hex += pair;
  }
  return hex;
}

// Nine significant digits without trailing zeros: 0.5 stays "0.5". The longest such text, with
// sign and exponent, fits well within the buffer.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

std::string LevelsJson(const std::vector<double>& levels) {
  std::string json = "[";
  // The opening bracket alone has size 1, so a comma goes in front of all levels but the first: 1
  // and 2.5 give "[1,2.5]", and no levels give "[]".
  for (const double level : levels) json += (json.size() > 1 ? "," : "") + Number(level);
  return json + "]";
}

// A whole number from `least` to `most` in `text`.
std::optional<long long> WholeNumber(std::string_view text, long long least, long long most) {
  long long value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "4x" is refused. from_chars itself refuses an empty text, a
  // leading space or plus sign, and a number too large for the type.
  if (error != std::errc{} || stop != text.data() + text.size() || value < least || value > most)
    return std::nullopt;
  return value;
}

// Held while a run writes a store: two runs of one store would run the same experiments.
class RunLock {
 public:
  RunLock() = default;
  // Not copyable, because two objects with one descriptor would both close it.
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock() {
    // Closing the descriptor releases the lock, also when the process ends by itself. The lock
    // file stays on disk; its presence alone means nothing.
    if (fd_ >= 0) ::close(fd_);
  }
  // Locks a file of its own beside the store, so the lock can be held before the store exists. The
  // directory must be there already. Call it once per object, since fd_ holds a single descriptor.
  base::Status Take(const std::string& store) {
    const std::string path = store + ".lock";
    // O_CREAT without O_EXCL accepts a lock file left by an earlier run, O_NOFOLLOW refuses a
    // symbolic link in its place, and O_CLOEXEC keeps a program started from this one from
    // inheriting the lock.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) return base::FileProblem("Create", path, errno);
    // LOCK_NB makes a second run fail at once with a message instead of waiting for the first to
    // end. A signal that interrupts the call only leads to another try.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK)
        return base::Problem{"dorov: " + store + ": another study run is writing it"};
      return base::FileProblem("Lock", path, errno);
    }
    return {};
  }

 private:
  // -1 while nothing is open, so the destructor of an unused lock closes nothing.
  int fd_ = -1;
};

struct RunArguments {
  std::string studyFile, directory;
  // 0 when not given; RunRun then logs the number of usable cores as the jobs.
  int jobs = 0;
  // Empty when the whole study is to run.
  std::optional<StudyPart> part;
};

base::Result<RunArguments> ParseRunArguments(const std::vector<std::string>& words) {
  RunArguments arguments;
  std::vector<std::string> names;
  // Starts at 1 because the first word is the subcommand itself.
  for (std::size_t k = 1; k < words.size(); ++k) {
    std::string word = words[k];
    std::string value;
    // Tells whether the word is the named option and, if so, leaves its value in `value`, from
    // "--jobs=4" or from the next word, which it then skips by moving k. A value missing at the
    // end of the line stays empty, and the number checks below refuse it.
    const auto option = [&](const char* name) {
      const std::string prefix = std::string(name) + "=";
      if (word.rfind(prefix, 0) == 0) {
        value = word.substr(prefix.size());
        return true;
      }
      if (word != name) return false;
      if (k + 1 < words.size()) value = words[++k];
      return true;
    };
    if (option("--jobs")) {
      const std::optional<long long> jobs = WholeNumber(value, 0, 1024);
      if (!jobs) return WrongCommand("--jobs needs a number from 0 to 1024, found '" + value + "'");
      arguments.jobs = static_cast<int>(*jobs);
    } else if (option("--part")) {
      const std::size_t slash = value.find('/');
      std::optional<long long> index, count;
      if (slash != std::string::npos) {
        // The count is read first because it bounds the index: "2/5" gives count 5 and then an
        // index allowed from 1 to 5, while "6/5" fails on the index. In "2/5/1" the text after the
        // first slash is no whole number, so that fails too.
        count = WholeNumber(std::string_view(value).substr(slash + 1), 1, 1'000'000);
        if (count) index = WholeNumber(std::string_view(value).substr(0, slash), 1, *count);
      }
      if (!index || !count)
        return WrongCommand("--part needs I/N with I from 1 to N, found '" + value + "'");
      // Must come after the known options, since it refuses whatever still begins with two dashes.
      arguments.part = StudyPart{static_cast<int>(*index), static_cast<int>(*count)};
    } else if (word.rfind("--", 0) == 0) {
      return WrongCommand("study run: unknown option '" + word + "'");
    } else {
      names.push_back(word);
    }
  }
  if (names.size() != 2) return WrongCommand("study run needs STUDY.toml DIR");
  arguments.studyFile = names[0];
  arguments.directory = names[1];
  return arguments;
}

// Gives a line such as "p  range [0, 1] linear, 5 steps, whole numbers"; the steps are named only
// when there are some, and a parameter that is no range lists its levels.
std::string ParameterDescription(const StudyParameter& p) {
  std::string text = p.name + "  ";
  if (p.isRange) {
    text +=
        "range [" + Number(p.low) + ", " + Number(p.high) + "]" + (p.logScale ? " log" : " linear");
    if (p.steps > 0) text += ", " + std::to_string(p.steps) + " steps";
  } else {
    text += "levels " + LevelsJson(p.levels);
  }
  if (p.integer) text += ", whole numbers";
  return text;
}

std::string Duration(double seconds) {
  // Written with a negation so that NaN, which fails any comparison, is caught as well. The upper
  // limit keeps the conversion to a whole number within range.
  if (!(seconds >= 0) || seconds > 1e12) return "unknown";
  // Rounded before the unit is chosen, so 59.6 seconds become 60 and print as "1 min 00 s", never
  // as 60 s. 3725 seconds print as "1 h 02 min".
  const auto total = static_cast<long long>(seconds + 0.5);
  char text[48];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%lld h %02lld min", total / 3600, total / 60 % 60);
  else if (total >= 60)
    std::snprintf(text, sizeof text, "%lld min %02lld s", total / 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%.2g s", seconds);
  return text;
}

// The scenario values of every point, read as --set reads them; the problems of at most a
// few points, so that a wrong range does not fill the screen.
base::Status CheckEveryPoint(const LoadedStudy& loaded) {
  std::string problems;
  int wrong = 0;
  World world;
  // Points are numbered from 1, as in the store and in messages, so the loop includes the size
  // itself.
  for (std::size_t point = 1; point <= loaded.values.size(); ++point) {
    const base::Status made = MakePointWorld(loaded, static_cast<std::int64_t>(point), world);
    if (made) continue;
    // All points are tried, but only the first five problems are kept; the others are counted.
    // Eight wrong points give five messages and "... and 3 more points".
    if (++wrong <= 5) problems += (problems.empty() ? "" : "\n") + made.problem().message;
  }
  if (wrong == 0) return {};
  if (wrong > 5) problems += "\n... and " + std::to_string(wrong - 5) + " more points";
  return base::Problem{problems};
}

// Gathers the whole text first and prints it at the end, so a plan that fails on the way leaves
// nothing on standard output.
base::Result<int> RunPlan(const std::vector<std::string>& words) {
  if (words.size() != 2) return WrongCommand("study plan needs STUDY.toml");
  base::Result<LoadedStudy> loaded = LoadStudy(words[1]);
  if (!loaded) return loaded.problem();
  const StudyFile& study = loaded->study;
  if (base::Status checked = CheckEveryPoint(*loaded); !checked) return checked.problem();
  const auto points = static_cast<std::int64_t>(loaded->values.size());
  const Replications& r = study.replications;
  std::string text = "study: " + study.fileName + "\n";
  text += "scenario: " + loaded->scenarioPath + " (fingerprint " + loaded->fingerprint + ")\n";
  text += "seed: " + std::to_string(study.seed) + "\n";
  text += std::string("design: ") + DesignKindName(study.design) + ", " + std::to_string(points) +
          " points\n";
  text += "parameters:\n";
  for (std::size_t k = 0; k < study.parameters.size(); ++k)
    text += "  " + std::to_string(k + 1) + " " + ParameterDescription(study.parameters[k]) + "\n";
  // The fewest and the most experiments of the study; they are equal with a fixed number of
  // replications, and then one estimate is printed instead of a range.
  std::int64_t least = 0, most = 0;
  if (r.adaptive) {
    text += "replications: until every city's 95 % interval is within " + Number(r.halfWidth) +
            " on each side, " + std::to_string(r.atLeast) + " to " + std::to_string(r.atMost) +
            " per point\n";
    // With 10 points and 5 to 40 replications each, the plan speaks of 50 to 400 experiments.
    least = points * r.atLeast;
    most = points * r.atMost;
    text += "experiments: " + std::to_string(least) + " to " + std::to_string(most) + "\n";
  } else {
    text += "replications: " + std::to_string(r.perPoint) + " per point\n";
    least = most = points * r.perPoint;
    text += "experiments: " + std::to_string(least) + "\n";
  }
  if (!study.recordYears.empty()) {
    text += "holders recorded at years:";
    for (const double year : study.recordYears) text += " " + Number(year);
    text += "\n";
  }
  text += "values: every point's read as --set reads them, all accepted\n";
  // A short timed run: the first replication of the first, middle and last points.
  std::set<std::int64_t> timed = {1, (points + 1) / 2, points};
  double seconds = 0;
  for (const std::int64_t point : timed) {
    ExperimentRow row;
    const auto start = std::chrono::steady_clock::now();
    // Runs a real experiment of the study, but with no store at hand, so its result is dropped and
    // a later run starts from nothing.
    if (base::Status ran = RunOneStudyExperiment(*loaded, point, 1, row); !ran)
      return ran.problem();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The mean of the timed experiments; the estimate multiplies it by the number of experiments and
  // does not divide by any number of jobs.
  const double each = seconds / static_cast<double>(timed.size());
  text += "estimated CPU time: " + Number(each) + " s per experiment (from " +
          std::to_string(timed.size()) + " timed), " + Duration(each * static_cast<double>(least));
  if (most != least) text += " to " + Duration(each * static_cast<double>(most));
  text += "\n";
  std::fputs(text.c_str(), stdout);
  return 0;
}

// Gathers what a new store holds before its first experiment. The keys "file", "fingerprint" and
// "parts" are read again by StoreDifference and RunGather to decide whether stores belong
// together, so their names and forms must stay as they are there.
StoreContents ContentsOf(const LoadedStudy& loaded, const std::optional<StudyPart>& part) {
  const StudyFile& study = loaded.study;
  StoreContents contents;
  contents.study = {{"file", study.text},
                    {"file_name", study.fileName},
                    {"file_sha256", Sha256Hex(study.text)},
                    {"scenario", loaded.scenarioPath},
                    {"fingerprint", loaded.fingerprint},
                    {"version", VersionText().substr(0, VersionText().size() - 1)},
                    {"seed", std::to_string(study.seed)},
                    {"design", DesignKindName(study.design)},
                    {"created", base::UtcNow()}};
  // Only a part's store has this key; its absence marks a store of the whole study.
  if (part)
    contents.study.emplace_back("parts",
                                std::to_string(part->index) + "/" + std::to_string(part->count));
  for (const StudyParameter& p : study.parameters) {
    StoredParameter stored;
    stored.name = p.name;
    stored.isRange = p.isRange;
    stored.low = p.low;
    stored.high = p.high;
    stored.logScale = p.logScale;
    // A range leaves the levels unset, while its low, high and scale are stored in any case.
    if (!p.isRange) stored.levels = LevelsJson(p.levels);
    stored.integer = p.integer;
    contents.parameters.push_back(std::move(stored));
  }
  // Design and values run in parallel, one entry per point. All points go in, also those of other
  // parts, which is why RunGather asks for the owner when it counts unfinished points.
  for (std::size_t k = 0; k < loaded.design.size(); ++k)
    contents.points.push_back({loaded.design[k].role, loaded.design[k].base, loaded.values[k]});
  const Scenario& scenario = loaded.session->world.scenario;
  for (const City& city : scenario.Cities)
    contents.cities.push_back({base::Cp866ToUtf8(city.Name), city.Column, city.Row});
  for (const Ethnos& ethnos : scenario.Ethnoses)
    contents.ethnoses.push_back(base::Cp866ToUtf8(ethnos.Name));
  return contents;
}

// Empty for a whole study, which matches the empty text StoreDifference uses for a store without
// the "parts" key.
std::string PartText(const std::optional<StudyPart>& part) {
  return part ? std::to_string(part->index) + "/" + std::to_string(part->count) : std::string();
}

// Why the store cannot go on with this study, in words; nullopt when it can.
base::Result<std::optional<std::string>> StoreDifference(Store& store, const LoadedStudy& loaded,
                                                         const std::optional<StudyPart>& part) {
  // The result has two layers: a problem means the store could not be read, while a text inside a
  // good result tells how the store differs. The checks go from the part to the study file, the
  // scenario and last the single points, so the broadest cause is named first.
  base::Result<std::map<std::string, std::string>> keys = store.StudyKeys();
  if (!keys) return keys.problem();
  const std::string parts = keys->count("parts") ? (*keys)["parts"] : std::string();
  if (parts != PartText(part)) {
    return std::optional<std::string>(
        parts.empty() ? "it holds the whole study, not part " + PartText(part)
        : part        ? "it holds part " + parts + ", not part " + PartText(part)
                      : "it holds part " + parts + " (run it with --part " + parts + ")");
  }
  // Both files are compared after reading, through StudyDifference, so that the message can say
  // what changed.
  const base::Result<StudyFile> started = ParseStudyFile((*keys)["file"], loaded.study.fileName);
  if (!started) return std::optional<std::string>("its study file no longer reads");
  if (const std::optional<std::string> changed = StudyDifference(*started, loaded.study))
    return std::optional<std::string>("the study file changed since the run started: " + *changed);
  if ((*keys)["fingerprint"] != loaded.fingerprint)
    return std::optional<std::string>("the scenario " + loaded.scenarioPath +
                                      " or its pictures changed since the run started");
  const base::Result<std::vector<StoredPoint>> points = store.Points();
  if (!points) return points.problem();
  // The design's points come first; a fit's rounds add theirs after them.
  const base::Result<std::vector<std::int64_t>> design = store.PointsOfRound(0);
  if (!design) return design.problem();
  // This must hold before the loop, which goes by the store's count and uses the same index in the
  // loaded values and design.
  if (design->size() != loaded.values.size())
    return std::optional<std::string>("the design has " + std::to_string(loaded.values.size()) +
                                      " points now, " + std::to_string(design->size()) +
                                      " when the run started");
  for (std::size_t k = 0; k < design->size(); ++k) {
    // Values are compared exactly, not within a tolerance.
    if ((*points)[k].values != loaded.values[k] || (*points)[k].role != loaded.design[k].role)
      return std::optional<std::string>("point " + std::to_string(k + 1) +
                                        " of the design has other values than when the run "
                                        "started");
  }
  return std::optional<std::string>();
}

// Goes on with a store that is already there, or creates one, then runs what is left of the chosen
// part and logs the run. The return value is the status of RunStudyExperiments, which is 0 unless
// the run was interrupted.
base::Result<int> RunRun(const std::vector<std::string>& words) {
  const base::Result<RunArguments> arguments = ParseRunArguments(words);
  if (!arguments) return arguments.problem();
  // From here an interrupt ends the run where it is, the store as its commits left it.
  platform::InstallInterruptHandlers();
  base::Result<LoadedStudy> loaded = LoadStudy(arguments->studyFile);
  if (!loaded) return loaded.problem();
  // Comes before the directory and the store are made, so a study with a wrong point leaves
  // nothing on disk.
  if (base::Status checked = CheckEveryPoint(*loaded); !checked) return checked.problem();
  std::error_code error;
  std::filesystem::create_directories(arguments->directory, error);
  if (error) return base::FileProblem("Create directory", arguments->directory, error.value());
  const std::string path = (std::filesystem::path(arguments->directory) / StoreFileName).string();
  // Declared before the store, so it is destroyed after it: the store is closed while the lock is
  // still held.
  RunLock lock;
  // Taken before looking for the store. Otherwise two runs started together could both find none
  // and both create it.
  if (base::Status locked = lock.Take(path); !locked) return locked.problem();
  std::optional<Store> store;
  if (base::FileExists(path)) {
    base::Result<Store> opened = Store::Open(path);
    if (!opened) return opened.problem();
    store.emplace(std::move(opened).value());
    const base::Result<std::optional<std::string>> difference =
        StoreDifference(*store, *loaded, arguments->part);
    if (!difference) return difference.problem();
    // The first star opens the result, the second the optional text within it.
    if (*difference) return base::Problem{"dorov: " + path + ": cannot go on: " + **difference};
  } else {
    base::Result<Store> created = Store::Create(path, ContentsOf(*loaded, arguments->part));
    if (!created) return created.problem();
    store.emplace(std::move(created).value());
  }
  const auto start = std::chrono::steady_clock::now();
  const double cpuAtStart = platform::ProcessCpuSeconds();
  const std::string started = base::UtcNow();
  int ran = 0;
  const base::Result<int> status = RunStudyExperiments(
      *loaded, *store, arguments->part.value_or(StudyPart{}), arguments->jobs, ran);
  if (!status) return status;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A call that found nothing left to run adds no entry to the log.
  if (ran > 0) {
    // How long this run took on what, for the report; the experiments are stored already.
    StoreRun run;
    run.started = started;
    run.version = VersionText().substr(0, VersionText().size() - 1);
    if (arguments->part)
      run.part =
          std::to_string(arguments->part->index) + "/" + std::to_string(arguments->part->count);
    run.experiments = ran;
    run.wallSeconds = seconds;
    run.cpuSeconds = platform::ProcessCpuSeconds() - cpuAtStart;
    run.jobs = arguments->jobs > 0 ? arguments->jobs : platform::UsableCores();
    run.cores = platform::UsableCores();
    // A failure here is only a notice, because the experiments themselves are in the store and the
    // command has done its work.
    if (const base::Status logged = store->LogRun(run); !logged)
      PrintError("dorov: the run was not logged in the store (" + logged.problem().message +
                 "); its experiments are stored");
  }
  // Counts all experiments in the store, those of earlier runs included, while `ran` counts only
  // this one.
  const base::Result<std::int64_t> stored = store->ExperimentCount();
  if (!stored) return stored.problem();
  std::printf("%s: %lld experiments stored, %d run now in %s", path.c_str(),
              static_cast<long long>(*stored), ran, Duration(seconds).c_str());
  if (ran > 0 && seconds > 0) std::printf(" (%.1f per second)", ran / seconds);
  std::printf("%s\n", *status == 0 ? "" : "; interrupted: run it again to go on");
  return *status;
}

// A part's store: DIR/study.sqlite, or the file named.
std::string PartStorePath(const std::string& name) {
  std::error_code error;
  // With an error_code a name that cannot be looked up counts as no directory and is used as a
  // file name.
  if (std::filesystem::is_directory(name, error))
    return (std::filesystem::path(name) / StoreFileName).string();
  return name;
}

// Works in three stages: it checks each part alone and against those before it, then that none is
// missing, and only then writes. The new store grows under other names, so study.sqlite appears in
// DIR only when it is complete.
base::Result<int> RunGather(const std::vector<std::string>& words) {
  if (words.size() < 3) return WrongCommand("study gather needs DIR PARTS...");
  const std::string directory = words[1];
  std::vector<std::string> paths;
  std::vector<StudyPart> parts;
  std::string file, fingerprint;
  for (std::size_t k = 2; k < words.size(); ++k) {
    const std::string path = PartStorePath(words[k]);
    base::Result<Store> store = Store::Open(path);
    if (!store) return store.problem();
    base::Result<std::map<std::string, std::string>> keys = store->StudyKeys();
    if (!keys) return keys.problem();
    const std::string given = keys->count("parts") ? (*keys)["parts"] : std::string();
    const std::size_t slash = given.find('/');
    // Reads the "I/N" that ContentsOf stored, the count first, since it bounds the index. A store
    // of a whole study has no such key, so both stay empty and it is refused.
    const std::optional<long long> count = slash == std::string::npos
                                               ? std::nullopt
                                               : WholeNumber(given.substr(slash + 1), 1, 1'000'000);
    const std::optional<long long> index =
        count ? WholeNumber(given.substr(0, slash), 1, *count) : std::nullopt;
    if (!index) return base::Problem{"dorov: " + path + " is no part of a study (no --part run)"};
    const StudyPart part{static_cast<int>(*index), static_cast<int>(*count)};
    // The first part sets the study file and fingerprint that the others are measured against.
    if (paths.empty()) {
      file = (*keys)["file"];
      fingerprint = (*keys)["fingerprint"];
    } else {
      const base::Result<StudyFile> first = ParseStudyFile(file, paths.front());
      const base::Result<StudyFile> other = ParseStudyFile((*keys)["file"], path);
      std::optional<std::string> changed;
      if (first && other) changed = StudyDifference(*first, *other);
      if (!first || !other || changed)
        return base::Problem{"dorov: " + path + " is a part of another study than " +
                             paths.front() + (changed ? ": " + *changed : std::string())};
      if ((*keys)["fingerprint"] != fingerprint)
        return base::Problem{"dorov: " + path + " ran on another scenario or pictures than " +
                             paths.front()};
      // Parts 1/2 and 2/3 slice the same study differently, so their points could overlap or leave
      // gaps.
      if (part.count != parts.front().count)
        return base::Problem{"dorov: " + path + " is part " + given + ", of another slicing than " +
                             paths.front() + " (part " + PartText(parts.front()) + ")"};
      for (std::size_t q = 0; q < parts.size(); ++q) {
        if (parts[q].index == part.index)
          return base::Problem{"dorov: " + path + " and " + paths[q] + " are both part " + given +
                               ": they overlap"};
      }
    }
    // Guards against a store whose rows do not fit its own part number, which would clash with
    // rows of another part.
    const base::Result<std::int64_t> outside =
        store->ExperimentsOutside([&](std::int64_t point) { return part.Owns(point); });
    if (!outside) return outside.problem();
    if (*outside > 0)
      return base::Problem{"dorov: " + path + " holds experiments of points outside part " + given};
    const base::Result<std::vector<std::int64_t>> unfinished = store->UnfinishedPoints();
    if (!unfinished) return unfinished.problem();
    std::int64_t left = 0;
    // Counts only points this part owns: its store lists the whole design, and the points of other
    // parts never run there.
    for (const std::int64_t point : *unfinished) left += part.Owns(point) ? 1 : 0;
    if (left > 0)
      return base::Problem{"dorov: " + path + " (part " + given + ") is not finished: " +
                           std::to_string(left) + (left == 1 ? " point has" : " points have") +
                           " not run all their replications; run the part again to go on"};
    paths.push_back(path);
    parts.push_back(part);
  }
  // One place more than there are parts, so the index from 1 can be used directly. With parts 1/3
  // and 3/3 given, place 2 stays false and "part 2/3 is missing" is reported.
  std::vector<bool> present(static_cast<std::size_t>(parts.front().count) + 1, false);
  for (const StudyPart& part : parts) present[static_cast<std::size_t>(part.index)] = true;
  for (int index = 1; index <= parts.front().count; ++index) {
    if (!present[static_cast<std::size_t>(index)])
      return base::Problem{"dorov: part " + std::to_string(index) + "/" +
                           std::to_string(parts.front().count) + " is missing"};
  }
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return base::FileProblem("Create directory", directory, error.value());
  const std::string path = (std::filesystem::path(directory) / StoreFileName).string();
  // An existing store is never overwritten or added to; gathering needs a DIR without one.
  if (base::FileExists(path)) return base::Problem{"dorov: " + path + " is there already"};
  const std::string building = path + ".new";
  // Clears away what an earlier gathering that broke off may have left; it is no error if nothing
  // is there.
  std::filesystem::remove(building, error);
  {
    // The first part's copy serves as the base, and the block closes the part's store before the
    // copy is opened.
    base::Result<Store> first = Store::Open(paths.front());
    if (!first) return first.problem();
    if (base::Status copied = first->CopyTo(building); !copied) return copied.problem();
  }
  {
    base::Result<Store> gathered = Store::Open(building);
    if (!gathered) return gathered.problem();
    // Starts at 1 because the rows of the first part are in the copy already.
    for (std::size_t k = 1; k < paths.size(); ++k) {
      if (base::Status copied = gathered->CopyRowsFrom(paths[k]); !copied) return copied.problem();
    }
    // Removes the key that came along with the first part. Without this the gathered store would
    // still pass for that part, and StoreDifference would refuse to go on with it as a whole
    // study.
    if (base::Status whole = gathered->SetStudyKey("parts", std::nullopt); !whole)
      return whole.problem();
    const base::Result<std::int64_t> count = gathered->ExperimentCount();
    if (!count) return count.problem();
    // Copies the finished store once more into a fresh file, which is the one that gets its final
    // name.
    if (base::Status single = gathered->CopyTo(path + ".one"); !single) return single.problem();
    std::printf("%s: %lld experiments from %zu parts\n", path.c_str(),
                static_cast<long long>(*count), paths.size());
  }
  // SQLite may keep a -wal and a -shm file beside a database, so they go with it. The block above
  // has closed the store by now.
  for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(building + end, error);
  // Both names are in the same directory, so the store gets its name in one step and a reader
  // never finds a half-written file under it.
  std::filesystem::rename(path + ".one", path, error);
  if (error) return base::FileProblem("Rename", path, error.value());
  return 0;
}

}  // namespace

// plan, run and gather get all the words and skip the first themselves, while analyse and fit get
// only the words after it. A new subcommand must follow one way or the other, and be added to both
// messages.
base::Result<int> RunStudyCommand(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return WrongCommand("study needs plan, run, gather, analyse or fit");
  const std::string& command = arguments.front();
  if (command == "plan") return RunPlan(arguments);
  if (command == "run") return RunRun(arguments);
  if (command == "gather") return RunGather(arguments);
  if (command == "analyse")
    return RunStudyAnalyse(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  if (command == "fit")
    return RunStudyFit(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  return WrongCommand("unknown study command '" + command +
                      "' (plan, run, gather, analyse or fit)");
}

}  // namespace dorov
