// model description: a short account of the model in the order of the ODD protocol
// (overview; entities and state variables; process; initialisation; input data;
// submodels), written from the scenario's own values, for a report a paper can cite.
#pragma once

#include <string>
#include <vector>

#include "dorov/model/world.h"

namespace dorov {

struct DescriptionSection {
  std::string heading;
  std::vector<std::string> paragraphs;  // UTF-8 plain text
};

struct ModelDescription {
  std::vector<DescriptionSection> sections;
  // Growth coefficient of each ethnos (rows) on each landscape (columns), as read.
  std::vector<std::string> landscapes;
  std::vector<std::string> ethnoses;
  std::vector<std::vector<double>> coefficients;
};

ModelDescription DescribeModel(const Scenario& scenario);

}  // namespace dorov
