// study_fit_command: the command line of `dorov study fit`, its rounds and its printing.
#include "dorov/program/study_fit_command.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "base/files.h"
#include "dorov/program/options.h"
#include "dorov/program/study_run.h"
#include "dorov/study/fit.h"
#include "dorov/study/odds.h"
#include "dorov/study/store.h"
#include "dorov/study/study_file.h"
#include "platform/signals.h"

namespace dorov {
namespace {

// ParseFit fills this and RunStudyFit reads it. The defaults mean a fit of the design alone:
// refine 0 runs no rounds and points 0 prints the parameters. With roundPoints 0 a round takes the
// larger of the usable design points and ten for each parameter plus ten, so 25 design points and
// 3 parameters give 40.
struct FitOptions {
  std::string dir, observed;
  // Matters only when refining; without it the file name kept in the store is used.
  std::optional<std::string> studyFile;
  int refine = 0;
  ReportFormat format = ReportFormat::Text;
  int points = 0;  // list the N best points instead of the parameters
  int jobs = 0;
  // The standard error of a point's log-likelihood above which RunRound asks for more replications
  // of that point.
  double seBound = 0.5;
  int roundPoints = 0;  // 0: as many as the design has
};

// Past this a round's points would not fit in memory as SQL rows for long.
constexpr std::uint64_t MaxRoundPoints = 100000;
// The most rounds --refine accepts; the rounds may end earlier once the intervals stop shrinking.
constexpr int MaxRounds = 100;
// Below this many effective points, flat intervals do not end the rounds.
constexpr double MinimumEffectivePoints = 10;
// A round keeps a quarter of its points effective when it places the next round's kernels,
// each kernel half as wide as the tempered points' spread: so each round narrows in on a
// sharp posterior instead of spreading as wide again.
constexpr double KernelEffectiveShare = 0.25;
constexpr double KernelScale = 0.5;
// A floor on kernel width, in unit cube coordinates. KernelSpreads and ProposeAround must both get
// this value and KernelScale, or the recorded mixture would not describe the kernels the points
// were drawn from.
constexpr double MinimumSpread = 0.01;
// How far below the best point's log-likelihood the smoothing surface reaches, besides
// three typical errors: the posterior's mass lies within a few units of its top.
constexpr double SmoothingWindow = 10;

// Stores one option's value, or gives the command-line problem to report. An option given twice
// keeps its last value, as each call overwrites the field.
base::Status SetFitOption(FitOptions& options, const std::string& option,
                          const std::string& value) {
  if (option == "--format") {
    if (value == "text")
      options.format = ReportFormat::Text;
    else if (value == "csv")
      options.format = ReportFormat::Csv;
    else if (value == "json")
      options.format = ReportFormat::Json;
    else
      return WrongCommandLine("--format takes text, csv or json, found '" + value + "'");
    return {};
  }
  if (option == "--study") {
    options.studyFile = value;
    return {};
  }
  if (option == "--se-bound") {
    char* end = nullptr;
    // The whole value must be a number: "0.5x" leaves end at the x. An empty value is tested by
    // itself, because there end already points at the terminator. Writing !(bound > 0) also turns
    // away NaN, which a plain bound <= 0 would let through, and isfinite turns away "inf" and
    // "1e999".
    const double bound = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !(bound > 0) || !std::isfinite(bound))
      return WrongCommandLine("--se-bound takes a positive number, found '" + value + "'");
    options.seBound = bound;
    return {};
  }
  // The whole-number options differ only in name, target and range, so one loop over a table
  // handles them. Every upper limit must fit in an int, since the parsed number is cast down to
  // one.
  struct Limits {
    const char* name;
    int* target;
    std::uint64_t least, most;
  };
  const Limits limits[] = {{"--refine", &options.refine, 0, MaxRounds},
                           {"--points", &options.points, 1, 1000000},
                           {"--jobs", &options.jobs, 0, 1024},
                           {"--round-points", &options.roundPoints, 2, MaxRoundPoints}};
  for (const Limits& limit : limits) {
    if (option != limit.name) continue;
    const base::Result<std::uint64_t> number = ParseNumber(option, value, limit.least, limit.most);
    if (!number) return number.problem();
    *limit.target = static_cast<int>(*number);
    return {};
  }
  return WrongCommandLine("study fit: unknown option '" + option + "'");
}

// Splits the words into options and positionals, which may be mixed in any order. Both
// "--points=5" and "--points 5" are accepted. The first problem found ends the parsing.
base::Result<FitOptions> ParseFit(const std::vector<std::string>& arguments) {
  FitOptions options;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Words after a bare "--" are positional even with a leading dash, so a directory named "-x"
    // can still be given.
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    // The size test leaves a lone "-" as a positional word.
    if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      // Without an equals sign find gives npos, and substr(0, npos) is then the whole word.
      const std::size_t equals = argument.find('=');
      const std::string option = argument.substr(0, equals);
      // The next word is taken as the value whatever it looks like, so "--study --points" sets the
      // study file to "--points". "--points=" gives an empty value and does not reach for the next
      // word.
      std::string value;
      if (equals != std::string::npos)
        value = argument.substr(equals + 1);
      else if (i + 1 < arguments.size())
        value = arguments[++i];
      else
        return WrongCommandLine(option + " needs a value");
      if (base::Status set = SetFitOption(options, option, value); !set) return set.problem();
      continue;
    }
    positional.push_back(argument);
  }
  if (positional.size() != 2)
    return WrongCommandLine(
        "study fit needs the study's DIR and the OBSERVED.csv file" +
        std::string(positional.size() > 2 ? ", found '" + positional[2] + "' too" : ""));
  options.dir = positional[0];
  options.observed = positional[1];
  return options;
}

