// store: a study's experiments in one SQLite database (DIR/study.sqlite): the study, its
// parameters and points, every finished experiment with its outcomes and metrics, why each
// point stopped, and the odds view; written a group of experiments per transaction, so that
// a run stopped at any moment keeps every group it committed and nothing of the rest.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

struct sqlite3;

namespace dorov {

inline constexpr const char* StoreFileName = "study.sqlite";

struct StoredParameter {
  std::string name;
  bool isRange = true;
  double low = 0, high = 0;
  bool logScale = false;
  std::string levels;  // JSON array, for levels parameters
  bool integer = false;
};

struct StoredPoint {
  std::string role;
  std::int64_t base = 0;
  std::vector<double> values;  // per parameter
};

struct StoredCity {
  std::string name;  // UTF-8
  int column = 0, row = 0;
};

// What a new store is made with.
struct StoreContents {
  std::vector<std::pair<std::string, std::string>> study;  // the study table's rows
  std::vector<StoredParameter> parameters;
  std::vector<StoredPoint> points;
  std::vector<StoredCity> cities;
  std::vector<std::string> ethnoses;  // UTF-8 names, ethnos 1 first
};

// One metric of an experiment; a value that does not exist (a city never held) is nullopt.
struct Metric {
  std::string name;
  std::optional<double> value;
};

struct HoldersAt {
  double year = 0;
  std::vector<std::uint8_t> holders;  // per city
};

struct ExperimentRow {
  std::int64_t point = 0;        // 1-based
  std::int64_t replication = 0;  // 1-based
  bool endedEarly = false;
  double finalYear = 0;
  double seconds = 0;
  std::vector<std::uint8_t> outcomes;  // per city, 0 = none
  std::vector<Metric> metrics;
  std::vector<HoldersAt> holdersAt;
};

// A point's part in a fit: its log prior weight (0 for the design's points, the log of its
// importance weight for a refinement round's), and once its replications ran, how likely
// the observation is there and the point's weight in its round's posterior.
struct FitPointRow {
  std::int64_t fit = 0, point = 0;
  int round = 0;
  double logPrior = 0;
  // The log-likelihood as the replications estimate it, and smoothed over the round's points.
  std::optional<double> logLikelihood, smoothedLogLikelihood, standardError, weight;
  std::int64_t replications = 0;
};

// A parameter's posterior after a round of a fit: mean and 90 % interval, beside the prior's.
struct FitParameterRow {
  std::int64_t fit = 0;
  int round = 0;
  std::string parameter;
  double mean = 0, low = 0, high = 0, priorLow = 0, priorHigh = 0, effectivePoints = 0;
};

enum class StopReason { PerPoint, HalfWidth, AtMost };
const char* StopReasonName(StopReason reason);

struct PointStatusRow {
  std::int64_t point = 0;
  std::int64_t replications = 0;
  StopReason reason = StopReason::PerPoint;
};

// One `dorov study run` that ran experiments: when, how long, on how many jobs and cores.
struct StoreRun {
  std::string started, version, part;  // part: "I/N", or empty
  std::int64_t experiments = 0;
  double wallSeconds = 0, cpuSeconds = 0;
  std::int64_t jobs = 1, cores = 1;
};

class Store {
 public:
  // A new store at `path` with `contents`; a file already there is a problem.
  static base::Result<Store> Create(const std::string& path, const StoreContents& contents);
  // An existing store; a file that is no study store is a problem.
  static base::Result<Store> Open(const std::string& path);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();

  base::Result<std::map<std::string, std::string>> StudyKeys();
  base::Result<std::vector<StoredPoint>> Points();
  base::Result<std::vector<StoredParameter>> Parameters();
  base::Result<std::int64_t> CityCount();
  // The replications of `point` stored, ascending.
  base::Result<std::vector<std::int64_t>> Replications(std::int64_t point);
  // How often each ethnos (0 = none) held each city over replications 1..upTo of `point`:
  // counts[city - 1][ethnos].
  base::Result<std::vector<std::vector<std::int64_t>>> HolderCounts(std::int64_t point,
                                                                    std::int64_t upTo,
                                                                    int ethnoses);
  base::Result<std::optional<PointStatusRow>> PointStatus(std::int64_t point);
  // The experiments and statuses in one transaction.
  base::Status Write(const std::vector<ExperimentRow>& experiments,
                     const std::vector<PointStatusRow>& statuses);
  // Copies every experiment, outcome, metric, holder and point status of the store at
  // `path` into this one, in one transaction; a row this store already holds is a problem.
  base::Status CopyRowsFrom(const std::string& path);
  // Adds the run to the store's `runs` table, made with the first.
  base::Status LogRun(const StoreRun& run);
  // A copy of the whole store as one new file at `path` (no file may be there).
  base::Status CopyTo(const std::string& path);
  // How many experiments are of points that `owns` refuses.
  template <typename Owns>
  base::Result<std::int64_t> ExperimentsOutside(Owns owns) {
    const base::Result<std::vector<std::int64_t>> points = PointsWithExperiments();
    if (!points) return points.problem();
    std::int64_t outside = 0;
    for (const std::int64_t point : *points) outside += owns(point) ? 0 : 1;
    return outside;
  }
  base::Status SetStudyKey(const std::string& key, const std::optional<std::string>& value);
  // Experiments stored, and the ids of the points that have some.
  base::Result<std::int64_t> ExperimentCount();
  base::Result<std::vector<std::int64_t>> PointsWithExperiments();
  // The points without a status: not every replication they need has run.
  base::Result<std::vector<std::int64_t>> UnfinishedPoints();

  // The cities' and ethnoses' names (UTF-8), city 1 and ethnos 1 first.
  base::Result<std::vector<std::string>> CityNames();
  base::Result<std::vector<std::string>> EthnosNames();
  const std::string& Path() const { return path_; }

  // Points of a later round, numbered after the last point; gives their numbers.
  base::Result<std::vector<std::int64_t>> AddPoints(const std::vector<StoredPoint>& points,
                                                    int round);
  // The numbers of round `round`'s points, ascending.
  base::Result<std::vector<std::int64_t>> PointsOfRound(int round);
  // Per stored replication of `point` (ascending), the holder of every city (0: none) when
  // the run ended, or at `year` (recorded years only; a replication without the year holds
  // none there).
  base::Result<std::vector<std::vector<int>>> Holders(std::int64_t point, std::optional<int> year);
  // Lets a point run more replications than it stopped at.
  base::Status ClearPointStatus(std::int64_t point);
  // The fit of this observation text, made (with the fit tables) when new.
  base::Result<std::int64_t> FitOf(const std::string& observations, const std::string& fileName);
  base::Result<std::vector<FitPointRow>> FitPoints(std::int64_t fit, int round);
  // Rows replace those of the same fit, round and point (or parameter).
  base::Status WriteFitPoints(const std::vector<FitPointRow>& rows);
  base::Status WriteFitParameters(const std::vector<FitParameterRow>& rows);
  base::Status SetFitStop(std::int64_t fit, int rounds, const std::string& stopped);

 private:
  base::Result<std::vector<std::int64_t>> PointList(const char* sql);
  explicit Store(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  sqlite3* db_ = nullptr;
  std::string path_;
};

}  // namespace dorov
