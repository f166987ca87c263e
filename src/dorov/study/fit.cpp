// fit: the observation file, the likelihood of an observation at a point, posterior
// summaries and the proposals of the next round.
#include "dorov/study/fit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/normal_distribution.hpp>
#include <boost/random/uniform_01.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

namespace dorov {
namespace {

// Gives a view into the same bytes, valid as long as the text behind it. The carriage return is
// dropped at the end only, which is where lines ending in CR LF leave it.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Changes the ASCII letters alone, independent of the locale; other bytes, such as those of UTF-8
// letters, stay as they are.
std::string Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// The fields of one line: separated by `separator`, a field in double quotes may hold the
// separator and "" for a quote. Nullopt for an unclosed quote.
std::optional<std::vector<std::string>> SplitFields(std::string_view line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  // Remembers that the field began with a quote even after the quote has closed: such a field
  // keeps its outer spaces, while an unquoted one is trimmed.
  bool wasQuoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // A doubled quote inside quotes stands for one, and the second is skipped. So a,"b, ""c""",d
      // gives three fields: a, then b, "c", then d.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && Trimmed(field).empty()) {
      quoted = wasQuoted = true;
      field.clear();
    } else if (c == separator) {
      fields.push_back(wasQuoted ? field : std::string(Trimmed(field)));
      field.clear();
      wasQuoted = false;
    } else {
      field += c;
    }
  }
  if (quoted) return std::nullopt;
  // The last field has no separator after it. A line that ends in a separator therefore gives an
  // empty last field: "a,b," has three.
  fields.push_back(wasQuoted ? field : std::string(Trimmed(field)));
  return fields;
}