// Everything a fit needs from the store besides its rows.
struct FitContext {
  Store store;
  StudyFile study;                  // as the run started it
  // Point number n sits at index n - 1. UnitOfPoint, Summarise and PrintBestPoints index by this
  // rule, so points added to the store must be appended here in the same order.
  std::vector<StoredPoint> points;  // every point, point 1 first
  std::vector<Observation> observations;
  std::string observationsText;
  int outcomes = 0;  // the ethnoses and none
  // The store's number for this fit. It marks the fit's rows in the store and is mixed into the
  // seeds of its rounds.
  std::int64_t fit = 0;
};

// The observation file is parsed against these names, and the number of ethnoses also sets the
// number of outcomes.
base::Result<ObservationNames> NamesIn(Store& store) {
  ObservationNames names;
  const base::Result<std::vector<std::string>> cities = store.CityNames();
  if (!cities) return cities.problem();
  const base::Result<std::vector<std::string>> ethnoses = store.EthnosNames();
  if (!ethnoses) return ethnoses.problem();
  names.cities = *cities;
  names.ethnoses = *ethnoses;
  return names;
}

// Every year the observation names must be one the study records.
base::Status CheckYears(const FitContext& context, const std::string& observed) {
  // Problems are gathered into one message, a line for each missing year, so the user can mend the
  // study file in one go. A year used by many observations is reported once, at the first line
  // that names it.
  std::string missing;
  std::set<int> said;
  for (const Observation& observation : context.observations) {
    // An observation without a year has nothing to look up in record_years.
    if (!observation.year || said.count(*observation.year)) continue;
    const auto& years = context.study.recordYears;
    if (std::find(years.begin(), years.end(), static_cast<double>(*observation.year)) ==
        years.end()) {
      said.insert(*observation.year);
      missing += (missing.empty() ? "" : "\n") + observed + ":" + std::to_string(observation.line) +
                 ": the study records no holders at year " + std::to_string(*observation.year) +
                 ": add it to record_years in the study file and run the study into a new "
                 "directory";
    }
  }
  if (missing.empty()) return {};
  return base::Problem{missing};
}

// The order of steps matters: the study text and the names come from the store, the observations
// need the names, and the year check needs both study and observations. The fit number is asked
// for last, so a bad observation file or an unrecorded year is reported before that.
base::Result<FitContext> OpenFit(const FitOptions& options) {
  const std::string path = (std::filesystem::path(options.dir) / StoreFileName).string();
  base::Result<Store> opened = Store::Open(path);
  if (!opened) return opened.problem();
  FitContext context{std::move(opened).value(), {}, {}, {}, {}, 0, 0};
  base::Result<std::map<std::string, std::string>> keys = context.store.StudyKeys();
  if (!keys) return keys.problem();
  // A part holds only some of the study's experiments, so a fit to it would rest on an incomplete
  // design.
  if (keys->count("parts"))
    return base::Problem{"dorov: " + path + " holds part " + (*keys)["parts"] +
                         " of a study: gather the parts first (dorov study gather)"};
  // The study is parsed from the text kept in the store, not from the file on disk, so later edits
  // to that file do not change what the stored points mean.
  base::Result<StudyFile> study = ParseStudyFile((*keys)["file"], (*keys)["file_name"]);
  if (!study) return study.problem();
  context.study = std::move(study).value();
  base::Result<std::vector<StoredPoint>> points = context.store.Points();
  if (!points) return points.problem();
  context.points = std::move(points).value();
  const base::Result<std::string> text = base::ReadWholeFile(options.observed, MaxObservationBytes);
  if (!text) return text.problem();
  context.observationsText = *text;
  const base::Result<ObservationNames> names = NamesIn(context.store);
  if (!names) return names.problem();
  base::Result<std::vector<Observation>> observations =
      ParseObservations(*text, options.observed, *names);
  if (!observations) return observations.problem();
  context.observations = std::move(observations).value();
  // With 5 ethnoses there are 6 outcomes, the extra one being a city held by none.
  context.outcomes = static_cast<int>(names->ethnoses.size()) + 1;
  if (base::Status years = CheckYears(context, options.observed); !years) return years.problem();
  const base::Result<std::int64_t> fit = context.store.FitOf(*text, options.observed);
  if (!fit) return fit.problem();
  context.fit = *fit;
  return context;
}

