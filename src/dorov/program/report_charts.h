// report charts: the Vega-Lite specifications of the report's charts, data inline: the odds
// of every city, how the shares settled as experiments were added, and a study's responses,
// sensitivity indices and first-held years.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dorov/study/odds.h"
#include "dorov/study/study_report.h"

namespace dorov {

// The outcomes' names (UTF-8) and colours, shared by every chart and map.
struct OutcomeScale {
  std::vector<std::string> names, colours;
};
// Ethnoses by their palette colour, then "none" (and "other" when it occurred).
OutcomeScale MakeOutcomeScale(const std::vector<std::string>& ethnoses, bool other);

// One city's share of one outcome over its first `experiments` experiments.
struct ConvergenceRow {
  std::string city, outcome;
  std::uint64_t experiments = 0;
  double share = 0, low = 0, high = 1;
};

nlohmann::json OddsBarsChart(const OddsTable& odds, const OutcomeScale& scale);
nlohmann::json LeaderIntervalsChart(const OddsTable& odds, const OutcomeScale& scale);
nlohmann::json ConvergenceFacetsChart(const std::vector<ConvergenceRow>& rows,
                                      const OutcomeScale& scale);
nlohmann::json ConvergenceExplorerChart(const std::vector<ConvergenceRow>& rows,
                                        const std::vector<std::string>& cities,
                                        const std::string& city, const OutcomeScale& scale);

nlohmann::json ShareByParameterChart(const StudyReport& study, const OutcomeScale& scale,
                                     const std::string& city, const std::string& outcome);
// The indices `indices` ("S1", "ST" or "mu_star", "sigma") of every output.
nlohmann::json SensitivityBarsChart(const StudyReport& study,
                                    const std::vector<std::string>& indices,
                                    const std::string& output);
nlohmann::json SensitivityHeatChart(const StudyReport& study, const std::string& index,
                                    const std::vector<std::string>& ethnoses,
                                    const std::string& ethnos);
nlohmann::json FirstHeldChart(const StudyReport& study, const std::string& city);
nlohmann::json PosteriorChart(const StudyReport& study);

}  // namespace dorov