// The whole text must be the number: "12x", " 12" and "+12" give nullopt, as does a value out of
// range. from_chars ignores the locale, so the decimal sign is a point. For a double it accepts
// "inf" and "nan", which the caller has to refuse.
template <typename Number>
std::optional<Number> NumberIn(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The 1-based position of `given` among `names` (by name, case as written, or by number in
// 1..names.size()), or nullopt.
std::optional<std::size_t> FindNamed(std::string_view given,
                                     const std::vector<std::string>& names) {
  // Names go first, so an entry whose name is itself a number, say "3", is found by that name
  // before 3 is tried as a position.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == given) return i + 1;
  }
  if (const auto number = NumberIn<std::size_t>(given)) {
    if (*number >= 1 && *number <= names.size()) return *number;
  }
  return std::nullopt;
}

// Zero-based positions of the columns in a line, -1 for a column the header does not name.
struct Columns {
  int city = -1, ethnos = -1, year = -1, weight = -1;
};

// Column names are matched without regard to case and in any order. An unknown name, a repeated
// one, or a missing city or ethnos gives nullopt.
std::optional<Columns> ColumnsOf(const std::vector<std::string>& header) {
  Columns columns;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string name = Lowered(header[i]);
    int* column = name == "city"     ? &columns.city
                  : name == "ethnos" ? &columns.ethnos
                  : name == "year"   ? &columns.year
                  : name == "weight" ? &columns.weight
                                     : nullptr;
    if (column == nullptr || *column >= 0) return std::nullopt;
    *column = static_cast<int>(i);
  }
  if (columns.city < 0 || columns.ethnos < 0) return std::nullopt;
  return columns;
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace

// The first line that is neither blank nor a comment fixes the separator and the columns; each
// later one becomes an observation. Bad values do not stop the reading: their problems are
// gathered and reported together, one per line, and then no observation is returned.
base::Result<std::vector<Observation>> ParseObservations(std::string_view text,
                                                         const std::string& fileName,
                                                         const ObservationNames& names) {
  if (text.size() > MaxObservationBytes) {
    return base::Problem{fileName + ": an observation file is at most " +
                         std::to_string(MaxObservationBytes) + " bytes"};
  }
  // A UTF-8 byte order mark, which spreadsheets like to write, would otherwise become part of the
  // first column name.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string> problems;
  std::vector<Observation> observations;
  std::optional<Columns> columns;
  char separator = ',';
  // By 1-based city, the line that observed it without a year; 0 while there is none. Entry 0 is
  // not used.
  std::vector<int> cityLine(names.cities.size() + 1, 0);
  int lineNumber = 0;
  while (!text.empty()) {
    // Without a further newline find gives npos and the minimum gives the rest of the text. The
    // same care in the removal below lets a last line without a newline end the loop.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = Trimmed(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    // Counted before blank and comment lines are skipped, so that the messages give the line an
    // editor shows.
    ++lineNumber;
    const std::string where = fileName + ":" + std::to_string(lineNumber) + ": ";
    if (line.empty() || line.front() == '#') continue;
    if (!columns) {
      // Only the header decides: a semicolon in it and no comma means semicolons throughout;
      // everything else is read as commas.
      separator =
          line.find(';') != std::string_view::npos && line.find(',') == std::string_view::npos
              ? ';'
              : ',';
      const auto header = SplitFields(line, separator);
      columns = header ? ColumnsOf(*header) : std::nullopt;
      if (!columns) {
        // Without columns no later line can be read, so this problem is returned at once instead
        // of being gathered.
        return base::Problem{where +
                             "the first line must name the columns: city, ethnos and "
                             "optionally year and weight, found " +
                             Quoted(line)};
      }
      continue;
    }
    const auto fields = SplitFields(line, separator);
    // The highest position in use; absent columns are -1 and do not count. For
    // "city,ethnos,weight" it is 2, so a line needs at least three fields, and extra ones are
    // ignored.
    const int wanted = std::max({columns->city, columns->ethnos, columns->year, columns->weight});
    if (!fields || static_cast<int>(fields->size()) <= wanted) {
      problems.push_back(where + "expected the columns of the first line, found " + Quoted(line));
      continue;
    }
    Observation observation;
    observation.line = lineNumber;
    const std::string& city = (*fields)[columns->city];
    const std::string& ethnos = (*fields)[columns->ethnos];
    if (const auto found = FindNamed(city, names.cities)) {
      observation.city = *found;
    } else {
      problems.push_back(where + "no city " + Quoted(city) + " in the scenario");
    }
    // Tested before the names, since FindNamed takes numbers from 1 only. "none" is accepted in
    // any case, unlike the names of the scenario.
    if (Lowered(ethnos) == "none" || ethnos == "0") {
      observation.ethnos = 0;
    } else if (const auto found = FindNamed(ethnos, names.ethnoses)) {
      observation.ethnos = static_cast<int>(*found);
    } else {
      problems.push_back(where + "no ethnos " + Quoted(ethnos) +
                         " in the scenario (a name, a number or none)");
    }
    // An empty field is the same as no year column: the observation stays without a year and is
    // taken as one of the end.
    if (columns->year >= 0 && !(*fields)[columns->year].empty()) {
      const auto year = NumberIn<int>((*fields)[columns->year]);
      if (year) {
        observation.year = *year;
      } else {
        problems.push_back(where + "the year " + Quoted((*fields)[columns->year]) +
                           " is not a whole number");
      }
    }
    if (columns->weight >= 0 && !(*fields)[columns->weight].empty()) {
      // The replacement is made on a copy, so that a message shows the field as written. "2,5"
      // becomes "2.5", while "1,000,5" becomes "1.000.5" and is refused.
      std::string text = (*fields)[columns->weight];
      // Where ';' parts the fields, a decimal comma is what the spreadsheet wrote.
      if (separator == ';') std::replace(text.begin(), text.end(), ',', '.');
      const auto weight = NumberIn<double>(text);
      if (weight && std::isfinite(*weight) && *weight > 0) {
        observation.weight = *weight;
      } else {
        problems.push_back(where + "the weight " + Quoted((*fields)[columns->weight]) +
                           " is not a positive number");
      }
    }
    // A city can have one holder at the end, so a second line without a year is a problem. Lines
    // with a year are not checked for repeats. City 0, left by a name not found, has been reported
    // already.
    if (observation.city != 0 && !observation.year) {
      int& first = cityLine[observation.city];
      if (first != 0) {
        problems.push_back(where + "city " + Quoted(city) +
                           " is observed at the end already on line " + std::to_string(first));
      } else {
        first = lineNumber;
      }
    }
    // Added even after a problem on this line; that does no harm, because a single problem keeps
    // the whole list from being returned.
    observations.push_back(observation);
  }
  if (!columns) return base::Problem{fileName + ": no header line and no observation"};
  if (problems.empty() && observations.empty()) {
    return base::Problem{fileName + ": no observation after the header line"};
  }
  if (!problems.empty()) {
    std::string message;
    for (const std::string& problem : problems) message += (message.empty() ? "" : "\n") + problem;
    return base::Problem{message};
  }
  return observations;
}

// holders[r][o] is the ethnos that replication r gives for observation o, so each inner list needs
// an entry for every observation. The result is the weighted sum of the logs of the estimated
// match probabilities, with a jackknife estimate of its standard error.
PointLikelihood ObservationLikelihood(const std::vector<Observation>& observations,
                                      const std::vector<std::vector<int>>& holders,
                                      int outcomeCount) {
  PointLikelihood result;
  const std::size_t n = holders.size();
  result.replications = n;
  // matches[o]: the replications whose holder is the observed one.
  std::vector<double> matches(observations.size(), 0.0);
  for (const std::vector<int>& replication : holders) {
    for (std::size_t o = 0; o < observations.size(); ++o) {
      if (replication[o] == observations[o].ethnos) matches[o] += 1;
    }
  }
  // Half a count is added for each possible outcome, so no probability is 0 and the log stays
  // finite. With 10 replications and 4 outcomes a match count of 7 gives 7.5/12 = 0.625 and a
  // count of 0 gives 0.5/12, about 0.042. Without replications each outcome gets 1/4.
  const double prior = 0.5 * outcomeCount;
  const auto logLikelihood = [&](double replications, const std::vector<double>& k) {
    double sum = 0;
    for (std::size_t o = 0; o < observations.size(); ++o) {
      // The weight multiplies the log, so a weight of 2 acts as the same observation made twice.
      sum += observations[o].weight * std::log((k[o] + 0.5) / (replications + prior));
    }
    return sum;
  };
  result.logLikelihood = logLikelihood(static_cast<double>(n), matches);
  // Leaving one out needs something left over. SmoothedLogLikelihoods recognises the infinite
  // error and gives such a point very little say.
  if (n < 2) {
    result.standardError = std::numeric_limits<double>::infinity();
    return result;
  }
  // Leaving one replication out changes only the counts of the cities it matched.
  std::vector<double> leftOut(n);
  std::vector<double> k = matches;
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t o = 0; o < observations.size(); ++o) {
      k[o] = matches[o] - (holders[r][o] == observations[o].ethnos ? 1 : 0);
    }
    leftOut[r] = logLikelihood(static_cast<double>(n - 1), k);
  }
  const double mean = std::accumulate(leftOut.begin(), leftOut.end(), 0.0) / static_cast<double>(n);
  double squares = 0;
  for (const double value : leftOut) squares += (value - mean) * (value - mean);
  // The jackknife formula: the squares are scaled by (n - 1)/n and not by 1/(n - 1), because the
  // left-out values share nearly all their replications and so lie much closer together than
  // independent ones.
  result.standardError = std::sqrt(squares * static_cast<double>(n - 1) / static_cast<double>(n));
  return result;
}