// The holders each replication of `point` gave for each observation.
base::Result<std::vector<std::vector<int>>> ObservedHolders(FitContext& context,
                                                            std::int64_t point) {
  // Holders are fetched once for each distinct year, however many observations share it.
  // Observations without a year share the empty key.
  std::map<std::optional<int>, std::vector<std::vector<int>>> byYear;
  for (const Observation& observation : context.observations) {
    if (byYear.count(observation.year)) continue;
    base::Result<std::vector<std::vector<int>>> holders =
        context.store.Holders(point, observation.year);
    if (!holders) return holders.problem();
    byYear[observation.year] = std::move(holders).value();
  }
  // The first year's count stands for all of them: the loops below index every year with it, so
  // each year must hold at least as many replications. There must also be at least one
  // observation, or begin() has nothing to point at.
  const std::size_t replications = byYear.begin()->second.size();
  std::vector<std::vector<int>> holders(replications,
                                        std::vector<int>(context.observations.size(), 0));
  for (std::size_t r = 0; r < replications; ++r) {
    for (std::size_t o = 0; o < context.observations.size(); ++o) {
      const Observation& observation = context.observations[o];
      // The result is indexed by replication, then by observation in file order. Observation
      // cities count from 1, the stored holders from 0.
      holders[r][o] = byYear[observation.year][r][observation.city - 1];
    }
  }
  return holders;
}

// Fills in the likelihood of every row's point from its stored replications.
base::Status Evaluate(FitContext& context, std::vector<FitPointRow>& rows) {
  // Can be called again after more replications have run: the likelihood is computed afresh from
  // everything stored and replaces the earlier figures.
  for (FitPointRow& row : rows) {
    const base::Result<std::vector<std::vector<int>>> holders = ObservedHolders(context, row.point);
    if (!holders) return holders.problem();
    // A point without replications keeps its likelihood empty. DesignRound drops such rows, and
    // Weigh gives them no weight.
    if (holders->empty()) continue;
    const PointLikelihood likelihood =
        ObservationLikelihood(context.observations, *holders, context.outcomes);
    row.logLikelihood = likelihood.logLikelihood;
    row.standardError = likelihood.standardError;
    row.replications = static_cast<std::int64_t>(likelihood.replications);
  }
  return {};
}

// Gives a point's place in the unit cube, where parameters with very different ranges can be
// compared by distance. Kernels, smoothing and the pooled density all work in these coordinates.
std::vector<double> UnitOfPoint(const FitContext& context, std::int64_t point) {
  const StoredPoint& stored = context.points[static_cast<std::size_t>(point - 1)];
  std::vector<double> unit;
  for (std::size_t k = 0; k < context.study.parameters.size(); ++k)
    unit.push_back(UnitOfValue(context.study.parameters[k], stored.values[k]));
  return unit;
}

