// The points of a design of k parameters named x1..xk, for tests that evaluate functions on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dorov/study/designs.h"

namespace testsupport {

inline std::vector<dorov::DesignPoint> UnitDesign(dorov::DesignKind kind, int k,
                                                  std::int64_t points, std::uint64_t seed) {
  dorov::DesignInputs inputs;
  inputs.kind = kind;
  for (int j = 0; j < k; ++j) inputs.parameters.push_back(std::string("x") + std::to_string(j + 1));
  inputs.points = points;
  inputs.seed = seed;
  auto design = dorov::MakeDesign(inputs);
  EXPECT_TRUE(design.ok()) << design.problem().message;
  return design.ok() ? *design : std::vector<dorov::DesignPoint>{};
}

}  // namespace testsupport