// Turns log weights into weights that sum to 1. A log weight of minus infinity becomes 0. When
// none is finite all weights are 0, which EffectiveSampleSize reports as 0.
std::vector<double> NormalisedWeights(const std::vector<double>& logWeights) {
  std::vector<double> weights(logWeights.size(), 0.0);
  if (logWeights.empty()) return weights;
  const double top = *std::max_element(logWeights.begin(), logWeights.end());
  if (!std::isfinite(top)) return weights;
  double sum = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    // Taking off the largest first keeps exp from underflowing. For -1000 and -1001 both would be
    // 0 directly; shifted they are 1 and 0.368, which become 0.731 and 0.269.
    weights[i] = std::exp(logWeights[i] - top);
    sum += weights[i];
  }
  for (double& weight : weights) weight /= sum;
  return weights;
}

// Expects weights that sum to 1. Four weights of 0.25 give 4, a single weight of 1 gives 1, and
// weights that are all 0 give 0 instead of a division by zero.
double EffectiveSampleSize(const std::vector<double>& weights) {
  double squares = 0;
  for (const double weight : weights) squares += weight * weight;
  return squares > 0 ? 1 / squares : 0;
}

namespace {

// The terms of a full quadratic in the coordinates: 1, each x, each product x_i x_j (i <= j).
std::vector<double> QuadraticTerms(const std::vector<double>& x) {
  // For d coordinates there are (d + 1)(d + 2)/2 terms. With two they are 1, x0, x1, x0², x0 x1
  // and x1², six in all. The fit and its evaluation both rely on this order.
  std::vector<double> terms = {1};
  terms.insert(terms.end(), x.begin(), x.end());
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = i; j < x.size(); ++j) terms.push_back(x[i] * x[j]);
  return terms;
}

}  // namespace

