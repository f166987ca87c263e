// summary: what a results table says, city by city: how often each ethnos dominated.
#pragma once

#include <string>

#include "dorov/study/odds.h"
#include "dorov/study/results.h"
#include "dorov/model/world.h"

namespace dorov {

// The report as UTF-8 text: one row per city, one column per ethnos, "none" and, when the
// table holds numbers that name no ethnos of the scenario, "other".
std::string SummaryText(const Scenario& scenario, const ResultsTable& table,
                        const std::string& tableName);
// The same of the tables counted in `odds`, named `tableName` together.
std::string SummaryText(const OddsTable& odds, const std::string& tableName);

}  // namespace dorov