// The round's posterior weights from its likelihoods smoothed over the round's points
// (points without replications weigh nothing).
void Weigh(const FitContext& context, std::vector<FitPointRow>& rows) {
  // As a log weight, minus infinity is a weight of zero.
  constexpr double none = -std::numeric_limits<double>::infinity();
  // These three lists run parallel to the rows, so a row without a likelihood still needs its
  // entry in each.
  std::vector<std::vector<double>> units;
  std::vector<double> logLikelihoods, errors;
  for (const FitPointRow& row : rows) {
    units.push_back(UnitOfPoint(context, row.point));
    logLikelihoods.push_back(row.logLikelihood.value_or(none));
    errors.push_back(row.standardError.value_or(std::numeric_limits<double>::infinity()));
  }
  // Infinite errors stand for missing ones and are left out of the median. An even count takes the
  // upper middle value: 0.2, 0.4, 0.6, 0.8 gives 0.6, and a window of 10 + 3 * 0.6 = 11.8. With no
  // finite error, 1 is used and the window is 13.
  std::vector<double> finite;
  for (const double error : errors)
    if (std::isfinite(error)) finite.push_back(error);
  std::sort(finite.begin(), finite.end());
  const double median = finite.empty() ? 1 : finite[finite.size() / 2];
  const std::vector<double> smoothed =
      SmoothedLogLikelihoods(units, logLikelihoods, errors, SmoothingWindow + 3 * median);
  std::vector<double> logWeights;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The smoothed value is stored only for evaluated rows; RoundPoints and WeighTogether take its
    // absence to mean no weight.
    if (rows[i].logLikelihood) rows[i].smoothedLogLikelihood = smoothed[i];
    logWeights.push_back(rows[i].logLikelihood ? rows[i].logPrior + smoothed[i] : none);
  }
  const std::vector<double> weights = NormalisedWeights(logWeights);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].weight = weights[i];
}

// Rows that have not been weighed count as zero, so the result always matches the rows in length
// and order.
std::vector<double> WeightsOf(const std::vector<FitPointRow>& rows) {
  std::vector<double> weights;
  for (const FitPointRow& row : rows) weights.push_back(row.weight.value_or(0));
  return weights;
}

// Reads the weights already in the rows, so Weigh or WeighTogether must have run first. The values
// are in the parameters' own units, not unit coordinates, and the 5 % and 95 % quantiles bound the
// 90 % interval.
std::vector<FitParameterRow> Summarise(const FitContext& context,
                                       const std::vector<FitPointRow>& rows, int round) {
  const std::vector<double> weights = WeightsOf(rows);
  std::vector<FitParameterRow> summaries;
  for (std::size_t k = 0; k < context.study.parameters.size(); ++k) {
    const StudyParameter& parameter = context.study.parameters[k];
    std::vector<double> values;
    for (const FitPointRow& row : rows)
      values.push_back(context.points[static_cast<std::size_t>(row.point - 1)].values[k]);
    const WeightedSummary summary = SummariseWeighted(values, weights, 0.05, 0.95);
    const auto [low, high] = PriorBounds(parameter);
    summaries.push_back({context.fit, round, parameter.name, summary.mean, summary.low,
                         summary.high, low, high, EffectiveSampleSize(weights)});
  }
  return summaries;
}

// The seed of a round's proposals: the study's, mixed with the fit and the round.
std::uint64_t RoundSeed(const FitContext& context, int round) {
  // The same study seed, fit and round always give the same seed. The fit number goes into the
  // upper 32 bits, so that two fits of one study draw different points in the same round.
  std::uint64_t seed = context.study.seed ^
                       (0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(std::int64_t{round}));
  seed ^= static_cast<std::uint64_t>(context.fit) << 32;
  return seed;
}

// Round 0: every point of the design that has replications, each of equal prior weight.
base::Result<std::vector<FitPointRow>> DesignRound(FitContext& context) {
  const base::Result<std::vector<std::int64_t>> design = context.store.PointsOfRound(0);
  if (!design) return design.problem();
  std::vector<FitPointRow> rows;
  // The two zeros are the round and the log prior weight; exp(0) = 1 for every point makes the
  // prior weights equal.
  for (const std::int64_t point : *design)
    rows.push_back({context.fit, point, 0, 0, {}, {}, {}, {}, 0});
  if (base::Status evaluated = Evaluate(context, rows); !evaluated) return evaluated.problem();
  // Which points have replications is known only after Evaluate, so the empty ones are removed
  // here and not when the rows are made.
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [](const FitPointRow& row) { return !row.logLikelihood; }),
             rows.end());
  if (rows.empty())
    return base::Problem{"dorov: " + context.store.Path() +
                         ": no point of the study has experiments yet: run it first"};
  Weigh(context, rows);
  return rows;
}

base::Result<std::vector<FitPointRow>> AddRoundPoints(FitContext& context, int round,
                                                      const std::vector<Proposal>& proposals);

