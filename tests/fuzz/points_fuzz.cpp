// A file of study points: the first byte picks how many parameters (p1..pK) the study has,
// the rest is the file. Points it accepts hold a finite value of every parameter, and written
// back with their shortest forms they read back the same; a file it refuses is named with the
// line at fault.
#include <charconv>
#include <cmath>
#include <string>

#include "dorov/study/designs.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  dorov::DesignInputs inputs;
  inputs.kind = dorov::DesignKind::Csv;
  for (std::size_t j = 0; j < 1u + data[0] % 4u; ++j)
    inputs.parameters.push_back("p" + std::to_string(j + 1));
  inputs.csvName = "points.csv";
  inputs.csvText = std::string(FuzzBytes(data + 1, size - 1));
  const auto points = dorov::MakeDesign(inputs);
  if (!points) {
    const std::string& message = points.problem().message;
    FUZZ_CHECK(message.rfind("points.csv:", 0) == 0, "the file is named");
    FUZZ_CHECK(message.size() > 11 && message[11] >= '0' && message[11] <= '9', "with a line");
    return 0;
  }
  FUZZ_CHECK(!points->empty(), "an accepted file has points");
  std::string written;
  for (std::size_t j = 0; j < inputs.parameters.size(); ++j)
    written += (j ? "," : "") + inputs.parameters[j];
  written += "\n";
  for (const dorov::DesignPoint& point : *points) {
    FUZZ_CHECK(point.values.size() == inputs.parameters.size(), "a value per parameter");
    for (std::size_t j = 0; j < point.values.size(); ++j) {
      FUZZ_CHECK(std::isfinite(point.values[j]), "finite values");
      char buffer[32];
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, point.values[j]).ptr;
      written += (j ? "," : "") + std::string(buffer, end);
    }
    written += "\n";
  }
  inputs.csvText = written;
  const auto again = dorov::MakeDesign(inputs);
  FUZZ_CHECK(again.ok() && again->size() == points->size(), "written back, read back");
  for (std::size_t i = 0; i < points->size(); ++i)
    FUZZ_CHECK((*again)[i].values == (*points)[i].values, "the same values");
  return 0;
}