// Fits a quadratic surface to the best points by weighted least squares and replaces their log
// likelihoods by its values. Points outside the fit, and all points when no fit is possible, keep
// the values they came with.
std::vector<double> SmoothedLogLikelihoods(const std::vector<std::vector<double>>& units,
                                           const std::vector<double>& logLikelihoods,
                                           const std::vector<double>& standardErrors,
                                           double window) {
  std::vector<double> smoothed = logLikelihoods;
  if (units.empty()) return smoothed;
  const std::size_t terms = QuadraticTerms(units.front()).size();
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < units.size(); ++i)
    if (std::isfinite(logLikelihoods[i])) order.push_back(i);
  // Twice as many points as terms, at the least, for the fit to average noise away.
  if (order.size() < 2 * terms) return smoothed;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return logLikelihoods[a] > logLikelihoods[b]; });
  // The best points are always used up to twice the number of terms, 12 in two dimensions, however
  // far they lie below the best. Beyond that a point joins only if it is within `window` of the
  // best one.
  std::size_t used = 2 * terms;
  while (used < order.size() && logLikelihoods[order[used]] >= logLikelihoods[order[0]] - window)
    ++used;
  const auto rows = static_cast<Eigen::Index>(used);
  Eigen::MatrixXd design(rows, static_cast<Eigen::Index>(terms));
  Eigen::VectorXd values(rows);
  for (Eigen::Index row = 0; row < rows; ++row) {
    const std::size_t i = order[static_cast<std::size_t>(row)];
    // Each row is scaled by one over its error, which makes plain least squares count a point by
    // its precision. The floor of 0.05 caps the scale at 20, so that a point with an error near 0
    // cannot dictate the fit.
    const double error = standardErrors[i];
    // A point without an error estimate counts as a very noisy one.
    const double weight = std::isfinite(error) ? 1 / std::max(error, 0.05) : 1e-3;
    const std::vector<double> x = QuadraticTerms(units[i]);
    for (std::size_t t = 0; t < terms; ++t)
      design(row, static_cast<Eigen::Index>(t)) = weight * x[t];
    values(row) = weight * logLikelihoods[i];
  }
  // Column pivoting helps where terms are nearly dependent, as x and x² are when a coordinate
  // takes only two values. Should a coefficient still not be finite, the raw values are returned.
  const Eigen::VectorXd coefficients = design.colPivHouseholderQr().solve(values);
  if (!coefficients.allFinite()) return smoothed;
  for (Eigen::Index row = 0; row < rows; ++row) {
    const std::size_t i = order[static_cast<std::size_t>(row)];
    const std::vector<double> x = QuadraticTerms(units[i]);
    double value = 0;
    for (std::size_t t = 0; t < terms; ++t)
      value += coefficients(static_cast<Eigen::Index>(t)) * x[t];
    smoothed[i] = value;
  }
  return smoothed;
}