// The points of round `round`: those an earlier, interrupted fit drew, or new ones drawn
// around the round before and added to the store.
base::Result<std::vector<FitPointRow>> RoundPoints(FitContext& context,
                                                   const std::vector<FitPointRow>& before,
                                                   int round, std::size_t count,
                                                   ProposalMixture& mixture) {
  // Each row of the round before becomes the centre of a kernel. A row without a smoothed
  // likelihood gets minus infinity, so that it draws no new points. With 100 rows the weights are
  // tempered towards 25 effective points.
  std::vector<std::vector<double>> particles;
  std::vector<double> logPriors, logLikelihoods;
  for (const FitPointRow& row : before) {
    particles.push_back(UnitOfPoint(context, row.point));
    logPriors.push_back(row.logPrior);
    logLikelihoods.push_back(
        row.smoothedLogLikelihood.value_or(-std::numeric_limits<double>::infinity()));
  }
  // The importance weights correct for wherever the kernels are.
  const std::vector<double> kernelWeights = TemperedWeights(
      logPriors, logLikelihoods, KernelEffectiveShare * static_cast<double>(before.size()));
  // Records the density the points are drawn from, which WeighTogether later divides by. Its
  // particles, weights, floor and scale must therefore be the ones given to ProposeAround.
  mixture = {particles, kernelWeights,
             KernelSpreads(particles, kernelWeights, MinimumSpread, KernelScale), count};
  base::Result<std::vector<FitPointRow>> drawn = context.store.FitPoints(context.fit, round);
  if (!drawn) return drawn.problem();
  // Points already in the store are used as they are, whatever count is asked for now. If 40 were
  // drawn and 60 are asked for, the mixture must say 40, or the round would weigh too much in the
  // pooled density.
  if (!drawn->empty()) {
    mixture.count = drawn->size();
    return drawn;
  }
  return AddRoundPoints(context, round,
                        ProposeAround(particles, kernelWeights, count, RoundSeed(context, round),
                                      MinimumSpread, KernelScale));
}

// Every evaluated point's weight in the posterior of all rounds together: its smoothed
// likelihood over the density of drawing it from any round (the prior is uniform on the
// cube).
void WeighTogether(const FitContext& context, const std::vector<ProposalMixture>& mixtures,
                   std::vector<FitPointRow>& every) {
  // Subtracting logs divides the likelihood by the density: a smoothed value of -12 at a log
  // density of -2 gives -10 before normalising. The mixtures must already include every round that
  // has rows here. Earlier weights are overwritten, since a new round changes the pooled density
  // of the old points too.
  std::vector<double> logWeights;
  for (const FitPointRow& row : every) {
    logWeights.push_back(row.smoothedLogLikelihood
                             ? *row.smoothedLogLikelihood -
                                   LogPooledDensity(mixtures, UnitOfPoint(context, row.point))
                             : -std::numeric_limits<double>::infinity());
  }
  const std::vector<double> weights = NormalisedWeights(logWeights);
  for (std::size_t i = 0; i < every.size(); ++i) every[i].weight = weights[i];
}

// The proposals as points of round `round` in the store, with their fit rows.
base::Result<std::vector<FitPointRow>> AddRoundPoints(FitContext& context, int round,
                                                      const std::vector<Proposal>& proposals) {
  std::vector<StoredPoint> points;
  for (std::size_t i = 0; i < proposals.size(); ++i) {
    StoredPoint point;
    point.role = "fit";
    point.base = static_cast<std::int64_t>(i);
    // The store keeps parameter values in their own units; UnitOfPoint maps them back when
    // coordinates are needed.
    for (std::size_t k = 0; k < context.study.parameters.size(); ++k)
      point.values.push_back(ParameterValue(context.study.parameters[k], proposals[i].unit[k]));
    points.push_back(std::move(point));
  }
  // The store assigns the numbers, and the fit rows can be built only once they are known. They
  // have to follow on from the points already in the context, which are found by number minus one.
  const base::Result<std::vector<std::int64_t>> numbers = context.store.AddPoints(points, round);
  if (!numbers) return numbers.problem();
  std::vector<FitPointRow> rows;
  for (std::size_t i = 0; i < proposals.size(); ++i) {
    rows.push_back(
        {context.fit, (*numbers)[i], round, proposals[i].logImportance, {}, {}, {}, {}, 0});
    context.points.push_back(points[i]);
  }
  // The rows are written before any experiment of the round runs. That is how a fit started again
  // after an interruption finds its points through FitPoints and does not draw others.
  if (base::Status written = context.store.WriteFitPoints(rows); !written) return written.problem();
  return rows;
}