// Weights are the prior times the likelihood to the power beta. Beta is 1 if that leaves an
// effective sample size of at least `effective`, otherwise the bisection finds a smaller one, so
// that a few points do not take all the weight.
std::vector<double> TemperedWeights(const std::vector<double>& logPriors,
                                    const std::vector<double>& logLikelihoods, double effective,
                                    double* beta) {
  const auto weightsAt = [&](double power) {
    std::vector<double> logWeights(logPriors.size());
    for (std::size_t i = 0; i < logWeights.size(); ++i)
      logWeights[i] = logPriors[i] + power * logLikelihoods[i];
    return NormalisedWeights(logWeights);
  };
  // Throughout the bisection `high` is too large a power and `low` the largest one seen to be good
  // enough. If no power tried suffices, `low` stays 0 and the weights are those of the prior
  // alone.
  double low = 0, high = 1;
  std::vector<double> weights = weightsAt(1);
  if (EffectiveSampleSize(weights) < effective) {
    // The effective sample size falls as beta grows: bisect for the largest that keeps it.
    for (int step = 0; step < 50; ++step) {
      const double middle = 0.5 * (low + high);
      (EffectiveSampleSize(weightsAt(middle)) >= effective ? low : high) = middle;
    }
    // Makes the reported beta the very one the returned weights were made with.
    high = low;
    weights = weightsAt(low);
  }
  if (beta != nullptr) *beta = high;
  return weights;
}

// Gives the weighted mean and two quantiles; the weights need not sum to 1. Values 3, 1, 2 with
// weights 0.25, 0.5, 0.25 and quantiles 0.1 and 0.9 have mean 1.75. In order the running shares
// are 0.5, 0.75 and 1, so low is 1 and high is 3.
WeightedSummary SummariseWeighted(const std::vector<double>& values,
                                  const std::vector<double>& weights, double lowQuantile,
                                  double highQuantile) {
  WeightedSummary summary;
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  double total = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    summary.mean += weights[i] * values[i];
    total += weights[i];
  }
  // Without any weight there is nothing to divide by, and the summary is returned in its default
  // state.
  if (total <= 0 || values.empty()) return WeightedSummary{};
  summary.mean /= total;
  double cumulative = 0;
  bool lowFound = false;
  summary.high = values[order.back()];
  for (const std::size_t i : order) {
    cumulative += weights[i] / total;
    // The low quantile is the first value whose running share reaches it. The flag keeps later
    // values, which reach it too, from replacing it.
    if (!lowFound && cumulative >= lowQuantile) {
      summary.low = values[i];
      lowFound = true;
    }
    // A little slack so that rounding in the sum never skips the last step.
    if (cumulative >= highQuantile - 1e-12) {
      summary.high = values[i];
      break;
    }
  }
  return summary;
}

// One kernel width for each coordinate: the weighted deviation of the particles times the root of
// `kernelScale`. Particles at 0.2 and 0.6 with equal weights have variance 0.04, so a scale of 2
// gives a width of about 0.283.
std::vector<double> KernelSpreads(const std::vector<std::vector<double>>& particles,
                                  const std::vector<double>& weights, double minimumSpread,
                                  double kernelScale) {
  const std::size_t dimensions = particles.empty() ? 0 : particles.front().size();
  std::vector<double> spreads(dimensions, minimumSpread);
  for (std::size_t d = 0; d < dimensions; ++d) {
    double mean = 0, total = 0;
    for (std::size_t i = 0; i < particles.size(); ++i) {
      mean += weights[i] * particles[i][d];
      total += weights[i];
    }
    if (total <= 0) continue;
    mean /= total;
    double variance = 0;
    for (std::size_t i = 0; i < particles.size(); ++i) {
      variance += weights[i] * (particles[i][d] - mean) * (particles[i][d] - mean);
    }
    // The floor matters when the particles agree in a coordinate: their variance is 0, and
    // LogTruncatedNormal divides by the width. A positive `minimumSpread` also keeps the next
    // round from being stuck at one value.
    spreads[d] = std::max(minimumSpread, std::sqrt(kernelScale * variance / total));
  }
  return spreads;
}

namespace {

double NormalCdf(double x) {
  // erfc keeps its precision far out in the lower tail, where 1 + erf would round to 0.
  return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

// The log density at x of a normal of mean `mean` and deviation `spread` truncated to [0, 1].
double LogTruncatedNormal(double x, double mean, double spread) {
  // The share of the untruncated normal inside [0, 1], by which the density is divided. A mean of
  // 0 with a spread of 0.1 has half its mass there, so the density doubles. The floor in the last
  // term keeps the log finite when the share rounds to 0.
  const double mass = NormalCdf((1 - mean) / spread) - NormalCdf(-mean / spread);
  const double z = (x - mean) / spread;
  return -0.5 * z * z - std::log(spread * std::sqrt(2 * std::numbers::pi)) -
         std::log(std::max(mass, 1e-300));
}

}  // namespace

// The density is a mixture: each particle adds its share of the weight times the product of its
// truncated normals over the coordinates. ProposeAround draws from just this distribution, so a
// change to one has to be made in the other.
double LogProposalDensity(const std::vector<std::vector<double>>& particles,
                          const std::vector<double>& weights, const std::vector<double>& spreads,
                          const std::vector<double>& unit) {
  const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
  std::vector<double> terms;
  terms.reserve(particles.size());
  for (std::size_t i = 0; i < particles.size(); ++i) {
    // A particle of weight 0 is never drawn from and would bring in the log of 0.
    if (weights[i] <= 0) continue;
    double term = std::log(weights[i] / total);
    for (std::size_t d = 0; d < unit.size(); ++d) {
      term += LogTruncatedNormal(unit[d], particles[i][d], spreads[d]);
    }
    terms.push_back(term);
  }
  if (terms.empty()) return -std::numeric_limits<double>::infinity();
  // The terms are summed relative to the largest, because with many coordinates each exp could
  // underflow to 0 although the sum has a usable log.
  const double top = *std::max_element(terms.begin(), terms.end());
  double sum = 0;
  for (const double term : terms) sum += std::exp(term - top);
  return top + std::log(sum);
}

// The density of all rounds taken together, each counting by its number of points. With 100 points
// of a uniform round and 300 of a round whose density here is 2, it is 0.25 · 1 + 0.75 · 2 = 1.75,
// returned as its log, about 0.56.
double LogPooledDensity(const std::vector<ProposalMixture>& rounds,
                        const std::vector<double>& unit) {
  double total = 0;
  for (const ProposalMixture& round : rounds) total += static_cast<double>(round.count);
  std::vector<double> terms;
  for (const ProposalMixture& round : rounds) {
    if (round.count == 0) continue;
    const double share = std::log(static_cast<double>(round.count) / total);
    // A round without particles was drawn evenly from the unit cube, where the density is 1 and
    // its log 0.
    terms.push_back(
        share + (round.particles.empty()
                     ? 0.0
                     : LogProposalDensity(round.particles, round.weights, round.spreads, unit)));
  }
  if (terms.empty()) return 0;
  const double top = *std::max_element(terms.begin(), terms.end());
  // When every round has density 0 here, top is minus infinity and the subtraction below would
  // give NaN.
  if (!std::isfinite(top)) return top;
  double sum = 0;
  for (const double term : terms) sum += std::exp(term - top);
  return top + std::log(sum);
}

// Picks a particle by weight, then moves each coordinate by a normal step kept inside [0, 1]. The
// draws come from one generator in a fixed order, so a seed repeats its proposals, and any added
// or reordered draw changes those that follow.
std::vector<Proposal> ProposeAround(const std::vector<std::vector<double>>& particles,
                                    const std::vector<double>& weights, std::size_t count,
                                    std::uint64_t seed, double minimumSpread, double kernelScale) {
  std::vector<Proposal> proposals;
  if (particles.empty()) return proposals;
  const std::vector<double> spreads = KernelSpreads(particles, weights, minimumSpread, kernelScale);
  std::vector<double> cumulative(weights.size());
  // The running sums need not end at 1, since the pick is scaled by the last one. Weights 0.2,
  // 0.5, 0.3 give 0.2, 0.7, 1.0, and a pick of 0.6 falls to the second particle.
  std::partial_sum(weights.begin(), weights.end(), cumulative.begin());
  boost::random::mt19937_64 generator(seed);
  boost::random::uniform_01<double> uniform;
  boost::random::normal_distribution<double> normal;
  proposals.reserve(count);
  while (proposals.size() < count) {
    const double pick = uniform(generator) * cumulative.back();
    // upper_bound takes the first sum above the pick, so leading particles of weight 0 are passed
    // over even by a pick of 0. The minimum keeps the index valid should rounding bring the pick
    // up to the last sum.
    const std::size_t chosen = std::min<std::size_t>(
        static_cast<std::size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), pick) -
                                 cumulative.begin()),
        particles.size() - 1);
    Proposal proposal;
    proposal.unit.resize(spreads.size());
    for (std::size_t d = 0; d < spreads.size(); ++d) {
      // Truncation by rejection per coordinate: the kernels are never wider than the cube
      // by much, so this ends quickly.
      double x;
      do {
        x = particles[chosen][d] + spreads[d] * normal(generator);
      } while (x < 0 || x > 1);
      proposal.unit[d] = x;
    }
    // The importance is one over the density of the whole mixture at the point, not of the chosen
    // kernel alone, since other particles could have led to the same point.
    proposal.logImportance = -LogProposalDensity(particles, weights, spreads, proposal.unit);
    proposals.push_back(std::move(proposal));
  }
  return proposals;
}