// Set up once for all the rounds of a fit. The loaded study is held by reference, must outlive the
// runner, and gathers the points and targets of each round.
struct RoundRunner {
  LoadedStudy& loaded;
  int jobs;
  std::int64_t replications;  // a new point's first replications
  std::int64_t most;          // and its most, for the error bound
  double seBound;
};

// Runs the round's points: the study's replications first, then, for every point whose
// log-likelihood is not yet known to within the bound, twice as many until its most.
base::Result<int> RunRound(FitContext& context, RoundRunner& runner,
                           std::vector<FitPointRow>& rows) {
  LoadedStudy& loaded = runner.loaded;
  // The store's points the loaded study does not know yet: the rounds' points.
  for (std::size_t p = loaded.values.size(); p < context.points.size(); ++p)
    loaded.values.push_back(context.points[p].values);
  for (FitPointRow& row : rows) {
    // emplace leaves an existing target alone, so a point whose target was already raised does not
    // fall back to the first count.
    auto [target, added] = loaded.replicationsOf.emplace(row.point, runner.replications);
    (void)added;
    (void)target;
  }
  // Each pass runs the experiments up to the current targets, evaluates the round again and
  // doubles the targets of points still too uncertain. From 8 with a most of 32 a point goes 8,
  // 16, 32 and then stays, even if its error is still above the bound. As targets only rise and
  // are capped, the loop ends.
  while (true) {
    int ran = 0;
    const base::Result<int> status =
        RunStudyExperiments(loaded, context.store, StudyPart{}, runner.jobs, ran);
    if (!status) return status;
    // A nonzero status goes straight back to RunStudyFit, which ends the fit with it.
    if (*status != 0) return status;
    if (base::Status evaluated = Evaluate(context, rows); !evaluated) return evaluated.problem();
    bool more = false;
    for (const FitPointRow& row : rows) {
      std::int64_t& target = loaded.replicationsOf[row.point];
      // A point without a standard error counts as too uncertain.
      const bool wide = !row.standardError || *row.standardError > runner.seBound;
      if (wide && target < runner.most) {
        target = std::min(runner.most, 2 * target);
        // The stored status belongs to the lower target, so it is cleared before the experiments
        // are run again.
        if (base::Status cleared = context.store.ClearPointStatus(row.point); !cleared)
          return cleared.problem();
        more = true;
      }
    }
    if (!more) return 0;
  }
}

// Whether the last round narrowed no parameter's interval by more than a tenth.
bool StoppedShrinking(const std::vector<FitParameterRow>& before,
                      const std::vector<FitParameterRow>& now) {
  // Both lists must hold the same parameters in the same order, as Summarise gives them. An
  // interval going from 1.0 to 0.95 counts as flat and one going to 0.85 as narrowed; a single
  // narrowed parameter is enough to go on. An interval that widened counts as flat.
  for (std::size_t k = 0; k < now.size(); ++k) {
    const double was = before[k].high - before[k].low;
    const double is = now[k].high - now[k].low;
    if (is < 0.9 * was) return false;
  }
  return true;
}