// Maps a value into [0, 1] along its range or among its levels. On a log scale from 1 to 100 the
// value 10 lies at 0.5; on a linear one from 0 to 40 it lies at 0.25.
double UnitOfValue(const StudyParameter& parameter, double value) {
  double unit = 0;
  if (parameter.isRange) {
    // A range of a single value has no width to divide by.
    if (parameter.high == parameter.low) return 0;
    unit = parameter.logScale
               ? std::log(value / parameter.low) / std::log(parameter.high / parameter.low)
               : (value - parameter.low) / (parameter.high - parameter.low);
  } else {
    const std::size_t n = parameter.levels.size();
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < n; ++i) {
      // The strict comparison gives a value halfway between two levels to the one listed first.
      if (std::abs(parameter.levels[i] - value) < std::abs(parameter.levels[nearest] - value))
        nearest = i;
    }
    // Each of the n levels owns an equal slice of [0, 1], and the middle of its slice stands for
    // it: the second of four gives 1.5/4 = 0.375.
    unit = (static_cast<double>(nearest) + 0.5) / static_cast<double>(n);
  }
  // Values outside the range go to its nearer end. What has no finite position, such as the log of
  // a negative ratio or a parameter without levels, gives 0.
  return std::isfinite(unit) ? std::clamp(unit, 0.0, 1.0) : 0.0;
}

std::pair<double, double> PriorBounds(const StudyParameter& parameter) {
  if (parameter.isRange) return {parameter.low, parameter.high};
  if (parameter.levels.empty()) return {0, 0};
  // The levels need not be listed in ascending order, so both ends are searched for.
  const auto [low, high] = std::minmax_element(parameter.levels.begin(), parameter.levels.end());
  return {*low, *high};
}

}  // namespace dorov