std::string Number(double value) {
  // Six significant digits: 1234567 prints as 1.23457e+06. The buffer is far larger than the
  // longest such text.
  char text[40];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\')
      quoted += std::string("\\") + c;
    else if (static_cast<unsigned char>(c) < 0x20) {
      // Six characters of escape and the terminator take seven bytes.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// The round, the effective points and the prior bounds appear only in the text form; CSV and JSON
// carry just the parameter, mean and interval.
void PrintParameters(const std::vector<FitParameterRow>& summaries, ReportFormat format, int round,
                     double effective) {
  if (format == ReportFormat::Csv) {
    std::printf("parameter,mean,low,high\n");
    for (const FitParameterRow& row : summaries)
      std::printf("%s,%s,%s,%s\n", CsvField(row.parameter).c_str(), Number(row.mean).c_str(),
                  Number(row.low).c_str(), Number(row.high).c_str());
    return;
  }
  if (format == ReportFormat::Json) {
    std::printf("[");
    for (std::size_t k = 0; k < summaries.size(); ++k) {
      const FitParameterRow& row = summaries[k];
      std::printf("%s\n  {\"parameter\": %s, \"mean\": %s, \"low\": %s, \"high\": %s}",
                  k ? "," : "", JsonString(row.parameter).c_str(), Number(row.mean).c_str(),
                  Number(row.low).c_str(), Number(row.high).c_str());
    }
    std::printf("\n]\n");
    return;
  }
  std::printf("Posterior after round %d (%.1f effective points), 90 %% intervals:\n", round,
              effective);
  for (const FitParameterRow& row : summaries) {
    std::printf("  %s\n    mean %s, 90 %% %s .. %s (prior %s .. %s)\n", row.parameter.c_str(),
                Number(row.mean).c_str(), Number(row.low).c_str(), Number(row.high).c_str(),
                Number(row.priorLow).c_str(), Number(row.priorHigh).c_str());
  }
}

// Takes the rows by value because it sorts and cuts them. The ranking uses the likelihood each
// point's own replications gave, not the smoothed one behind the weights.
void PrintBestPoints(const FitContext& context, std::vector<FitPointRow> rows, int count,
                     ReportFormat format) {
  // Rows without a likelihood sort last, and equal likelihoods go by lower point number, so the
  // listing does not depend on the order of the rows.
  std::sort(rows.begin(), rows.end(), [](const FitPointRow& a, const FitPointRow& b) {
    return a.logLikelihood.value_or(-INFINITY) > b.logLikelihood.value_or(-INFINITY) ||
           (a.logLikelihood == b.logLikelihood && a.point < b.point);
  });
  rows.resize(std::min(rows.size(), static_cast<std::size_t>(count)));
  const auto& parameters = context.study.parameters;
  if (format == ReportFormat::Csv) {
    std::printf("point,round,log_likelihood,standard_error,replications");
    // The columns follow the study's parameter order, which is also the order of each point's
    // values below.
    for (const StudyParameter& p : parameters) std::printf(",%s", CsvField(p.name).c_str());
    std::printf("\n");
  } else if (format == ReportFormat::Json) {
    std::printf("[");
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const FitPointRow& row = rows[i];
    const StoredPoint& point = context.points[static_cast<std::size_t>(row.point - 1)];
    // A missing standard error becomes an empty CSV field, a JSON null or a question mark in the
    // text form.
    const std::string se = row.standardError ? Number(*row.standardError) : "";
    if (format == ReportFormat::Csv) {
      std::printf("%lld,%d,%s,%s,%lld", static_cast<long long>(row.point), row.round,
                  Number(*row.logLikelihood).c_str(), se.c_str(),
                  static_cast<long long>(row.replications));
      for (const double value : point.values) std::printf(",%s", Number(value).c_str());
      std::printf("\n");
    } else if (format == ReportFormat::Json) {
      std::printf(
          "%s\n  {\"point\": %lld, \"round\": %d, \"log_likelihood\": %s, "
          "\"standard_error\": %s, \"replications\": %lld",
          i ? "," : "", static_cast<long long>(row.point), row.round,
          Number(*row.logLikelihood).c_str(), se.empty() ? "null" : se.c_str(),
          static_cast<long long>(row.replications));
      for (std::size_t k = 0; k < parameters.size(); ++k)
        std::printf(", %s: %s", JsonString(parameters[k].name).c_str(),
                    Number(point.values[k]).c_str());
      std::printf("}");
    } else {
      std::printf("point %lld (round %d): log-likelihood %s +- %s over %lld replications\n",
                  static_cast<long long>(row.point), row.round, Number(*row.logLikelihood).c_str(),
                  se.empty() ? "?" : se.c_str(), static_cast<long long>(row.replications));
      for (std::size_t k = 0; k < parameters.size(); ++k)
        std::printf("    %s = %s\n", parameters[k].name.c_str(), Number(point.values[k]).c_str());
    }
  }
  if (format == ReportFormat::Json) std::printf("\n]\n");
}

}  // namespace

// Fits the design first and stores that as round 0, then adds up to --refine rounds, each drawn
// around the one before, run, weighed and stored. Results are printed only at the end, from all
// rounds together. An interrupted round returns early with the status of the experiments and
// prints no results.
base::Result<int> RunStudyFit(const std::vector<std::string>& arguments) {
  const base::Result<FitOptions> options = ParseFit(arguments);
  if (!options) return options.problem();
  base::Result<FitContext> opened = OpenFit(*options);
  if (!opened) return opened.problem();
  FitContext& context = *opened;
  base::Result<std::vector<FitPointRow>> design = DesignRound(context);
  if (!design) return design.problem();
  std::vector<FitPointRow> rows = std::move(design).value();
  // Gathers the rows of every round for the pooled posterior, while rows holds just the latest
  // round.
  std::vector<FitPointRow> every = rows;
  // Round 0 has no kernels, only its number of points; it stands for the design's even spread over
  // the cube in the pooled density.
  std::vector<ProposalMixture> mixtures = {{{}, {}, {}, rows.size()}};
  std::vector<FitParameterRow> summaries = Summarise(context, rows, 0);
  if (base::Status written = context.store.WriteFitPoints(rows); !written) return written.problem();
  if (base::Status written = context.store.WriteFitParameters(summaries); !written)
    return written.problem();
  int round = 0;
  std::string stopped = "design only";
  if (options->refine > 0) {
    const std::string studyFile = options->studyFile.value_or(context.study.fileName);
    // New experiments need the study as loaded from disk, while the store's were run from its own
    // copy. The two are compared before anything runs, so that results of different studies are
    // not mixed in one likelihood.
    base::Result<LoadedStudy> loaded = LoadStudy(studyFile);
    if (!loaded) return loaded.problem();
    if (const std::optional<std::string> changed = StudyDifference(context.study, loaded->study))
      return base::Problem{"dorov: " + studyFile +
                           " is not the study the store was run with: " + *changed};
    // At least 2 replications are run, since a single one shows no spread to judge an error from.
    // A fixed study with 8 per point starts at 8 and may go to 32; one with 1 starts at 2 and may
    // go to 8. An adaptive study uses its own bounds.
    const Replications& r = context.study.replications;
    RoundRunner runner{*loaded, options->jobs,
                       std::max<std::int64_t>(2, r.adaptive ? r.atLeast : r.perPoint), 0,
                       options->seBound};
    // The outer max keeps the most from falling below the first count, for example when an
    // adaptive study has both bounds at 1.
    runner.most = std::max<std::int64_t>(runner.replications,
                                         r.adaptive ? r.atMost : 4 * runner.replications);
    // Enough points per round for the smoothing surface of every parameter pair.
    const std::size_t count =
        options->roundPoints > 0
            ? static_cast<std::size_t>(options->roundPoints)
            : std::max(rows.size(), 10 * (context.study.parameters.size() + 1));
    platform::InstallInterruptHandlers();
    // This reason stands if the loop uses up its rounds; stopping early replaces it.
    stopped = "rounds asked for";
    for (int next = 1; next <= options->refine; ++next) {
      ProposalMixture mixture;
      base::Result<std::vector<FitPointRow>> drawn =
          RoundPoints(context, rows, next, count, mixture);
      if (!drawn) return drawn.problem();
      std::vector<FitPointRow> roundRows = std::move(drawn).value();
      const base::Result<int> status = RunRound(context, runner, roundRows);
      if (!status) return status.problem();
      // The round's points are already in the store but its weights are not. Running the fit again
      // goes through the rounds from 1, reading back the points drawn before, and so comes to this
      // round again.
      if (*status != 0) {
        std::fprintf(stderr, "dorov: the fit was interrupted in round %d: run it again to go on\n",
                     next);
        return *status;
      }
      // Weigh must come before the rows are copied into every, because WeighTogether relies on the
      // smoothed likelihoods it sets.
      Weigh(context, roundRows);
      rows = roundRows;
      every.insert(every.end(), roundRows.begin(), roundRows.end());
      // The mixture joins the list before WeighTogether, or this round's points would be weighed
      // as if they came from the earlier rounds alone.
      mixtures.push_back(std::move(mixture));
      WeighTogether(context, mixtures, every);
      std::vector<FitParameterRow> now = Summarise(context, every, next);
      // The round's points keep the weights of their round (which place the next round's
      // kernels) beside those of every round together.
      if (base::Status written = context.store.WriteFitPoints(roundRows); !written)
        return written.problem();
      if (base::Status written = context.store.WriteFitParameters(now); !written)
        return written.problem();
      // Intervals of a handful of effective points say little: go on until there are more.
      const bool flat = StoppedShrinking(summaries, now) &&
                        EffectiveSampleSize(WeightsOf(every)) >= MinimumEffectivePoints;
      // Replaced only after the comparison above, which needs the previous round's intervals.
      summaries = std::move(now);
      round = next;
      if (flat) {
        stopped = "intervals stopped shrinking";
        break;
      }
    }
  }
  // Records the last finished round and why the fit ended. An interrupted fit does not get here.
  if (base::Status set = context.store.SetFitStop(context.fit, round, stopped); !set)
    return set.problem();
  if (options->points > 0)
    PrintBestPoints(context, every, options->points, options->format);
  else
    PrintParameters(summaries, options->format, round, EffectiveSampleSize(WeightsOf(every)));
  return 0;
}

}  // namespace dorov
